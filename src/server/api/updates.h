// The updates area: the news feed in the state document (refreshed every 10 minutes), the
// launcher's update check with its offer in the state and POST /api/selfupdate, and the push
// watch, whose announcement runs a client check and an update check within seconds.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "server/module.h"
#include "updates/news_cache.h"
#include "updates/update_cache.h"
#include "updates/update_sources.h"

namespace korval {

struct UpdatesWiring {
  NewsCache& news;
  UpdateCache& update;
  // Where this platform's builds are published, asked before each check (the settings may
  // have moved the client manifest).
  std::function<UpdateSources()> sources;
  std::function<bool()> clientCheck;   // runs one client check; true when it completed
  std::function<bool()> syncRunning;   // a client download is in progress
  std::function<void()> quit;          // ends the run after a self-update started the new build
  // Told just before the new build starts (true) and when it could not be started (false), so
  // that the new launcher waits for this one to end instead of showing it as already running.
  std::function<void(bool starting)> handOver;
  // Told whenever the push stream opens: the realm's push service answers (again).
  std::function<void()> pushOpened;
};

// The sources beside the configured client manifest (or on the realm host) and on the forge,
// for the running launcher.
UpdateSources launcherUpdateSources(const Config& cfg);

std::unique_ptr<Module> makeUpdatesApi(Config& cfg, UpdatesWiring wiring);

}  // namespace korval
