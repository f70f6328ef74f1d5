/*
 * Repeats the update check in one loop and keeps the last conclusive result for concurrent
 * readers.
 */
#include "updates/update_cache.h"


namespace korval {

UpdateInfo UpdateCache::get() const {
  std::shared_lock lock(mu_);
  return stored_;
}

void UpdateCache::requestCheck() {
  std::shared_lock lock(mu_);
  // Before the loop starts there is nothing to wake.
  if (checking_) wake_.send();
}

void UpdateCache::runChecks(std::stop_token stop, const Check& check) {
  {
    std::unique_lock lock(mu_);
    checking_ = true;
  }
  while (!stop.stop_requested()) {
    // Runs without the lock, so readers are not held up.
    UpdateCheck result = check(stop);
    if (stop.stop_requested()) return;
    if (result.conclusive) {
      std::unique_lock lock(mu_);
      stored_ = std::move(result.info);
    }
    auto pause = result.conclusive ? kConclusiveCheckPause : kInconclusiveCheckPause;
    if (clock_.waitFor(&wake_, pause, stop) == WaitEnd::Stopped) return;
  }
}

}  // namespace korval
