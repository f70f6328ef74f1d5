// Which files another process on this machine holds: the running-game test and the cache
// sweep ask before they touch a file the game may be using.
#pragma once

#include <filesystem>
#include <vector>

namespace korval {

// Which of the files another process on this machine has open or mapped (the launcher's own
// process does not count). One pass over the other processes answers for all of them; a file
// that does not exist is not in use.
std::vector<bool> filesInUse(const std::vector<std::filesystem::path>& files);

}  // namespace korval
