#include "crash/secret_spellings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/base64.h"
#include "base/text.h"

namespace korval {

namespace {

// One character of the password: its bytes and its code point (the byte itself when the
// password is not valid UTF-8 there).
struct Character {
  std::string bytes;
  uint32_t codePoint;
};

std::vector<Character> characters(std::string_view s) {
  std::vector<Character> out;
  for (size_t i = 0; i < s.size();) {
    auto lead = uint8_t(s[i]);
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    bool valid = n > 0 && i + n <= s.size();
    for (size_t k = 1; valid && k < n; ++k) valid = (uint8_t(s[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      out.push_back({std::string(1, s[i]), lead});
      ++i;
      continue;
    }
    uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
    out.push_back({std::string(s.substr(i, n)), cp});
    i += n;
  }
  return out;
}

// The UTF-16 code units of a code point.
std::vector<uint16_t> utf16(uint32_t cp) {
  if (cp < 0x10000) return {uint16_t(cp)};
  cp -= 0x10000;
  return {uint16_t(0xD800 + (cp >> 10)), uint16_t(0xDC00 + (cp & 0x3FF))};
}

std::string percentEscaped(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("%{:02X}", b);
  return out;
}

std::string jsonEscaped(uint32_t cp) {
  std::string out;
  for (uint16_t unit : utf16(cp)) out += fmt::format("\\u{:04x}", unit);
  return out;
}

// The short escapes JSON writers use for a few characters.
std::string jsonShortEscape(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '/': return "\\/";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
  }
  return "";
}

std::string htmlNamed(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
  }
  return "";
}

// The text as typed, or with any of its characters escaped for a URL (%XX, "+" for a space),
// a JSON string or HTML.
SecretSpelling textSpelling(std::string_view password) {
  SecretSpelling s;
  for (const Character& c : characters(password)) {
    std::vector<std::string> ways{c.bytes, percentEscaped(c.bytes), jsonEscaped(c.codePoint),
                                  fmt::format("&#{};", c.codePoint), fmt::format("&#x{:x};", c.codePoint)};
    if (c.bytes == " ") ways.push_back("+");
    if (c.bytes.size() == 1) {
      ways.push_back(jsonShortEscape(c.bytes[0]));
      ways.push_back(htmlNamed(c.bytes[0]));
    }
    std::erase(ways, std::string());
    s.units.push_back(std::move(ways));
  }
  return s;
}

// Each unit written one way only.
SecretSpelling fixed(const std::vector<std::string>& units, bool foldCase) {
  SecretSpelling s{.foldCase = foldCase};
  for (const auto& u : units) s.units.push_back({u});
  return s;
}

SecretSpelling hexSpelling(std::string_view bytes) {
  std::vector<std::string> units;
  for (unsigned char b : bytes) units.push_back(fmt::format("{:02x}", b));
  return fixed(units, true);
}

SecretSpelling utf16Spelling(std::string_view password) {
  std::vector<std::string> units;
  for (const Character& c : characters(password))
    for (uint16_t unit : utf16(c.codePoint)) units.push_back({char(unit & 0xFF), char(unit >> 8)});
  return fixed(units, true);
}

std::vector<std::string> digits(std::string_view text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

// Base64 of the bytes on their own (padded), and inside a longer encoded text ("account:pw" in
// an Authorization header): at each of the three byte offsets, the digits that depend on the
// bytes alone.
std::vector<SecretSpelling> base64Spellings(std::string_view bytes) {
  constexpr size_t kShortestInner = 4;  // fewer digits would match unrelated base64
  std::vector<SecretSpelling> out{fixed(digits(base64Encode(bytes)), false)};
  for (size_t offset = 0; offset < 3; ++offset) {
    std::string padded = std::string(offset, '\0') + std::string(bytes);
    std::string encoded = base64Encode(padded);
    const size_t bits = padded.size() * 8;
    const size_t first = (offset * 8 + 5) / 6;  // digits that hold none of the filler's bits
    const size_t last = bits / 6;                // digits that end within the bytes
    if (last <= first || last - first < kShortestInner) continue;
    out.push_back(fixed(digits(encoded.substr(first, last - first)), false));
  }
  return out;
}

}  // namespace

std::vector<SecretSpelling> secretSpellings(std::string_view password) {
  if (password.empty()) return {};
  std::vector<SecretSpelling> out{textSpelling(password), utf16Spelling(password)};
  // The client upper-cases account passwords before it uses them: the byte forms of either
  // case may be logged.
  std::vector<std::string> variants{std::string(password), toUpperAscii(password), toLower(password)};
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  for (const auto& v : variants) {
    out.push_back(hexSpelling(v));
    for (auto& s : base64Spellings(v)) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace korval
