// Pieces of the state document that tests and other handlers use on their own.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "config/config.h"

namespace korval {

// The configuration as the page may see it: no password text, only "<saved>".
ordered_json safeConfig(const Config& cfg);
// The realm's sign-up page beside the manifest's host; "" without a usable address.
std::string signupURL(std::string_view manifestURL);

}  // namespace korval
