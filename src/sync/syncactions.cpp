/*
 * Turns install, repair and cancel requests into Downloader calls and answers with a JSON object.
 * Install and repair share one path and differ only in the deep flag handed to both legs. A
 * refusal returns before anything is logged.
 */
#include "sync/syncactions.h"

#include "base/log.h"
#include "client/running_game.h"

namespace korval {

namespace {

ordered_json refusal(std::string_view error) {
  ordered_json j;
  j["ok"] = false;
  j["error"] = error;
  return j;
}

ordered_json accepted() {
  ordered_json j;
  j["ok"] = true;
  return j;
}

ordered_json startClientChain(Config& cfg, Downloader& dl, const SyncActionDeps& deps, bool deep) {
  if (dl.Running()) return refusal("already running");
  // An unset std::function tests false; calling it would throw, so the default is chosen first.
  if (deps.gameIsRunning ? deps.gameIsRunning() : GameIsRunning(cfg))
    return refusal("World of Warcraft is running — close the game before updating.");
  SyncJob client;
  client.Deep = deep;
  SyncJob packs = deps.packsLeg ? deps.packsLeg(deep) : contentPacksLeg(deep);
  // Another request may have started a chain since the Running() check, so a refusal here gives
  // the same answer.
  if (!dl.RunChain({client, packs})) return refusal("already running");
  if (deep) logf("repair started — every file will be re-hashed, this takes a while");
  return accepted();
}

}  // namespace

SyncJob contentPacksLeg(bool) {
  SyncJob leg;
  leg.Phase = "Checking content packs";
  leg.Expand = []() -> Result<std::vector<SyncJob>> { return std::vector<SyncJob>{}; };
  return leg;
}

ordered_json startInstall(Config& cfg, Downloader& dl, const SyncActionDeps& deps) {
  return startClientChain(cfg, dl, deps, false);
}

ordered_json startRepair(Config& cfg, Downloader& dl, const SyncActionDeps& deps) {
  return startClientChain(cfg, dl, deps, true);
}

ordered_json requestCancel(Downloader& dl) {
  dl.Cancel();
  logf("cancel requested");
  return accepted();
}

}  // namespace korval
