// Retrying a download by itself after the realm's server could not be reached: the run that
// stopped is started again after a growing pause (10 s, 20 s, 40 s … at most 30 minutes), at
// once when the realm is seen back (the push stream reopens, the realm status finds the logon
// server up again), as soon as the server answers when the player asks, and not at all once
// the player cancels. What is on
// the disk stays: the run that starts again resumes from the parts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/task_group.h"
#include "sync/downloader.h"

namespace korval {

struct RetrySchedule {
  std::chrono::milliseconds first{10'000};
  std::chrono::milliseconds longest{30 * 60'000};
  // The pause before retry n (1, 2, …): first, doubling, never beyond longest.
  std::chrono::milliseconds pauseBefore(int n) const;
};

// Why the realm could not be reached, as the page tells it.
struct Interruption {
  std::string cause;     // a short key ("realm", "network", …)
  std::string sentence;  // what the player reads
};

// The retry's bookkeeping, apart from threads and clocks: every call takes the time it is.
class RetryState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RetryState(RetrySchedule schedule = {}) : schedule_(schedule) {}

  // A run ended because the server could not be reached: the next try is due after the next
  // pause; the cause is not known yet.
  void failed(Clock::time_point now);
  void explained(Interruption why);
  // The run started again: no longer waiting, still retrying.
  void started();
  // Ends the retrying (the run finished, failed otherwise, or the player cancelled).
  void clear();
  // Makes a waiting retry due now; false when none waits.
  bool hurry(Clock::time_point now);

  bool waiting() const { return due_.has_value(); }
  bool engaged() const { return tries_ > 0; }
  bool dueBy(Clock::time_point now) const { return due_ && *due_ <= now; }
  std::optional<Clock::time_point> due() const { return due_; }

  struct View {
    bool waiting = false;
    int64_t secondsLeft = 0;  // rounded up; 0 when not waiting
    int tries = 0;            // failed runs so far in this outage
    std::string cause, message;
  };
  View view(Clock::time_point now) const;

 private:
  RetrySchedule schedule_;
  int tries_ = 0;
  std::optional<Clock::time_point> due_;
  Interruption why_;
};

// The retrying around the Downloader: told of every run the player starts and of every chain's
// end, it starts the run again when one is due, on a task of its own. A try on schedule first
// asks whether the server answers and waits for the next pause when it does not, and so does the
// player's "Retry now" (a run started against a server still away would show its own empty
// figures instead of what is on the disk); the realm seen back starts the run at once.
class AutoRetry {
 public:
  struct Hooks {
    // Starts the player's kind of run again (deep: a repair); an error when it cannot start now.
    std::function<Status(bool deep)> restart;
    // Looks at who is at fault (a few seconds of probing).
    std::function<Interruption()> diagnose;
    // Whether the download server answers now (a cheap probe); a try on schedule starts the run
    // only then, so that the progress of the stopped run stays on the page. Unset: always.
    std::function<bool()> serverAnswers;
  };

  explicit AutoRetry(Hooks hooks, RetrySchedule schedule = {});

  // The player is starting an install or repair: a retrying that was waiting ends, and the end
  // of this run is watched. Called before the start, so that a run ending at once is seen;
  // playerStartRefused when it did not start.
  void playerStarting(bool deep);
  void playerStartRefused();
  // Every chain's end (the Downloader's after-sync action).
  void chainEnded(const ChainEnd& end);
  // The player's "Retry now": a try now; false when nothing waits.
  bool retryNow();
  // The realm was seen back: a waiting retry starts at once.
  void realmBack();
  // The player's Cancel: no more retrying; true when a retry was waiting for its time.
  bool cancel();

  RetryState::View view() const;

  // Runs the retries until stop; meant for the run's task group.
  void run(std::stop_token stop);

 private:
  Hooks hooks_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  RetryState state_;
  bool watching_ = false;  // the next chain end is a run of ours
  bool deep_ = false;
  bool diagnose_ = false;  // a failure waits for its cause
  bool forced_ = false;    // the next try starts the run without asking the server first
};

}  // namespace korval
