// The packs area: POST /api/packs (the list), /api/packs/sync (tick) and /api/packs/remove
// (untick) over the pack index source, and the leg that install and repair append for every
// enabled pack.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "content/packsource.h"
#include "server/module.h"
#include "sync/downloader.h"
#include "sync/chain_start.h"

namespace korval {

struct PacksWiring {
  std::shared_ptr<PackSource> source;
  // Whether the game is running (client files must not change under it); unset: gameIsRunning.
  std::function<bool()> gameIsRunning;
  // Starts a chain while holding the client folder against other launchers; unset: as it is.
  HoldFolder holdFolder;
};

// The source for the configuration's pack index as stored at start-up.
std::shared_ptr<PackSource> makePackSource(const Config& cfg);

std::unique_ptr<Module> makePacksApi(Config& cfg, Downloader& dl, PacksWiring wiring);

}  // namespace korval
