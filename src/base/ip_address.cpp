#include "base/ip_address.h"

namespace korval {

bool isLoopbackAddr(std::string_view literal) {
  auto v4 = ipv4Of(literal);
  return (v4 && (*v4)[0] == 127) || isIpv6Loopback(literal);
}

bool isTailnetAddr(std::string_view literal) {
  auto v4 = ipv4Of(literal);
  return v4 && (*v4)[0] == 100 && ((*v4)[1] & 0xC0) == 64;
}

}  // namespace korval
