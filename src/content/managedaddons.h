// Which add-on folders the launcher keeps in sync by itself: every required one, and the
// optional ones the launcher installed (the delivery record lists them; a folder of the same
// name that the player made is not one of them). Optional add-ons never installed are not
// downloaded behind the player's back, files outside Interface/AddOns/ are left to the client
// sync, and the player's own add-ons are in no plan at all.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "sync/manifest.h"
#include "sync/plan.h"

namespace korval {

struct ManagedAddons {
  KeepFilter keep;
  bool any = false;  // some folder is managed: there is something to keep in sync
  std::set<std::string> installed, required;
};

// launcherInstalled(folder): the launcher installed Interface/AddOns/<folder>.
ManagedAddons managedAddons(const Manifest& m,
                            const std::function<bool(const std::string& folder)>& launcherInstalled);

// What bringing the managed add-ons in line with a plan does, for the log: folders the
// launcher has not installed yet are installed, the others updated, each part with the files
// and bytes it fetches ("installing KorvalCore (2 files, 3.1 KB); updating QuestPing (1 file,
// 96.1 KB)"). Empty text when the plan is.
struct AddonWork {
  std::string text;
  bool updates = false;  // some folder the launcher installed before is updated
};
AddonWork addonWorkSummary(const Plan& plan,
                           const std::function<bool(const std::string& folder)>& launcherInstalled);

}  // namespace korval
