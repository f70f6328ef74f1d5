// The sync area: POST /api/install, /api/repair, /api/cancel and /api/retry over the Downloader,
// and the progress record (and a retry that waits for the realm) in the state document.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "server/module.h"
#include "sync/auto_retry.h"
#include "sync/downloader.h"
#include "sync/chain_start.h"

namespace korval {

// What the actions ask outside the sync engine.
struct SyncActionDeps {
  // Whether the game is running (client files must not change under it); unset: gameIsRunning.
  std::function<bool()> gameIsRunning;
  // The leg for all enabled content packs at the given depth (enabledPacksLeg); unset: the
  // chain is the client leg alone.
  std::function<SyncJob(bool deep)> packsLeg;
  // The leg for the managed add-ons (the required ones and those the launcher installed) at
  // the given depth; unset: the chain has none.
  std::function<SyncJob(bool deep)> addonsLeg;
  // Starts the chain through start while holding the client folder against other launchers;
  // unset: start is called as it is.
  HoldFolder holdFolder;
  // Starts an install or repair again after the realm could not be reached; unset: no retrying.
  AutoRetry* retry = nullptr;
};

// Starts the chain (client leg, add-ons leg, packs leg); a client folder without the game
// makes it an "install" in the log. Refused with "already running" or
// "World of Warcraft is running — close the game before updating.".
Status startInstall(Config& cfg, Downloader& dl, const SyncActionDeps& deps = {});
Status startRepair(Config& cfg, Downloader& dl, const SyncActionDeps& deps = {});
void requestCancel(Downloader& dl);

std::unique_ptr<Module> makeSyncApi(Config& cfg, Downloader& dl, SyncActionDeps deps = {});

}  // namespace korval
