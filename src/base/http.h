// The three process-wide HTTP clients on libcurl. Every HTTP request of the launcher goes
// through one of them; bodies can be streamed with a sink, and any transfer can be
// interrupted (cancel, stall watchdog) through a callback polled during the transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval::http {

// Response headers in arrival order; lookups ignore case.
class Headers {
 public:
  void add(std::string name, std::string value);
  void clear() { items_.clear(); }
  std::string get(std::string_view name) const;  // first value, or ""
  bool has(std::string_view name) const;
  // Content-Length as a number; nullopt when absent or not a plain decimal number.
  std::optional<int64_t> contentLength() const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                                   // sent for POST/PUT
  std::optional<std::chrono::milliseconds> timeout;   // overrides the client's overall limit
  bool followRedirects = true;
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;          // filled only when no sink is given
  std::string effectiveUrl;  // after redirects
};

// Streams a body. onHead sees status and headers of the final response before any body byte;
// returning an error from either callback ends the transfer with that error.
struct Sink {
  std::function<Status(const Response& head)> onHead;
  std::function<Status(const char* data, size_t len)> onData;
};

// Polled during a transfer (at least about once a second, also while nothing arrives);
// returning an error aborts the transfer with that error (Error::cancelled(), a stall, ...).
using Interrupt = std::function<std::optional<Error>()>;

// An error reply's status as an error ("<what> HTTP 503"): a gateway whose server behind it is
// down or overloaded (502, 503, 504) counts as unreachable, any other status as a plain refusal.
Error statusError(std::string_view what, long status);

enum class ClientKind { Download, Status, SelfUpdate };

class Client {
 public:
  explicit Client(ClientKind kind);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The process-wide instances.
  static Client& download();
  static Client& status();
  static Client& selfUpdate();

  // Performs one request. Without a sink the body is collected into the response, refusing
  // more than maxBody bytes. Any HTTP status is a success here: callers judge the status.
  Result<Response> perform(const Request& request, const Sink* sink = nullptr,
                           const Interrupt& interrupt = {},
                           size_t maxBody = 64u << 20) const;

  // GET with body collected; convenience for documents.
  Result<Response> get(const std::string& url, size_t maxBody = 64u << 20,
                       const Interrupt& interrupt = {}) const;

  ClientKind kind() const { return kind_; }

 private:
  struct Pool;
  ClientKind kind_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace korval::http
