/*
 * Two loops work side by side, joined by one WakeSignal. watchPushLoop holds the subscription and
 * sends the signal on an opening or a publication; runPushChecks waits for it and runs the checks,
 * so a slow check never holds up the stream. PushReconnect is used by the subscribing loop alone
 * and needs no lock.
 */
#include "updates/push_watch.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/text.h"

namespace korval {

std::string resolvePushURL(std::string_view configured, std::string_view currentDefault) {
  std::string url = trimSpace(configured);
  std::string current(currentDefault);
  if (current.ends_with(kPushStreamPath)) {
    std::string old = current.substr(0, current.size() - kPushStreamPath.size()) +
                      std::string(kOldPushStreamPath);
    // Only the path may differ: the address must have the same beginning as the current default,
    // so a custom server that uses the old path is kept as configured.
    if (url == old) return current;
  }
  return url;
}

void PushReconnect::opened() {
  if (connected_) return;
  connected_ = true;
  logf("update notifications connected - checking for missed publications");
}

Clock::Duration PushReconnect::ended(bool hadData) {
  Clock::Duration delay = hadData ? Clock::Duration(kPushFirstDelay) : backoff_;
  if (connected_) {
    logf("update notifications disconnected - polling continues");
    connected_ = false;
  } else if (delay == kPushFirstDelay) {
    // The first failure after launch, or after a stream that carried data but never opened.
    logf("update notifications unavailable - polling continues");
  }
  // The next pause doubles from the one just chosen, giving 5, 10, 20, 40, 80, 160 and then 300
  // instead of 320. After a stream with data, delay is 5 and the following failure waits 10.
  backoff_ = std::min<Clock::Duration>(2 * delay, kPushMaxDelay);
  return delay;
}

void watchPushLoop(std::stop_token stop, Clock& clock, WakeSignal& signal,
                   const PushSubscribe& subscribe, const std::function<void()>& opened) {
  PushReconnect reconnect;
  PushCallbacks callbacks{
      .onOpen =
          [&] {
            reconnect.opened();
            // Publications may have been missed while disconnected.
            signal.send();
            if (opened) opened();
          },
      .onPublication = [&] { signal.send(); },
  };
  while (!stop.stop_requested()) {
    PushSubscriptionEnd end = subscribe(stop, callbacks);
    // Tested before ended() is called, so shutting down does not log a disconnection.
    if (stop.stop_requested()) return;
    if (clock.waitFor(nullptr, reconnect.ended(end.hadData), stop) == WaitEnd::Stopped) return;
  }
}

void runPushChecks(std::stop_token stop, WakeSignal& signal, Clock::Duration gap, Clock& clock,
                   const std::function<bool()>& check) {
  bool retry = false;
  std::optional<Clock::TimePoint> last;
  for (;;) {
    // After an incomplete check no signal is needed, but the gap below still applies because last
    // is set.
    if (!retry && clock.waitFor(&signal, Clock::kForever, stop) == WaitEnd::Stopped) return;
    // A signal ends the wait early, so the rest is worked out again: with a gap of 10 seconds and
    // a signal after 4, it waits 6 more.
    while (last) {
      Clock::Duration since = clock.now() - *last;
      if (since >= gap) break;
      // Signals during the gap are absorbed: the check below covers them.
      if (clock.waitFor(&signal, gap - since, stop) == WaitEnd::Stopped) return;
    }
    if (stop.stop_requested()) return;
    // Taken before the check runs, so the gap is measured from start to start; a check that lasts
    // longer than the gap may be followed by the next at once.
    last = clock.now();
    retry = !check();
  }
}

void watchPush(std::stop_token stop, const std::string& url, const http::Client& client,
               std::function<bool()> check, Clock& clock, std::function<void()> opened) {
  if (url.empty()) return;
  WakeSignal signal;
  // Declared after signal, so it is destroyed first and the runner has ended before the signal it
  // uses goes away. It watches the thread's own stop token, which the jthread's destructor
  // triggers.
  std::jthread runner([&](std::stop_token runnerStop) {
    runPushChecks(runnerStop, signal, kPushCheckGap, clock, check);
  });
  watchPushLoop(stop, clock, signal, [&](std::stop_token s, const PushCallbacks& callbacks) {
    return subscribePush(s, client, url, kPushIdleLimit, clock, callbacks);
  }, opened);
  // runner is stopped and joined here.
}

}  // namespace korval
