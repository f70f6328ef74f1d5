// The composition root of an interactive run: it owns the configuration, the Downloader, the
// loopback server with one module per subsystem, every subsystem's state, and the task group
// in which all background loops run. The main thread stays free for the window.
#pragma once

#include <memory>

#include "account/authstate.h"
#include "account/status.h"
#include "app/options.h"
#include "app/run_locks.h"
#include "base/task_group.h"
#include "client/client_facts.h"
#include "client/clientcheck.h"
#include "client/launched_games.h"
#include "config/config.h"
#include "content/addonsource.h"
#include "content/packsource.h"
#include "privileged/elevation_grant.h"
#include "server/api/sync.h"
#include "server/server.h"
#include "sync/auto_retry.h"
#include "sync/downloader.h"
#include "updates/news_cache.h"
#include "updates/update_cache.h"
#include "window/window.h"

namespace korval {

class App {
 public:
  explicit App(std::unique_ptr<Config> cfg);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Serves the page until a stop request (SIGINT, SIGTERM, the window closing); returns the
  // exit status. A running sync is cancelled with its resume records kept, the settings are
  // saved and every thread is joined before it returns.
  // runLock, when given, is this run's interactive lock: the page's port is recorded in it.
  int runInteractive(const Options& options, FileLock* runLock = nullptr);

 private:
  void addModules();
  // What install, repair and their retries ask outside the sync engine.
  SyncActionDeps syncDeps();
  // Who is at fault when the realm's server cannot be reached, from a few seconds of probes.
  Interruption diagnoseOutage() const;
  void runUntilStopped(const Options& options, const std::string& url);
  void shutDown();
  // Marks this run in its lock file as ending for a new build (or no longer, when the new
  // build could not be started).
  void handOver(bool starting);

  // Declared in the order they are built; they go in reverse, so the Downloader (whose
  // after-sync action uses the client check) ends before the subsystems it calls.
  std::unique_ptr<Config> cfg_;
  WindowLink window_;  // before the Downloader, whose after-sync action may notify through it
  ClientCheck clientCheck_;
  ClientFacts clientFacts_;
  LaunchedGames launchedGames_;
  AuthState auth_;
  StatusCache realm_;
  NewsCache news_;
  UpdateCache update_;
  ElevationGrant elevationGrant_;
  // Starts an install or repair again when the realm is back; told of every chain's end.
  AutoRetry retry_;
  Downloader downloader_;
  std::unique_ptr<AddonSource> addons_;
  std::shared_ptr<PackSource> packs_;  // shared with the pack legs a running chain holds
  FolderClaim folderClaim_;
  Server server_;
  TaskGroup tasks_;
  FileLock* runLock_ = nullptr;  // this run's interactive lock, when it holds one
  int port_ = 0;                 // the page's port
};

}  // namespace korval
