// The title a folder chooser shows.
#pragma once

#include <string>

namespace korval {

inline constexpr const char* kDefaultFolderTitle = "Choose a folder";

// The title as asked for, or "Choose a folder" when it is blank.
std::string folderDialogTitle(const std::string& title);

}  // namespace korval
