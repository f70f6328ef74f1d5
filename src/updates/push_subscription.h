// One subscription to the push service's event stream, from the request to the end of the
// stream: it reports the stream's opening and every publication through callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "updates/clock.h"

namespace korval {

// A stream without a single line for this long is dropped.
inline constexpr auto kPushIdleLimit = std::chrono::seconds(120);

struct PushCallbacks {
  std::function<void()> onOpen;         // the first "open" event of the subscription
  std::function<void()> onPublication;  // every publication event
};

struct PushSubscriptionEnd {
  bool hadData = false;  // at least one readable data line arrived
  Error error;           // why it ended; "the push stream ended" when the body simply ended
};

// GETs url as an event stream (no overall time limit) until the stream ends, fails, stays
// silent for idle (on clock) or stop is requested.
PushSubscriptionEnd subscribePush(std::stop_token stop, const http::Client& client,
                                  const std::string& url, Clock::Duration idle, Clock& clock,
                                  const PushCallbacks& callbacks);

}  // namespace korval
