// Protection of the saved password on disk. The password is sealed with a key that the
// platform keeps for the current user (the Secret Service on Linux, DPAPI on Windows), so
// launcher.json only ever holds the sealed form, as base64 text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

// Seals text for the current user. Fails when no keyring answers; the caller then keeps the
// secret in memory only.
Result<std::string> protectSecret(std::string_view plain);

// Opens a value sealed by protectSecret. Fails when no keyring answers, when the keyring no
// longer holds the key, or when the value was altered.
Result<std::string> unprotectSecret(std::string_view sealed);

// Whether stored text has the sealed form. A sealed value that cannot be opened right now
// must not be mistaken for a password written in plain form by an older launcher.
bool looksProtected(std::string_view stored);

}  // namespace korval
