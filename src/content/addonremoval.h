// Removing an add-on folder from the client's Interface/AddOns at the player's request.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace korval {

// Deletes Interface/AddOns/<name> under clientDir with everything in it (an absent folder is
// no error). The name is checked as addonDir checks it. Links are removed, never followed:
// a link in place of the folder goes alone, and when Interface or AddOns is a link nothing is
// removed, since the folder would then lie outside the client.
Status removeAddonFolder(const std::filesystem::path& clientDir, std::string_view name);

}  // namespace korval
