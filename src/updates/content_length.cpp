/*
 * Reads Content-Length as one whole non-negative decimal number, or none.
 */
#include "updates/content_length.h"

#include <charconv>
#include <string>

#include "base/text.h"

namespace korval {

std::optional<int64_t> contentLength(const http::Headers& headers) {
  std::string text = trimSpace(headers.get("Content-Length"));
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // For "12ab" from_chars succeeds with 12; the end check rejects it.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0)
    return std::nullopt;
  return n;
}

}  // namespace korval
