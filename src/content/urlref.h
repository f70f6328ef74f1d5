// A URL reference as a published document writes it (the pack index's manifest references,
// the renderer catalogue's download URLs): absolute or relative, split into its parts
// (RFC 3986) without being resolved, so that a document can be judged by what it names
// before anything is fetched.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

struct UrlReference {
  std::string scheme;         // "" for a relative reference
  bool hasAuthority = false;  // "//" follows the scheme (or starts the reference)
  bool hasUserinfo = false;   // the authority holds "user@" or "user:password@"
  std::string host;           // host[:port] as written
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};

// Fails on control characters, a malformed percent escape, an empty scheme (":x"), a colon in
// the first segment of a relative path, and a port that is not a number.
Result<UrlReference> parseUrlReference(std::string_view text);

}  // namespace korval
