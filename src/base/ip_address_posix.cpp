/*
 * Reads address literals with inet_pton, trying IPv4 before IPv6.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "base/ip_address.h"

namespace korval {

std::optional<std::array<uint8_t, 4>> ipv4Of(std::string_view literal) {
  std::string text(literal);
  std::array<uint8_t, 16> b{};
  if (::inet_pton(AF_INET, text.c_str(), b.data()) == 1) return std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]};
  // inet_pton returns 1 on success and 0 for text that is no such address, hence the comparison
  // with 1.
  if (::inet_pton(AF_INET6, text.c_str(), b.data()) != 1) return std::nullopt;
  static constexpr std::array<uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!std::equal(kMapped.begin(), kMapped.end(), b.begin())) return std::nullopt;
  return std::array<uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

bool isIpv6Loopback(std::string_view literal) {
  std::string text(literal);
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace korval
