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

std::unique_ptr<Module> makeAddonsApi(Config& cfg, Downloader& dl, AddonsWiring wiring);

}  // namespace korval
