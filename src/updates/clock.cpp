#include "updates/clock.h"

namespace korval {

void WakeSignal::send() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool WakeSignal::take() {
  std::lock_guard lock(mu_);
  bool was = pending_;
  pending_ = false;
  return was;
}

WaitEnd SteadyClock::waitFor(WakeSignal* signal, Duration limit, std::stop_token stop) {
  // Without a signal to watch, a private one that nobody sends still lets stop end the wait.
  WakeSignal none;
  WakeSignal& s = signal ? *signal : none;
  std::unique_lock lock(s.mu_);
  auto pending = [&] { return s.pending_; };
  if (limit == kForever) s.cv_.wait(lock, stop, pending);
  else s.cv_.wait_for(lock, stop, limit, pending);
  if (s.pending_) {
    s.pending_ = false;
    return WaitEnd::Signalled;
  }
  return stop.stop_requested() ? WaitEnd::Stopped : WaitEnd::Elapsed;
}

Clock& steadyClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace korval
