// Is the game running? Every change of client files asks first: a client whose Wow.exe is in
// use by another process is running, and its files must be left alone.
#pragma once

#include <filesystem>
#include <vector>

#include "core/config.h"

namespace korval {

// True while another process on this machine uses the current channel's Wow.exe.
bool GameIsRunning(const Config& cfg);

// Which of the files another process on this machine has open or mapped (the launcher's own
// process does not count). One pass over the other processes answers for all of them; a file
// that does not exist is not in use.
std::vector<bool> filesInUse(const std::vector<std::filesystem::path>& files);

}  // namespace korval
