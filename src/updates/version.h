// Launcher version numbers: up to four dot-separated decimal numbers, an optional leading v
// ("v1.40.0", "1.39", "1.2.3.4"). Suffixes such as "-beta" do not parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korval {

// Surrounding white space removed, then one leading v or V.
std::string stripVPrefix(std::string_view text);

// The numbers of a version; nullopt when the text is not one (empty, a part that is empty,
// not all ASCII digits or beyond a signed 64-bit integer, more than four parts).
std::optional<std::vector<int64_t>> parseVersion(std::string_view text);

// -1, 0 or +1 comparing a with b position by position, missing positions counting as 0
// (1.39 equals 1.39.0); nullopt when either does not parse.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

}  // namespace korval
