// How the game executable is started on this platform.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korval {

// The command line that runs wowExe: the executable itself on Windows, wine running it here.
std::vector<std::string> gameCommand(const std::filesystem::path& wowExe);

}  // namespace korval
