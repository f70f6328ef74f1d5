/*
 * Classifies address literals by their parsed bytes, not their spelling. IPv4 and IPv4-mapped IPv6
 * forms are first reduced to the same four bytes, so the range tests treat both alike.
 */
#include "base/ip_address.h"

#include <algorithm>

namespace korval {

std::optional<std::array<uint8_t, 4>> ipv4Of(std::string_view literal) {
  const std::string text(literal);
  std::array<uint8_t, 4> v4{};
  if (platform::parseIpv4(text, v4)) return v4;
  std::array<uint8_t, 16> v6{};
  if (!platform::parseIpv6(text, v6)) return std::nullopt;
  static constexpr std::array<uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!std::equal(kMapped.begin(), kMapped.end(), v6.begin())) return std::nullopt;
  return std::array<uint8_t, 4>{v6[12], v6[13], v6[14], v6[15]};
}

bool isIpv6Loopback(std::string_view literal) {
  static constexpr std::array<uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::array<uint8_t, 16> v6{};
  return platform::parseIpv6(std::string(literal), v6) && v6 == kLoopback;
}

bool isLoopbackAddr(std::string_view literal) {
  auto v4 = ipv4Of(literal);
  return (v4 && (*v4)[0] == 127) || isIpv6Loopback(literal);
}

bool isTailnetAddr(std::string_view literal) {
  auto v4 = ipv4Of(literal);
  return v4 && (*v4)[0] == 100 && ((*v4)[1] & 0xC0) == 64;
}

}  // namespace korval
