/*
 * Starts a chain of jobs, or queues it behind the running one, trying the start twice before
 * giving up.
 */
#include "server/api/chain_start.h"

namespace korval {

Result<ChainStart> startOrQueue(Downloader& dl, const std::vector<SyncJob>& jobs, const HoldFolder& hold) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool tried = false;
    auto start = [&]() -> Status {
      tried = true;
      return dl.runChain(jobs) ? Status{} : fail("already running");
    };
    Status started = hold ? hold(start) : start();
    if (started) return ChainStart::Started;
    // The start was never reached, so the refusal came from hold and is passed on.
    if (!tried) return std::unexpected(started.error());
    if (attempt == 0 && dl.enqueue(jobs)) return ChainStart::Queued;
  }
  return ChainStart::Missed;
}

}  // namespace korval
