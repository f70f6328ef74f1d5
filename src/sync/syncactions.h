// The logic behind POST /api/install, /api/repair and /api/cancel, as plain functions that
// return the reply object; the loopback server routes to them.
#pragma once

#include <functional>

#include "base/json.h"
#include "sync/downloader.h"

namespace korval {

// What the actions ask outside the sync engine.
struct SyncActionDeps {
  // Whether the game is running (client files must not change under it); unset: GameIsRunning.
  std::function<bool()> gameIsRunning;
  // The leg for all enabled content packs at the given depth; unset: contentPacksLeg.
  std::function<SyncJob(bool deep)> packsLeg;
};

// The content-pack leg until packs are wired in: the phase "Checking content packs" and a
// step that expands to no jobs.
SyncJob contentPacksLeg(bool deep);

// {"ok": true} when the chain (client leg, then packs leg) started, else {"ok": false,
// "error": "already running" | "World of Warcraft is running — close the game before updating."}.
ordered_json startInstall(Config& cfg, Downloader& dl, const SyncActionDeps& deps = {});
ordered_json startRepair(Config& cfg, Downloader& dl, const SyncActionDeps& deps = {});
// {"ok": true}, always.
ordered_json requestCancel(Downloader& dl);

}  // namespace korval
