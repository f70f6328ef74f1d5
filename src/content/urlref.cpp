/*
 * Splits a URL reference into its parts and rejects malformed ones, without decoding escapes or
 * resolving anything. parseUrlReference takes the scheme off the front, then the fragment and the
 * query off the end, and last divides what remains into authority and path. That order matters,
 * since each delimiter only has its meaning once the earlier parts are gone.
 */
#include "content/urlref.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace korval {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

Status checkEscapes(std::string_view s) {
  // "%41" passes and "%4" fails for want of a second digit. Skipping both digits means "%2541" is
  // read as "%25" followed by plain "41".
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
      return fail("invalid URL escape " + quote(s.substr(i, 3)));
    i += 2;
  }
  return {};
}

// The scheme's length when text begins with one ("https:"), 0 when it does not.
Result<size_t> schemeLength(std::string_view text) {
  // "https:" gives 5, while "a/b:c" gives 0 because the slash ends the search before the colon.
  // "localhost:80" reads as scheme "localhost".
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      continue;
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      return i;
    }
    return 0;
  }
  return 0;
}

Status checkPort(std::string_view hostport) {
  // Colons inside an IPv6 literal are not port separators, so "[::1]" has no port and "[::1]:80"
  // has port 80. An empty port, as in "host:", passes.
  size_t close = hostport.rfind(']');
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close))
    return {};
  std::string_view port = hostport.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("invalid port " + quote(hostport.substr(colon)) + " after host");
  return {};
}

}  // namespace

Result<UrlReference> parseUrlReference(std::string_view text) {
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }))
    return fail("invalid control character in URL");
  UrlReference ref;
  auto scheme = schemeLength(text);
  if (!scheme) return fail(scheme.error());
  std::string_view rest = text;
  if (*scheme > 0) {
    ref.scheme = toLower(text.substr(0, *scheme));
    rest.remove_prefix(*scheme + 1);
  }
  // Has to precede the query search: in "p#a?b" the question mark belongs to the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    ref.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    ref.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    ref.hasAuthority = true;
    // The last "@" ends the userinfo, so "a@b@c" has host "c". Only the flag records that there
    // was one.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      ref.hasUserinfo = true;
      authority.remove_prefix(at + 1);
    }
    if (auto st = checkPort(authority); !st) return fail(st.error());
    ref.host = std::string(authority);
  } else if (ref.scheme.empty() &&
             rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    // "1a:b" ends here, since a scheme cannot start with a digit; "./1a:b" is accepted because its
    // first segment has no colon.
    return fail("first path segment in URL cannot contain colon");
  }
  ref.path = std::string(rest);
  for (std::string_view part : {std::string_view(ref.host), std::string_view(ref.path),
                                std::string_view(ref.query), std::string_view(ref.fragment)})
    if (auto st = checkEscapes(part); !st) return fail(st.error());
  return ref;
}

}  // namespace korval
