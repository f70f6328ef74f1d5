// The channel area: switching between the live and developer builds (POST /api/channel), the
// developer build's folder (/api/channel/folder), copying the other
// install into the current channel's empty folder (/api/channel/seed), the developer update
// panel's preview and selected install (/api/plan, /api/update/selected), and the state's
// channel_switchable, can_seed and seed_from.
#pragma once

#include <functional>
#include <memory>

#include "channel/seeding.h"
#include "client/clientcheck.h"
#include "content/addonsource.h"
#include "config/config.h"
#include "server/module.h"
#include "sync/downloader.h"
#include "sync/chain_start.h"

namespace korval {

struct ChannelDeps {
  std::function<bool()> gameIsRunning;  // unset: the running-game test
  // Starts a chain while holding the client folder against other launchers; unset: as it is.
  HoldFolder holdFolder;
  // The current channel's client manifest as syncs see it; unset: fetchPlainClientManifest.
  ClientManifestSource clientManifest;
  // Forgets the client check's summary, which describes the folder before a change.
  std::function<void()> forgetClientCheck;
  // The enabled content packs' leg of a switch's verification; unset: no packs leg.
  std::function<SyncJob(bool deep)> packsLeg;
  // The add-on source, which follows the channel; unset: add-ons are left alone.
  AddonSource* addons = nullptr;
};

std::unique_ptr<Module> makeChannelApi(Config& cfg, Downloader& dl, ChannelDeps deps = {});

}  // namespace korval
