// A folder as a player types it into the page: "~" at the start stands for the home folder,
// anything else must be a whole path from the top. What comes back is the one absolute form
// that is shown, saved and used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

// The trimmed text with a leading "~" (alone or before a separator) replaced by home, cleaned
// ("a//b/./c/../d/" reads "a/b/d", no separator at the end). A relative path, "~name" or a "~"
// without a known home folder is refused with a sentence for the player.
Result<std::string> folderAsTyped(std::string_view typed, const std::filesystem::path& home);
// The same with the current user's home folder.
Result<std::string> folderAsTyped(std::string_view typed);

}  // namespace korval
