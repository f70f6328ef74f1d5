// The files one channel's build shipped and the other's does not, and their removal from a
// folder the two builds share. Only paths the old build's own list names are ever removed, only
// inside the client folder, and only when the delivery record shows the launcher put the file
// there and it is unchanged: a file the player added or edited stays.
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
  std::vector<std::string> kept;     // not provably the launcher's: left in place
  Status result;                     // the failure that ended the walk
};

// Removes each path from the client folder, never through a link, when it is the launcher's
// and unchanged (removed paths leave the record). A path the folder refuses is logged and
// skipped, an absent file skipped silently, any other file kept; a failure ends the walk.
Removal removeStale(DeliveryRecord& record, const std::filesystem::path& clientDir,
                    const std::vector<std::string>& paths);

// The log line for files a removal left in place; "" when there are none.
std::string keptNote(const std::vector<std::string>& kept);

// At most limit names, then "… and N more files" for the rest.
std::vector<std::string> capNames(const std::vector<std::string>& names, size_t limit);

}  // namespace korval
