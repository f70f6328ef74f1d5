// InetPtonA from ws2tcpip.h parses the same forms as inet_pton.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/ip_address.h"

namespace korval::platform {

bool parseIpv4(const std::string& text, std::array<uint8_t, 4>& out) {
  return InetPtonA(AF_INET, text.c_str(), out.data()) == 1;
}

bool parseIpv6(const std::string& text, std::array<uint8_t, 16>& out) {
  return InetPtonA(AF_INET6, text.c_str(), out.data()) == 1;
}

}  // namespace korval::platform
