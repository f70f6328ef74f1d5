/*
 * Judges from the raw bytes received so far whether a request can go to a worker. requestArrival
 * finds the end of the header block, collects its Content-Length values and lets declaredLength
 * judge them. No state is kept between calls, so each one scans from the start.
 */
#include "server/request_arrival.h"

#include <charconv>
#include <limits>

#include "base/text.h"

namespace korval {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The values of one header in a raw header block (the request line is skipped).
std::vector<std::string_view> headerValues(std::string_view block, std::string_view name) {
  std::vector<std::string_view> values;
  size_t at = block.find("\r\n");
  while (at != std::string_view::npos && at + 2 < block.size()) {
    size_t start = at + 2;
    at = block.find("\r\n", start);
    std::string_view line = block.substr(start, at == std::string_view::npos ? at : at - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalFold(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    values.push_back(value);
  }
  return values;
}

}  // namespace

DeclaredLength declaredLength(const std::vector<std::string_view>& values) {
  if (values.empty()) return {};
  DeclaredLength length{DeclaredLength::Valid, 0};
  for (size_t i = 0; i < values.size(); ++i) {
    std::string_view v = values[i];
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    bool digitsOnly = !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
    // Values "5" and "5" give 5, while "5" and "6" are malformed. The first value has nothing to
    // agree with, hence the i > 0.
    if (!digitsOnly || ec != std::errc() || end != v.data() + v.size() ||
        n > uint64_t(std::numeric_limits<int64_t>::max()) || (i > 0 && n != length.bytes))
      return {DeclaredLength::Malformed, 0};
    length.bytes = n;
  }
  return length;
}

Arrival requestArrival(std::string_view received, size_t bodyLimit) {
  size_t end = received.find(kHeaderEnd);
  if (end == std::string_view::npos)
    return received.size() > kMaxHeaderBytes ? Arrival::TooLarge : Arrival::Partial;
  if (end > kMaxHeaderBytes) return Arrival::TooLarge;
  // The two extra bytes keep the last header's own line end, which is where the loop in
  // headerValues stops.
  std::string_view block = received.substr(0, end + 2);
  if (!headerValues(block, "Transfer-Encoding").empty()) return Arrival::Complete;
  DeclaredLength length = declaredLength(headerValues(block, "Content-Length"));
  // An absent length also counts as complete, since no body is announced.
  if (length.kind != DeclaredLength::Valid || length.bytes > bodyLimit) return Arrival::Complete;
  // With end at 40 and a length of 10, the body starts at 44 and the request is complete from 54
  // bytes on. Further bytes do not change the answer.
  return received.size() - (end + kHeaderEnd.size()) >= length.bytes ? Arrival::Complete
                                                                      : Arrival::Partial;
}

}  // namespace korval
