/*
 * Locale-free string helpers plus formatters for sizes, rates, durations and counts. Case and
 * space handling looks at ASCII bytes only, so multi-byte UTF-8 text passes through unchanged,
 * while quote() checks the encoding itself and escapes each byte that is not part of a valid
 * sequence.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <cmath>

namespace korval {

namespace {
// The range from tab to carriage return covers tab, newline, vertical tab, form feed and carriage
// return (9 to 13).
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte's high bits give the length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3, 0xF0 is 4. A
  // continuation byte such as 0x80 matches none and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;                               // overlong
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;           // overlong
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;          // surrogates
  // Rejects leads above 0xF4, four-byte forms of values below U+10000, and values past U+10FFFF,
  // the last code point.
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90)))
    return 0;
  return n;
}
}  // namespace

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLower(a) == toLower(b);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    // Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty input gives one empty
    // piece. The result therefore has at least one element.
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return s;
  // The search resumes after the inserted text, so replacing "a" with "aa" in "aba" gives "aabaa"
  // and stops.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8Length(s, i);
    if (n == 0) {
      // Only this one byte is consumed, so decoding picks up again at the next byte and valid text
      // after a bad byte is kept.
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\x{:02x}", c);
        else
          out += char(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string humanBytes(int64_t n) {
  // Both signs are tested so that small negative counts also print as plain bytes.
  if (n < 1024 && n > -1024) return fmt::format("{} B", n);
  static const char* units[] = {"K", "M", "G", "T"};
  double v = double(n) / 1024;
  size_t u = 0;
  // The value was already divided once, so unit 0 is K: 1572864 becomes 1536, then 1.5, printed
  // "1.5 MB". The largest unit takes whatever remains.
  while (std::fabs(v) >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  return fmt::format("{:.1f} {}B", v, units[u]);
}

std::string humanRate(double bytesPerSecond) {
  // Written as a negation so that NaN, which fails every comparison, gives an empty string along
  // with zero and negative rates.
  if (!(bytesPerSecond > 0)) return "";
  static const char* units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
  size_t u = 0;
  while (bytesPerSecond >= 1024 && u + 1 < std::size(units)) {
    bytesPerSecond /= 1024;
    ++u;
  }
  return fmt::format("{:.1f} {}", bytesPerSecond, units[u]);
}

std::string humanDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d == nanoseconds::zero()) return "0s";
  bool negative = d < nanoseconds::zero();
  if (negative) d = -d;
  std::string out;
  if (d < seconds(1)) {
    // Below a second: tenths of a second, written in milliseconds.
    auto tenths = (d + milliseconds(50)) / milliseconds(100);
    out = fmt::format("{}ms", tenths * 100);
    // 960ms rounds to ten tenths, which reads "1s" rather than "1000ms"; 40ms rounds to none and
    // reads "0s".
    if (tenths == 10) out = "1s";
    if (tenths == 0) out = "0s";
  } else {
    // Rounds to the nearest second before splitting, so a carry reaches the larger units: 59.6s
    // becomes 60 and prints "1m0s".
    auto total = (d + milliseconds(500)) / seconds(1);
    auto h = total / 3600, m = (total / 60) % 60, s = total % 60;
    if (h > 0)
      out = fmt::format("{}h{}m{}s", h, m, s);
    else if (m > 0)
      out = fmt::format("{}m{}s", m, s);
    else
      out = fmt::format("{}s", s);
  }
  return negative ? "-" + out : out;
}

std::string countOf(int64_t n, std::string_view noun) {
  if (n == 1) return fmt::format("1 {}", noun);
  // The plural only appends an s, so the noun must be one that forms it that way.
  return fmt::format("{} {}s", n, noun);
}

std::string hexLower(const unsigned char* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (size_t i = 0; i < len; ++i) {
    // High half first: byte 0xAF becomes "af", and leading zeros are kept, so the text is exactly
    // twice the input's length.
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

std::string hexLower(std::string_view bytes) {
  return hexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace korval
