#include "updates/update_cache.h"

#include <gtest/gtest.h>

#include "updates/updates_support.h"

namespace korval {

using namespace std::chrono_literals;

namespace {

// Runs the check loop on a simulated clock with scripted check results; the check after the
// last result stops the loop. Each check notes the time and the offer stored when it began.
struct ScriptedChecks {
  testkit::FakeClock clock;
  UpdateCache cache{clock};
  std::stop_source stop;
  std::vector<UpdateCheck> results;
  std::vector<Clock::Duration> times;
  std::vector<UpdateInfo> storedBefore;

  void run() {
    cache.runChecks(stop.get_token(), [&](std::stop_token) {
      times.push_back(clock.elapsed());
      storedBefore.push_back(cache.get());
      if (times.size() > results.size()) {
        stop.request_stop();
        return UpdateCheck{};
      }
      return results[times.size() - 1];
    });
  }
};

const UpdateInfo kOffer{.version = "1.40.0", .url = "https://r/x", .download = "https://r/x", .size = 5, .sha256 = ""};

}  // namespace

TEST(UpdateCache, ConclusiveChecksReplaceTheOfferInconclusiveOnesKeepIt) {
  ScriptedChecks s;
  s.results = {{kOffer, true}, {UpdateInfo{}, false}, {UpdateInfo{}, true}};
  s.run();
  // Stored before each check: nothing, the offer, still the offer, withdrawn.
  EXPECT_EQ(s.storedBefore, (std::vector<UpdateInfo>{{}, kOffer, kOffer, {}}));
  EXPECT_EQ(s.times, (std::vector<Clock::Duration>{0s, 900s, 960s, 1860s}));
}

TEST(UpdateCache, ARequestEndsTheWaitAndRequestsCollapse) {
  ScriptedChecks s;
  s.results = {{kOffer, true}, {kOffer, true}, {kOffer, true}};
  s.cache.requestCheck();  // before the loop runs: nothing to wake, dropped
  s.clock.at(30s, [&] {
    s.cache.requestCheck();
    s.cache.requestCheck();
  });
  s.run();
  EXPECT_EQ(s.times, (std::vector<Clock::Duration>{0s, 30s, 930s, 1830s}));
}

}  // namespace korval
