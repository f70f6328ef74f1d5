// The forms in which a password can stand in a log: as typed, and as the encodings that
// programs put text through before they write it (URL, JSON and HTML escapes, base64, hex,
// UTF-16LE). Each form is a sequence of units (a character, a byte, a base64 digit) with the
// ways each may be written, so that a text escaped by one program's rules and not another's
// ("%2B" or "+", "\u00e9" or "é") is still recognised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korval {

struct SecretSpelling {
  std::vector<std::vector<std::string>> units;  // each unit: the ways it may be written
  bool foldCase = true;                         // ASCII letters match in either case
};

// Every spelling of password, the typed text first; none for an empty password.
std::vector<SecretSpelling> secretSpellings(std::string_view password);

}  // namespace korval
