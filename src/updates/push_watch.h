// The push watch: one long-lived subscription to the push service, so that a publication is
// noticed within seconds instead of at the next periodic poll. Every announcement, and every
// (re)connection, asks for a check of published updates; the checks run on a task of their
// own, at least 10 seconds apart. When the stream is unavailable the periodic polls go on
// unchanged and the watch reconnects after 5 seconds, doubling up to 300 seconds.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/http.h"
#include "updates/clock.h"
#include "updates/push_subscription.h"

namespace korval {

inline constexpr auto kPushFirstDelay = std::chrono::seconds(5);
inline constexpr auto kPushMaxDelay = std::chrono::seconds(300);
inline constexpr auto kPushCheckGap = std::chrono::seconds(10);

// The stream of the launcher's two topics, and the one-topic stream that was the default before.
inline constexpr std::string_view kPushStreamPath = "/launcher,launcher-dev/sse";
inline constexpr std::string_view kOldPushStreamPath = "/launcher/sse";

// The configured address trimmed; the old default (the default with the one-topic path) gives
// the current default. "" disables the watch.
std::string resolvePushURL(std::string_view configured, std::string_view currentDefault);

// The reconnection schedule and the connection lines of the activity log.
class PushReconnect {
 public:
  // The stream opened: "connected" is logged once per connection.
  void opened();
  // A subscription ended: logs what changed for the player, returns the pause before the next.
  // Failures wait 5, 10, 20 ... 300 seconds; after a subscription that carried data, 5 again.
  Clock::Duration ended(bool hadData);
  bool connected() const { return connected_; }

 private:
  Clock::Duration backoff_ = kPushFirstDelay;
  bool connected_ = false;
};

using PushSubscribe = std::function<PushSubscriptionEnd(std::stop_token, const PushCallbacks&)>;

// Subscribes again and again until stop; an opening or a publication sends signal. opened, when
// set, is told of every opening too (the realm's push service answers again).
void watchPushLoop(std::stop_token stop, Clock& clock, WakeSignal& signal,
                   const PushSubscribe& subscribe, const std::function<void()>& opened = {});

// The check runner: waits for signal, keeps gap between the starts of two checks (signals in
// between are absorbed), runs check, and repeats a check that did not complete (false) after
// the gap without waiting for a signal. Runs until stop.
void runPushChecks(std::stop_token stop, WakeSignal& signal, Clock::Duration gap, Clock& clock,
                   const std::function<bool()>& check);

// The whole watch on url (already resolved; "" returns at once): the check runner as a task of
// its own and the subscriptions on this thread, until stop. The client's overall time limit is
// lifted for the stream.
void watchPush(std::stop_token stop, const std::string& url, const http::Client& client,
               std::function<bool()> check, Clock& clock = steadyClock(),
               std::function<void()> opened = {});

}  // namespace korval
