// Which add-on folders the launcher keeps in sync by itself: every required one, and the
// optional ones the player installed (their folder is on disk). Optional add-ons never
// installed are not downloaded behind the player's back, files outside Interface/AddOns/ are
// left to the client sync, and the player's own add-ons are in no plan at all.
#pragma once

#include <functional>
#include <string>

#include "sync/manifest.h"
#include "sync/plan.h"

namespace korval {

struct ManagedAddons {
  KeepFilter keep;
  bool any = false;  // some folder is managed: there is something to keep in sync
};

// folderOnDisk(folder): Interface/AddOns/<folder> is a folder in the client.
ManagedAddons managedAddons(const Manifest& m,
                            const std::function<bool(const std::string& folder)>& folderOnDisk);

}  // namespace korval
