// Time and waiting for the background tasks of published updates (the update check, the push
// watch and its check runner, the news refresh). Every pause goes through a Clock so that tests
// step through a schedule on a simulated clock instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace korval {

// A queue with room for one pending signal: sending while one is pending does nothing, so any
// number of requests between two waits collapse into one wake-up.
class WakeSignal {
 public:
  void send();
  // Consumes a pending signal; false when none was pending.
  bool take();

 private:
  friend class SteadyClock;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

enum class WaitEnd { Elapsed, Signalled, Stopped };

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  // For waitFor: no time limit.
  static constexpr Duration kForever = Duration::max();

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Waits up to limit, ending early when signal (may be null) has a signal pending, which it
  // consumes, or when stop is requested.
  virtual WaitEnd waitFor(WakeSignal* signal, Duration limit, std::stop_token stop) = 0;
};

// The real clock.
class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  WaitEnd waitFor(WakeSignal* signal, Duration limit, std::stop_token stop) override;
};

// The process-wide real clock.
Clock& steadyClock();

}  // namespace korval
