// Pieces of the state document that tests and other handlers use on their own.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "config/config.h"

namespace korval {

// What stands in for the password in the state document (never its text): saved in the
// settings file, or kept in memory for this run because no keyring could protect it. Posted
// back as a password, either leaves the password as it is.
inline constexpr std::string_view kSavedPasswordMark = "<saved>";
inline constexpr std::string_view kRunOnlyPasswordMark = "<this run>";

// The configuration as the page may see it: no password text, only one of the marks above.
ordered_json safeConfig(const Config& cfg);
// The realm's sign-up page beside the manifest's host; "" without a usable address.
std::string signupURL(std::string_view manifestURL);

}  // namespace korval
