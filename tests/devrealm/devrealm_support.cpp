/*
 * Runs one request and keeps whatever arrives, so a transfer that breaks off still leaves its
 * status, headers and partial body in the Exchange. fileSlice reads the matching bytes from disk
 * for comparison.
 */
#include "devrealm/devrealm_support.h"

#include <fstream>

namespace korval::testkit {

Exchange exchange(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
                  const std::string& method) {
  Exchange out;
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.timeout = std::chrono::seconds(60);
  http::Sink sink;
  // Copied as soon as the head arrives, because a transfer that fails later returns an error and
  // no response.
  sink.onHead = [&](const http::Response& head) -> Status {
    out.status = head.status;
    out.headers = head.headers;
    return {};
  };
  sink.onData = [&](const char* data, size_t len) -> Status {
    out.body.append(data, len);
    return {};
  };
  auto started = std::chrono::steady_clock::now();
  auto response = http::Client::download().perform(request, &sink);
  out.elapsed = std::chrono::steady_clock::now() - started;
  if (!response) {
    out.error = response.error();
  } else {
    out.status = response->status;
    out.headers = response->headers;
  }
  return out;
}

std::string fileSlice(const std::filesystem::path& path, int64_t first, int64_t last) {
  std::ifstream in(path, std::ios::binary);
  // A negative last means the final byte. Both ends are inclusive, so 100 to 199 gives 100 bytes.
  if (last < 0) last = int64_t(std::filesystem::file_size(path)) - 1;
  std::string out(size_t(last - first + 1), '\0');
  in.seekg(first);
  in.read(out.data(), std::streamsize(out.size()));
  return out;
}

}  // namespace korval::testkit
