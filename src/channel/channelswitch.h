// Switching between the live and the developer build. In a folder the two builds share, the
// files only the old build shipped go, the add-ons follow the channel, and the whole client is
// verified against the new build; with a folder of its own the launcher only points at the
// other folder and verifies what is there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "content/addonsource.h"
#include "sync/downloader.h"
#include "sync/chain_start.h"

namespace korval {

struct SwitchDeps {
  std::function<bool()> gameIsRunning;  // unset: the running-game test
  // Starts the chain while holding the client folder against other launchers; unset: as it is.
  HoldFolder holdFolder;
  std::function<SyncJob(bool deep)> packsLeg;  // the enabled content packs' leg
  std::function<void()> forgetClientCheck;     // its summary describes the old build
  AddonSource* addons = nullptr;               // follows the channel; unset: no add-on work
};

struct SwitchOutcome {
  std::string channel;
  bool changed = false;
  bool syncing = false;
  bool shared = false;               // switched in a shared folder: removed is reported
  std::vector<std::string> removed;  // stale files removed
};

struct SwitchFailure {
  Error error;
  bool internal = false;  // saving or a removal failed (the page shows it as a server error)
};

// requested: "dev" (trimmed, any case) or anything else for live.
std::expected<SwitchOutcome, SwitchFailure> switchChannel(Config& cfg, Downloader& dl, std::string_view requested,
                                                          const SwitchDeps& deps);

}  // namespace korval
