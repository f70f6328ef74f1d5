// The add-on half of the content area: POST /api/addons, /api/addons/sync and
// /api/addons/remove, the bundle's revision in the state document, and the add-on watch that
// keeps managed add-ons in step with a republished bundle.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "config/config.h"
#include "content/addonsource.h"
#include "server/module.h"
#include "sync/downloader.h"
#include "sync/chain_start.h"

namespace korval {

inline constexpr auto kAddonWatchInterval = std::chrono::seconds(300);

struct AddonsWiring {
  AddonSource& source;
  // Whether the game is running (client files must not change under it); unset: gameIsRunning.
  std::function<bool()> gameIsRunning;
  // Starts a chain while holding the client folder against other launchers; unset: as it is.
  HoldFolder holdFolder;
  std::chrono::milliseconds watchInterval = kAddonWatchInterval;
};

// The source for the configuration's lists: its channel's, and the live one as fallback;
// installed TOC files are read from the client folder.
std::unique_ptr<AddonSource> makeAddonSource(Config& cfg);

// The install and repair chains' add-on leg: when the chain reaches it, it reads the bundle
// and brings the required add-ons and the optional ones the launcher installed in line with
// it, so a first Install brings the required add-ons along. A bundle that cannot be read is
// logged and the leg does nothing; the rest of the chain goes on.
SyncJob managedAddonsLeg(Config& cfg, AddonSource& source, bool deep);

std::unique_ptr<Module> makeAddonsApi(Config& cfg, Downloader& dl, AddonsWiring wiring);

}  // namespace korval
