#include "updates/update_cache.h"

#include <string>

#include "updates/cancel.h"
#include "updates/version.h"

namespace korval {

void UpdateCache::start(std::string_view currentVersion, Check check) {
  if (!parseVersion(currentVersion)) return;
  std::call_once(started_, [&] {
    {
      // Requests from now on are kept for the task, even before it first runs.
      std::unique_lock lock(mu_);
      checking_ = true;
    }
    task_ = std::jthread([this, check = std::move(check)](std::stop_token stop) {
      runChecks(stop, check);
    });
  });
}

void UpdateCache::start(std::string_view currentVersion, const UpdateSources& sources,
                        const http::Client& client) {
  start(currentVersion, [current = std::string(currentVersion), sources,
                         &client](std::stop_token stop) {
    return checkForUpdateResult(client, current, sources, interruptOn(stop));
  });
}

UpdateInfo UpdateCache::get() const {
  std::shared_lock lock(mu_);
  return stored_;
}

void UpdateCache::requestCheck() {
  std::shared_lock lock(mu_);
  if (checking_) wake_.send();
}

void UpdateCache::runChecks(std::stop_token stop, const Check& check) {
  {
    std::unique_lock lock(mu_);
    checking_ = true;
  }
  while (!stop.stop_requested()) {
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
