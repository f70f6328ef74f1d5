// Starting a feature's jobs now, or behind the chain that runs: the one way every endpoint
// that adds work to the Downloader does it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync/downloader.h"

namespace korval {

// Runs start while holding the client folder against other launchers.
using HoldFolder = std::function<Status(const std::function<Status()>& start)>;

// start, through hold when one is set.
Status startHolding(const HoldFolder& hold, const std::function<Status()>& start);

// Starts jobs as a chain through hold; busy is the error when a chain runs already.
Status startChainHeld(Downloader& dl, const std::vector<SyncJob>& jobs, const HoldFolder& hold,
                      std::string_view busy = "already running");

enum class ChainStart { Started, Queued, Missed };

// Starts jobs as a chain (through hold when set); when a chain runs, queues them behind it;
// when that chain ended in between, tries to start once more. Missed when even that found a
// new chain starting. A hold that refuses before starting anything gives its error.
Result<ChainStart> startOrQueue(Downloader& dl, const std::vector<SyncJob>& jobs, const HoldFolder& hold);

}  // namespace korval
