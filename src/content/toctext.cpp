/*
 * Picks the encoding of a TOC from its first bytes and, without a mark, from whether the text is
 * well-formed UTF-8. UTF-16 goes straight to fromUtf16; other input is first cut to the limit,
 * then checked by validUtf8, and decoded by fromCp1252 if the check fails. The cut has to come
 * before the check and must not split a character, or one broken sequence at the end would send
 * the whole text down the Windows-1252 path.
 */
#include "content/toctext.h"

#include <array>
#include <cstdint>

namespace korval {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 for 0x80..0x9F; the other bytes are the Latin-1 code points.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Does not check for surrogates; fromUtf16 replaces them before calling. Example: 0x20AC takes the
// third branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0.
size_t sequenceAt(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t b = at(i);
  if (b < 0x80) return 1;
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    // ED A0 would begin U+D800, the first surrogate, so the second byte has to stop at 9F.
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string fromCp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
  // and miss the table range.
  for (unsigned char b : s) {
    if (b >= 0x80 && b <= 0x9F)
      appendUtf8(out, kCp1252High[b - 0x80]);
    else
      appendUtf8(out, b);
  }
  return out;
}

std::string fromUtf16(std::string_view s, bool bigEndian) {
  auto unit = [&](size_t i) -> char16_t {
    auto b0 = uint8_t(s[i]), b1 = uint8_t(s[i + 1]);
    return bigEndian ? char16_t(b0 << 8 | b1) : char16_t(b1 << 8 | b0);
  };
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size() / 2 * 2;  // an odd last byte is a cut unit
  for (size_t i = 0; i < n; i += 2) {
    char16_t u = unit(i);
    // A high surrogate counts only with a low one after it: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = U+1F600. The extra step of 2 then skips the low unit. An unpaired one becomes
    // U+FFFD, and the next unit is read on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  return out;
}

// The first limit bytes, ending after the last whole line when there is one; otherwise
// without a multi-byte sequence cut in half.
std::string_view cutToLimit(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  s = s.substr(0, limit);
  if (auto nl = s.rfind('\n'); nl != std::string_view::npos) return s.substr(0, nl + 1);
  // Steps back over continuation bytes to the lead byte of the last character. If the text ends in
  // E2 82, the lead E2 needs three bytes, sequenceAt returns 0 and both bytes are dropped; a
  // complete last character stays.
  size_t start = s.size();
  while (start > 0 && s.size() - start < 4 && (uint8_t(s[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0 && uint8_t(s[start - 1]) >= 0xC0 && sequenceAt(s, start - 1) == 0)
    return s.substr(0, start - 1);
  return s;
}

}  // namespace

std::string tocText(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE"))
    return fromUtf16(bytes.substr(2, kTOCLimit & ~size_t(1)), false);
  if (bytes.starts_with("\xFE\xFF"))
    return fromUtf16(bytes.substr(2, kTOCLimit & ~size_t(1)), true);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string_view text = cutToLimit(bytes, kTOCLimit);
  if (validUtf8(text)) return std::string(text);
  return fromCp1252(text);
}

}  // namespace korval
