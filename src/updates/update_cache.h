// The launcher build on offer, kept up to date by a background check: at once, then again
// after 15 minutes when the check was conclusive or after 60 seconds when no source answered,
// and at once when a publication is announced (requestCheck).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "updates/clock.h"
#include "updates/update_info.h"
#include "updates/update_sources.h"

namespace korval {

inline constexpr auto kConclusiveCheckPause = std::chrono::seconds(900);
inline constexpr auto kInconclusiveCheckPause = std::chrono::seconds(60);

class UpdateCache {
 public:
  // One check; a stop request should end its transfers early.
  using Check = std::function<UpdateCheck(std::stop_token)>;

  explicit UpdateCache(Clock& clock = steadyClock()) : clock_(clock) {}
  UpdateCache(const UpdateCache&) = delete;
  UpdateCache& operator=(const UpdateCache&) = delete;

  UpdateInfo get() const;
  // Ends the loop's current wait, once however often it is asked between two checks; does
  // nothing before the loop runs.
  void requestCheck();

  // The check loop, run on a background task until stop is requested: check, store a
  // conclusive result (an empty one withdraws the offer), wait.
  void runChecks(std::stop_token stop, const Check& check);

 private:
  Clock& clock_;
  mutable std::shared_mutex mu_;
  UpdateInfo stored_;
  WakeSignal wake_;
  bool checking_ = false;  // the loop runs: wake-ups are queued from then on
};

}  // namespace korval
