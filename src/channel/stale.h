// The files one channel's build shipped and the other's does not, and their removal from a
// folder the two builds share. Only paths the old build's own list names are ever removed, and
// only inside the client folder: a file the player added is never among them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "sync/manifest.h"

namespace korval {

// Every path of the manifest, as it writes them, in its order.
std::vector<std::string> manifestPaths(const Manifest& m);

// The old paths whose compared form ("\" as "/", lower case) the new manifest lacks, as the
// old list writes them, in byte order.
std::vector<std::string> staleAfterSwitch(const std::vector<std::string>& oldPaths, const Manifest& next);

struct Removal {
  std::vector<std::string> removed;  // in the order given
  Status result;                     // the failure that ended the walk
};

// Removes each path from the client folder, never through a link. A path the folder refuses is
// logged and skipped, an absent file skipped silently; any other failure ends the walk.
Removal removeStale(const std::filesystem::path& clientDir, const std::vector<std::string>& paths);

// At most limit names, then "… and N more files" for the rest.
std::vector<std::string> capNames(const std::vector<std::string>& names, size_t limit);

}  // namespace korval
