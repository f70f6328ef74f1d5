// URL parsing and RFC 3986 reference resolution (libcurl's URL API underneath), and the
// host:port splitting rules used by the loopback guards and the logon client.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

struct Url {
  std::string scheme;    // lower case
  std::string user;
  std::string password;
  std::string host;      // without brackets for IPv6
  std::string port;      // empty when the URL names none
  std::string path;      // as written (percent-encoded), "/" at least for http(s)
  std::string query;     // without "?"
  std::string fragment;  // without "#"

  std::string hostPort() const;  // host[:port], IPv6 bracketed
  std::string str() const;       // the whole URL again
};

// Absolute URLs only; any scheme.
Result<Url> parseUrl(std::string_view text);
// Resolves ref against base the way a browser would ("news.json" beside a manifest).
Result<std::string> resolveReference(std::string_view base, std::string_view ref);

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};
// "host:port", "[v6]:port"; fails without a port or with stray colons or brackets.
Result<HostPort> splitHostPort(std::string_view hostport);
std::string joinHostPort(std::string_view host, std::string_view port);

// Decodes %XX sequences; invalid sequences are kept as written.
std::string percentDecode(std::string_view s);

// The address of a document published beside another ("status.json" beside the manifest): the
// last path segment replaced, query and fragment dropped; "" when base has no host.
std::string siblingURL(std::string_view base, std::string_view name);

// A URL path ready for a request line: percent-encodes exactly the bytes that may not stand
// literally in one (controls, space, '"', '<', '>', '{', '}', '|', '\', '^', '`', '#', '?',
// non-ASCII bytes, and a '%' not followed by two hex digits). '/' and existing %XX escapes
// stay, so an already encoded path comes back unchanged.
std::string encodePathForRequest(std::string_view path);
// A file's relative path (folders separated by '/') as a URL path: as encodePathForRequest,
// and every '%' encoded too, since a file name is never already encoded ("per%cent.lua").
std::string encodeFilePathForURL(std::string_view path);
// A whole address ready for a request: scheme and authority as written, the path and the
// query (after the first '?') each through encodePathForRequest. A '#' is encoded too: a
// fragment is never sent, so in a request address it can only be part of a name.
std::string encodeUrlForRequest(std::string_view url);

}  // namespace korval
