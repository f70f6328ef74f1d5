// Seeding: when the developer build keeps a folder of its own and one of the two folders is
// empty, the other install is copied across so that a sync only fetches what differs.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "sync/downloader.h"
#include "sync/chain_start.h"

namespace korval {

// The folder to copy from: without a separate developer folder none; on the developer channel
// the live folder, on the live channel the developer folder.
std::string seedSource(const Config& cfg);

// A copy is worth offering: there is a source holding Wow.exe, and the current channel's
// folder holds no client. Reads the disk (two file tests).
bool canSeed(const Config& cfg);

struct SeedStart {
  std::string from, to;
};

// What a seed request needs from outside the copy.
struct SeedDeps {
  std::function<bool()> gameIsRunning;  // unset: the running-game test
  // Starts the copy through start while holding the client folder against other launchers;
  // unset: start is called as it is.
  HoldFolder holdFolder;
};

// Starts copying the other install into the current channel's folder, or says in the player's
// words why not.
Result<SeedStart> startSeed(const Config& cfg, Downloader& dl, const SeedDeps& deps = {});

}  // namespace korval
