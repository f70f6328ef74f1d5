/*
 * Checks the timing rules of the push watch on a fake clock: which address is used, how long to
 * pause between subscriptions, and how announcements become checks. watchPushLoop subscribes,
 * raises a WakeSignal for openings and publications, and asks PushReconnect for the next pause.
 * runPushChecks takes that signal and keeps a gap between checks. The tests run these parts
 * separately, with lambdas in place of the network and the update check.
 */
#include "updates/push_watch.h"

#include <gtest/gtest.h>

#include "support/log_marker.h"
#include "updates/updates_support.h"

namespace korval {

using namespace std::chrono_literals;

namespace {
const std::string kDefault = "https://push.example/launcher,launcher-dev/sse";

// Reduces the recorded waits to their limits, which are the pauses the loop asked for.
std::vector<Clock::Duration> limits(const std::vector<testkit::FakeClock::Wait>& waits) {
  std::vector<Clock::Duration> out;
  for (const auto& w : waits) out.push_back(w.limit);
  return out;
}
}  // namespace

// Only the old default address is replaced by the new one. The same path on another host, or
// another topic on the same host, is the user's own choice and is kept apart from the trimming.
TEST(PushURL, TrimmedWithTheOldDefaultMovedOn) {
  EXPECT_EQ(resolvePushURL("  https://push.example/launcher/sse ", kDefault), kDefault);
  EXPECT_EQ(resolvePushURL("https://push.example/launcher/sse", kDefault), kDefault);
  EXPECT_EQ(resolvePushURL("https://other.example/launcher/sse", kDefault), "https://other.example/launcher/sse");
  EXPECT_EQ(resolvePushURL(" https://push.example/mine/sse\n", kDefault), "https://push.example/mine/sse");
  EXPECT_EQ(resolvePushURL("   ", kDefault), "") << "only spaces: the watch is off";
}

TEST(PushReconnect, FailuresBackOffDoublingUpToFiveMinutes) {
  testkit::LogMarker log;
  PushReconnect r;
  std::vector<Clock::Duration> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(r.ended(false));
  // Each pause doubles the one before; after 160s the next would be 320s, which the cap turns into
  // 300s.
  EXPECT_EQ(delays, (std::vector<Clock::Duration>{5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s}));
  EXPECT_EQ(log.since(), std::vector<std::string>{"update notifications unavailable - polling continues"});
}

TEST(PushReconnect, DataResetsTheScheduleAndConnectionsAreLoggedOnce) {
  testkit::LogMarker log;
  PushReconnect r;
  r.ended(false);
  r.ended(false);  // next would be 20
  r.opened();
  r.opened();
  // Two failures used 5s and 10s. Data on the stream puts the schedule back to 5s, so the failure
  // after it waits 10s and not 40s.
  EXPECT_EQ(r.ended(true), 5s);
  EXPECT_EQ(r.ended(false), 10s);
  // Data without an opening: reset, and the next failure after it counts as a first one.
  EXPECT_EQ(r.ended(true), 5s);
  EXPECT_EQ(log.since(), (std::vector<std::string>{"update notifications unavailable - polling continues",
                                                   "update notifications connected - checking for missed publications",
                                                   "update notifications disconnected - polling continues",
                                                   "update notifications unavailable - polling continues"}));
}

TEST(WatchPushLoop, SubscribesAgainAfterEachPauseAndSignalsChecks) {
  testkit::FakeClock clock;
  WakeSignal signal;
  std::stop_source stop;
  int subscriptions = 0, signals = 0;
  watchPushLoop(stop.get_token(), clock, signal, [&](std::stop_token, const PushCallbacks& cb) {
    switch (++subscriptions) {
      case 1:
      case 2:
        return PushSubscriptionEnd{false, Error("push HTTP 503")};
      case 3:  // opened, one publication
        cb.onOpen();
        // Taking the signal after each callback shows that both raise it. Left until the end, the
        // two would merge into one.
        signals += signal.take();
        cb.onPublication();
        signals += signal.take();
        return PushSubscriptionEnd{true, Error("the push stream was silent for 2m0s")};
      case 4:
        return PushSubscriptionEnd{false, Error("push response is not an event stream")};
      default:
        stop.request_stop();
        return PushSubscriptionEnd{false, Error::cancelled()};
    }
  });
  EXPECT_EQ(subscriptions, 5);
  EXPECT_EQ(signals, 2);
  // Two failures pause 5s and 10s, the subscription with data starts again at 5s, and the failure
  // after it gives 10s. The fifth one requests the stop, so no pause follows it.
  EXPECT_EQ(limits(clock.waits()), (std::vector<Clock::Duration>{5s, 10s, 5s, 10s}));
}

TEST(PushChecks, TenAnnouncementsGiveOneCheckAndOneAfterTheGap) {
  testkit::FakeClock clock;
  WakeSignal signal;
  for (int i = 0; i < 10; ++i) clock.at(i * 100ms, [&] { signal.send(); });
  std::vector<Clock::Duration> checks;
  runPushChecks({}, signal, kPushCheckGap, clock, [&] {
    checks.push_back(clock.elapsed());
    return true;
  });
  // The announcements come from 0s to 0.9s. The first starts a check at once; the other nine fall
  // into the gap and share the check at 10s.
  EXPECT_EQ(checks, (std::vector<Clock::Duration>{0s, 10s}));
}

TEST(PushChecks, AnIncompleteCheckIsRepeatedEveryGapUntilOneCompletes) {
  testkit::FakeClock clock;
  WakeSignal signal;
  clock.at(3s, [&] { signal.send(); });
  clock.at(50s, [&] { signal.send(); });
  std::vector<Clock::Duration> checks;
  runPushChecks({}, signal, kPushCheckGap, clock, [&] {
    checks.push_back(clock.elapsed());
    return checks.size() >= 3;  // a sync was running twice
  });
  // The checks at 3s and 13s return false and are repeated after the 10s gap. The one at 23s
  // completes, so nothing runs until the next announcement at 50s.
  EXPECT_EQ(checks, (std::vector<Clock::Duration>{3s, 13s, 23s, 50s}));
}

}  // namespace korval
