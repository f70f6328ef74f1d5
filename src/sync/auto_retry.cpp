/*
 * Starts a stopped download again after growing pauses, for as long as the server stays out of
 * reach. chainEnded records a failure in RetryState, which counts the tries and holds the due
 * time; run, on its own thread, sleeps until then, asks for the cause, probes the server and calls
 * the restart hook. The player's and the realm's calls change the same state under mu_ and wake
 * run where it has to act sooner. run releases mu_ around each hook, so it checks the state again
 * afterwards.
 */
#include "sync/auto_retry.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/text.h"

namespace korval {

namespace {

std::string pauseText(std::chrono::milliseconds d) {
  return humanDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

}  // namespace

std::chrono::milliseconds RetrySchedule::pauseBefore(int n) const {
  auto pause = first;
  // With the default schedule, n = 4 gives 10, 20, 40, then 80 s; n = 9 reaches 2560 s and is cut
  // to 1800. Stopping the doubling at longest also keeps a large n from overflowing.
  for (int i = 1; i < n && pause < longest; ++i) pause *= 2;
  return std::min(pause, longest);
}

void RetryState::failed(Clock::time_point now) {
  ++tries_;
  due_ = now + schedule_.pauseBefore(tries_);
}

void RetryState::explained(Interruption why) { why_ = std::move(why); }

// tries_ stays, so if this run fails too, the next pause is longer rather than the first one
// again.
void RetryState::started() { due_.reset(); }

void RetryState::clear() {
  tries_ = 0;
  due_.reset();
  why_ = {};
}

bool RetryState::hurry(Clock::time_point now) {
  if (!due_) return false;
  // The minimum leaves a retry that is already overdue at its earlier time.
  due_ = std::min(*due_, now);
  return true;
}

RetryState::View RetryState::view(Clock::time_point now) const {
  View v{.waiting = waiting(), .tries = tries_, .cause = why_.cause, .message = why_.sentence};
  if (due_ && *due_ > now) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - now).count();
    // Rounds up: 9001 ms shows as 10 s and 9000 ms as 9 s. A retry that is due but not yet started
    // still counts as waiting, with 0 left.
    v.secondsLeft = (left + 999) / 1000;
  }
  return v;
}

AutoRetry::AutoRetry(Hooks hooks, RetrySchedule schedule) : hooks_(std::move(hooks)), state_(schedule) {}

// Needs no wake-up: if run is sleeping until the old due time, it then finds nothing due and
// sleeps on.
void AutoRetry::playerStarting(bool deep) {
  std::lock_guard lock(mu_);
  state_.clear();
  diagnose_ = false;
  forced_ = false;
  watching_ = true;
  deep_ = deep;
}

void AutoRetry::playerStartRefused() {
  std::lock_guard lock(mu_);
  watching_ = false;
}

void AutoRetry::chainEnded(const ChainEnd& end) {
  std::lock_guard lock(mu_);
  if (!watching_) return;
  // One end uses up the watch; run sets it again before each restart.
  watching_ = false;
  if (end.result) {
    if (state_.engaged()) logf("the realm answered again — the download went on and finished");
    state_.clear();
    return;
  }
  // Only a server that cannot be reached is waited for; a cancel or any other failure ends it.
  if (!end.result.error().isUnreachable()) {
    state_.clear();
    return;
  }
  state_.failed(RetryState::Clock::now());
  diagnose_ = true;
  auto due = state_.due();
  logf("the download stopped because the realm's server cannot be reached — trying again in {}",
       pauseText(std::chrono::duration_cast<std::chrono::milliseconds>(*due - RetryState::Clock::now())));
  wake_.notify_all();
}

bool AutoRetry::retryNow() {
  std::lock_guard lock(mu_);
  if (!state_.hurry(RetryState::Clock::now())) return false;
  wake_.notify_all();
  return true;
}

void AutoRetry::realmBack() {
  std::lock_guard lock(mu_);
  if (!state_.hurry(RetryState::Clock::now())) return;
  // This is the difference from retryNow, after which run still probes the server first.
  forced_ = true;
  logf("the realm answers again — trying the download now");
  wake_.notify_all();
}

bool AutoRetry::cancel() {
  std::lock_guard lock(mu_);
  bool waited = state_.waiting();
  if (waited) logf("no more automatic retries — press Update to go on");
  state_.clear();
  diagnose_ = false;
  forced_ = false;
  wake_.notify_all();
  return waited;
}

RetryState::View AutoRetry::view() const {
  std::lock_guard lock(mu_);
  return state_.view(RetryState::Clock::now());
}

void AutoRetry::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return diagnose_ || state_.dueBy(RetryState::Clock::now()); };
  while (!stop.stop_requested()) {
    if (diagnose_) {
      diagnose_ = false;
      lock.unlock();
      Interruption why = hooks_.diagnose ? hooks_.diagnose() : Interruption{};
      lock.lock();
      // A cancel or a new start by the player during the probing has cleared the state, and the
      // late answer must not put a cause back.
      if (state_.engaged()) state_.explained(std::move(why));
      continue;
    }
    if (state_.dueBy(RetryState::Clock::now())) {
      if (!std::exchange(forced_, false) && hooks_.serverAnswers) {
        lock.unlock();
        bool answers = hooks_.serverAnswers();
        lock.lock();
        if (!state_.dueBy(RetryState::Clock::now())) continue;  // cancelled or hurried meanwhile
        // realmBack may have set forced_ during the probe, and its news outweighs a probe that
        // failed. Otherwise the silence counts as a failed try: after the first 10 s pause the
        // next is 20 s.
        if (!answers && !forced_) {
          state_.started();
          state_.failed(RetryState::Clock::now());
          diagnose_ = true;  // the cause may have changed (the line back, the realm still away)
          continue;
        }
        forced_ = false;
      }
      state_.started();
      // Set before the restart, because the new run may end before the hook returns and chainEnded
      // would then ignore it.
      watching_ = true;
      bool deep = deep_;
      lock.unlock();
      logf("trying the download again");
      Status started = hooks_.restart ? hooks_.restart(deep) : fail("nothing to restart");
      lock.lock();
      // Schedules another try only if nothing else has decided meanwhile: after a cancel or a
      // player's start the state is no longer engaged, and after a chainEnded failure it is
      // already waiting.
      if (!started && state_.engaged() && !state_.waiting()) {
        watching_ = false;
        state_.failed(RetryState::Clock::now());
        logf("could not start the download again: {}", started.error().text());
      }
      continue;
    }
    // The wait without a time limit still notices a new failure, because chainEnded sets diagnose_
    // along with the due time; the next pass then sleeps until that time.
    if (auto due = state_.due()) wake_.wait_until(lock, stop, *due, ready);
    else wake_.wait(lock, stop, ready);
  }
}

}  // namespace korval
