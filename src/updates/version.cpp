/*
 * Turns version texts into lists of integers and orders them. compareVersions sends both sides
 * through parseVersion, which strips the v and has parsePart convert each part.
 */
#include "updates/version.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace korval {

namespace {
constexpr size_t kMaxVersionParts = 4;

std::optional<int64_t> parsePart(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // from_chars would accept a leading minus, so digits are checked first; a number too large for
  // int64_t then shows in ec.
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}
}  // namespace

std::string stripVPrefix(std::string_view text) {
  std::string s = trimSpace(text);
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.erase(0, 1);
  return s;
}

std::optional<std::vector<int64_t>> parseVersion(std::string_view text) {
  std::string s = stripVPrefix(text);
  if (s.empty()) return std::nullopt;
  std::vector<std::string> parts = split(s, '.');
  if (parts.size() > kMaxVersionParts) return std::nullopt;
  std::vector<int64_t> numbers;
  for (const auto& part : parts) {
    auto n = parsePart(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  return numbers;
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  auto va = parseVersion(a), vb = parseVersion(b);
  if (!va || !vb) return std::nullopt;
  // Numbers are compared, not text: 1.9 against 1.10 reaches 9 and 10 and gives -1. For 1.39
  // against 1.39.0 the missing third part reads as 0, giving 0.
  for (size_t i = 0; i < std::max(va->size(), vb->size()); ++i) {
    int64_t x = i < va->size() ? (*va)[i] : 0;
    int64_t y = i < vb->size() ? (*vb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace korval
