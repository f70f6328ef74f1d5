// The guard tests: which Host and Origin values name this server, which Content-Type is JSON,
// and the constant-time token comparison.
#include <openssl/crypto.h>

#include <cstring>

#include "base/ip_address.h"
#include "base/text.h"
#include "base/url.h"
#include "server/guards.h"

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
  // An IPv4 address written in IPv6 form counts as that IPv4 address.
  if (auto v4 = ipv4Of(host)) return (*v4)[0] == 127;
  return isIpv6Loopback(host);
}

bool isOwnHost(std::string_view hostport, std::string_view ownPort) {
  std::string host, port;
  if (auto hp = splitHostPort(hostport)) {
    host = hp->host;
    port = hp->port;
  } else {
    host = std::string(hostport);
  }
  host = toLower(stripBrackets(host));
  if (!isLoopbackHost(host)) return false;
  if (ownPort.empty()) return true;
  if (port.empty()) return ownPort == "80";
  return port == ownPort;
}

bool isOwnOrigin(std::string_view origin, std::string_view ownPort) {
  auto u = parseUrl(origin);
  if (!u || u->scheme != "http" || u->host.empty()) return false;
  return isOwnHost(u->hostPort(), ownPort);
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
