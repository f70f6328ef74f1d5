// The guard tests: which Host and Origin values name this server, which Content-Type is JSON,
// and the constant-time token comparison.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstring>

#include "base/text.h"
#include "base/url.h"
#include "core/server/server.h"

namespace korval {

namespace {

std::string stripBrackets(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

bool isTokenChar(char c) {
  return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

// One "name=value" media-type parameter; the value a token or a quoted string.
bool isMediaParameter(std::string_view p) {
  auto eq = p.find('=');
  if (eq == std::string_view::npos) return false;
  std::string name = trimSpace(p.substr(0, eq));
  std::string value = trimSpace(p.substr(eq + 1));
  if (!isToken(name)) return false;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return true;
  return isToken(value);
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  in_addr v4{};
  std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 address written in IPv6 form counts as that IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

bool isOwnHost(Server& s, std::string_view hostport) {
  std::string host, port;
  if (auto hp = splitHostPort(hostport)) {
    host = hp->host;
    port = hp->port;
  } else {
    host = std::string(hostport);
  }
  host = toLower(stripBrackets(host));
  if (!isLoopbackHost(host)) return false;
  s.init();
  if (s.port.empty()) return true;
  if (port.empty()) return s.port == "80";
  return port == s.port;
}

bool isOwnOrigin(Server& s, std::string_view origin) {
  auto u = parseUrl(origin);
  if (!u || u->scheme != "http" || u->host.empty()) return false;
  return isOwnHost(s, u->hostPort());
}

bool isJSON(std::string_view contentType) {
  auto parts = split(contentType, ';');
  if (parts.empty()) return false;
  std::string type = toLower(trimSpace(parts[0]));
  auto slash = type.find('/');
  if (slash == std::string::npos || !isToken(type.substr(0, slash)) ||
      !isToken(type.substr(slash + 1)))
    return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    bool trailingSemicolon = i + 1 == parts.size() && trimSpace(parts[i]).empty();
    if (!trailingSemicolon && !isMediaParameter(parts[i])) return false;
  }
  return type == "application/json";
}

bool tokenMatches(std::string_view given, std::string_view token) {
  // The length is no secret (always 64); the content is compared in constant time.
  if (token.empty() || given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace korval
