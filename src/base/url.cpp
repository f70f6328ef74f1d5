/*
 * Takes URLs and host:port addresses apart, puts them together again and percent-codes their
 * paths. Parsing and resolving use a libcurl handle that lives for one call and whose parts are
 * copied out as strings; address splitting and percent coding are plain string work. siblingURL
 * chains the others: parseUrl, then Url::str, then resolveReference. The request encoders share
 * one loop and differ only in the test that decides which bytes stay. No state is kept between
 * calls.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "base/text.h"

namespace korval {

namespace {
// Frees the libcurl handle on every way out, early error returns included.
struct UrlHandleDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// A part the URL lacks and a failed read both come back as "", so callers cannot tell them apart.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return "";
  std::string out(value);
  // libcurl allocated this text for the caller, so it is released here once copied.
  curl_free(value);
  return out;
}

// The digit's value from 0 to 15, or -1 for any other character, which escapeAt uses as its test.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A well-formed %XX escape starts at s[i].
bool escapeAt(std::string_view s, size_t i) {
  // The length test comes before the digits are read: in "a%4" the '%' is at 1, and 1 + 2 < 3
  // fails, so nothing past the end is touched.
  return s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0;
}

// Printable ASCII that a request path may carry as it is ('%' only as part of an escape).
bool literalInPath(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("\"<>{}|\\^`#?").find(char(c)) == std::string_view::npos;
}

Result<UrlHandle> parseHandle(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u) return fail("out of memory");
  // libcurl needs a terminating zero, which a string_view does not promise.
  std::string s(text);
  // Keep the URL as written: no scheme guessing, spaces are an error like any bad character.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("invalid URL " + quote(text) + ": " + curl_url_strerror(rc));
  return u;
}
}  // namespace

std::string Url::hostPort() const {
  // A host with a colon is taken for IPv6 and gets its brackets back, or its last group would read
  // as the port: "::1" with port 80 gives "[::1]:80".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

std::string Url::str() const {
  // The parts are joined without encoding, because parseUrl reads them without asking libcurl to
  // decode them.
  std::string out = scheme + "://";
  if (!user.empty()) out += user + (password.empty() ? "" : ":" + password) + "@";
  out += hostPort() + path;
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

Result<Url> parseUrl(std::string_view text) {
  auto u = parseHandle(text);
  if (!u) return std::unexpected(u.error());
  Url out;
  out.scheme = toLower(part(u->get(), CURLUPART_SCHEME));
  out.user = part(u->get(), CURLUPART_USER);
  out.password = part(u->get(), CURLUPART_PASSWORD);
  out.host = part(u->get(), CURLUPART_HOST);
  // libcurl gives an IPv6 host with its brackets; they are cut here because hostPort adds them
  // itself.
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  out.port = part(u->get(), CURLUPART_PORT);
  out.path = part(u->get(), CURLUPART_PATH);
  out.query = part(u->get(), CURLUPART_QUERY);
  out.fragment = part(u->get(), CURLUPART_FRAGMENT);
  return out;
}

Result<std::string> resolveReference(std::string_view base, std::string_view ref) {
  auto u = parseHandle(base);
  if (!u) return std::unexpected(u.error());
  std::string r(ref);
  // Setting a URL on a handle that already holds one makes libcurl resolve a relative reference
  // against it; an absolute one replaces it.
  CURLUcode rc = curl_url_set(u->get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK)
    return fail("cannot resolve " + quote(ref) + " against " + quote(base) + ": " +
                curl_url_strerror(rc));
  return part(u->get(), CURLUPART_URL);
}

Result<HostPort> splitHostPort(std::string_view hp) {
  auto bad = [&](const char* why) { return fail(std::string(why) + " in address " + quote(hp)); };
  HostPort out;
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return bad("missing ']'");
    if (close + 1 >= hp.size() || hp[close + 1] != ':') return bad("missing port");
    // In "[::1]:80" the ']' is at 4, so the host is the 3 characters from 1 and the port starts at
    // 6.
    out.host = std::string(hp.substr(1, close - 1));
    out.port = std::string(hp.substr(close + 2));
  } else {
    // Splitting at the last colon leaves any earlier one in the host, so a bare "::1:80" is
    // refused below instead of being guessed at. "host:" passes, with an empty port.
    auto colon = hp.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port");
    out.host = std::string(hp.substr(0, colon));
    if (out.host.find(':') != std::string::npos) return bad("too many colons");
    out.port = std::string(hp.substr(colon + 1));
  }
  // Catches brackets that the split let through, as in "[[::1]:80", whose host comes out as
  // "[::1".
  if (out.host.find_first_of("[]") != std::string::npos ||
      out.port.find_first_of("[]") != std::string::npos)
    return bad("unexpected bracket");
  return out;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::string(port);
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (escapeAt(s, i)) {
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'. The result is not decoded again, so "%2541"
      // becomes "%41".
      out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace {

// path with every byte that keep refuses written as %XX.
std::string percentEncode(std::string_view path, const std::function<bool(size_t)>& keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    // keep is given the position and not the byte, so that a caller can look at the characters
    // that follow a '%'.
    if (keep(i)) {
      out += char(c);
    } else {
      out += '%';
      // High half first, then low: the byte 0xC3 becomes "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string encodePathForRequest(std::string_view path) {
  return percentEncode(path, [&](size_t i) {
    auto c = static_cast<unsigned char>(path[i]);
    return literalInPath(c) && (c != '%' || escapeAt(path, i));
  });
}

std::string encodeFilePathForURL(std::string_view path) {
  return percentEncode(path, [&](size_t i) {
    auto c = static_cast<unsigned char>(path[i]);
    // Refusing every '%' turns "a%41.lua" into "a%2541.lua", which decodes back to the very same
    // file name.
    return literalInPath(c) && c != '%';
  });
}

std::string encodeUrlForRequest(std::string_view url) {
  // "scheme://authority" stays as written; without a scheme the whole text is path and query.
  constexpr auto npos = std::string_view::npos;
  size_t pathStart = 0;
  const size_t scheme = url.find("://");
  if (scheme != npos && scheme > 0 && url.substr(0, scheme).find_first_of("/?#") == npos)
    pathStart = std::min(url.find_first_of("/?", scheme + 3), url.size());
  std::string out(url.substr(0, pathStart));
  std::string_view rest = url.substr(pathStart);
  auto query = rest.find('?');
  out += encodePathForRequest(rest.substr(0, query));
  // Only the first '?' separates; a later one is encoded as part of the query, so "/a?b?c" becomes
  // "/a?b%3Fc".
  if (query != std::string_view::npos) out += "?" + encodePathForRequest(rest.substr(query + 1));
  return out;
}

std::string siblingURL(std::string_view base, std::string_view name) {
  auto url = parseUrl(trimSpace(base));
  // A base that does not parse is treated like one without a host: both give "".
  if (!url || url->host.empty()) return "";
  url->fragment.clear();
  auto resolved = resolveReference(url->str(), name);
  return resolved ? *resolved : "";
}

}  // namespace korval
