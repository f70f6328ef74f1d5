// The add-on side of a channel switch in a shared folder: the add-on source follows the new
// channel's list, and add-on files only the old channel published are removed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "content/addonsource.h"
#include "sync/manifest.h"

namespace korval {

// The stale paths (staleAfterSwitch) that lie in an add-on folder.
std::vector<std::string> staleAddonPaths(const Manifest& oldList, const Manifest& newList);

// Removes the empty folders beneath folder, then folder itself when it is empty. Links are
// never followed, and a link is not an empty folder.
void pruneEmptyDirs(const std::filesystem::path& folder);

// Retargets the add-on source to the target channel's list; then, with a client installed and
// the lists differing, removes the add-on files only the current channel's list published (or,
// without a list of the target's own, the ones the live list lacks). Every failure is logged
// and ends the add-on part only.
void switchAddonChannel(Config& cfg, AddonSource& source, const std::string& current, const std::string& target);

}  // namespace korval
