// Switching the developer renderer: a variant from the catalogue, or one step back to the DLL
// the last switch replaced. It runs as a Downloader leg, so it never overlaps a sync, another
// switch or the manifest resolution of a sync; the variant itself is downloaded, verified and
// put into place by the Downloader like any client file (undoably, keeping what it replaces).
//
// Every failure leaves the configuration as it was, and the DLL on disk untouched, restored
// from its backup, or removed when there was none before.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"
#include "sync/downloader.h"

namespace korval {

struct RendererSwitchDeps {
  Config& cfg;
  // Whether the game is running; client files must not change under it.
  std::function<bool()> gameRunning;
  // After a switch was saved: cached findings about the client folder are out of date.
  std::function<void()> switched;
  // Where the catalogue is fetched with; the status client when unset.
  const http::Client* catalogClient = nullptr;
};

inline constexpr std::string_view kRendererSwitchPhase = "Switching DEV renderer";

// The leg that switches to choice ("rollback" or a variant name) when the chain reaches it.
SyncJob rendererSwitchLeg(RendererSwitchDeps deps, std::string choice);

}  // namespace korval
