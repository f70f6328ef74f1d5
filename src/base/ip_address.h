// IP address literals as the system's own parser reads them ("127.0.0.1", "::1",
// "::ffff:127.0.0.1"), for the loopback and private-network tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korval {

// The IPv4 address a literal names: an IPv4 literal, or an IPv4 address in IPv6 form
// (::ffff:a.b.c.d). Nothing for other IPv6 addresses and for text that is not an address.
std::optional<std::array<uint8_t, 4>> ipv4Of(std::string_view literal);
// The literal is the IPv6 loopback address ::1.
bool isIpv6Loopback(std::string_view literal);
// The literal is a loopback address: 127.0.0.0/8 (also in IPv6 form) or ::1. Names are not
// addresses: "localhost" could resolve anywhere.
bool isLoopbackAddr(std::string_view literal);
// The literal is an address of the shared private range 100.64.0.0/10 (also in IPv6 form),
// where the realm's retired private network lived.
bool isTailnetAddr(std::string_view literal);

namespace platform {
// The system's own literal parsers (inet_pton, InetPtonA): true and the address's bytes in
// network order when the text is an address of that family.
bool parseIpv4(const std::string& text, std::array<uint8_t, 4>& out);
bool parseIpv6(const std::string& text, std::array<uint8_t, 16>& out);
}  // namespace platform

}  // namespace korval
