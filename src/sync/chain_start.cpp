/*
 * Wraps runChain in a callable that the hold, when set, runs; whether that callable ran tells a
 * refused hold from a busy downloader.
 */
#include "sync/chain_start.h"

namespace korval {

Status startHolding(const HoldFolder& hold, const std::function<Status()>& start) {
  return hold ? hold(start) : start();
}

Status startChainHeld(Downloader& dl, const std::vector<SyncJob>& jobs, const HoldFolder& hold,
                      std::string_view busy) {
  return startHolding(hold, [&]() -> Status { return dl.runChain(jobs) ? Status{} : fail(std::string(busy)); });
}

Result<ChainStart> startOrQueue(Downloader& dl, const std::vector<SyncJob>& jobs, const HoldFolder& hold) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool tried = false;
    auto start = [&]() -> Status {
      tried = true;
      return dl.runChain(jobs) ? Status{} : fail("already running");
    };
    Status started = startHolding(hold, start);
    if (started) return ChainStart::Started;
    // start never ran, so the error is the hold's own.
    if (!tried) return std::unexpected(started.error());
    // A failed enqueue on the first pass leads to one more start; a second busy answer ends in
    // Missed.
    if (attempt == 0 && dl.enqueue(jobs)) return ChainStart::Queued;
  }
  return ChainStart::Missed;
}

}  // namespace korval
