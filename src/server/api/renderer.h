// The renderer area: GET /api/renderers (the developer renderer catalogue and the choice made)
// and POST /api/renderer (switch to a variant or one step back), developer channel only.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "server/module.h"
#include "sync/downloader.h"
#include "sync/chain_start.h"

namespace korval {

struct RendererWiring {
  // Whether the game is running (client files must not change under it); unset: gameIsRunning.
  std::function<bool()> gameIsRunning;
  // Starts the chain while holding the client folder against other launchers; unset: as it is.
  HoldFolder holdFolder;
  // After a switch was saved (the client check's cached finding is out of date).
  std::function<void()> switched;
};

std::unique_ptr<Module> makeRendererApi(Config& cfg, Downloader& dl, RendererWiring wiring = {});

}  // namespace korval
