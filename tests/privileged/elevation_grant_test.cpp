/*
 * Checks the life of a permit in ElevationGrant on a hand-moved clock: take succeeds once, for the
 * operation that was minted, and counts the age from the latest mint.
 */
#include "privileged/elevation_grant.h"

#include <gtest/gtest.h>

#include "privileged/manual_clock.h"

namespace korval {
namespace {

using namespace std::chrono_literals;

using testkit::ManualClock;

TEST(ElevationGrant, APermitIsValidForThreeHundredSecondsAndOnce) {
  const struct {
    // The limit is inclusive: a permit aged exactly 300 s still passes, one aged 301 s does not.
    std::chrono::seconds age;
    bool valid;
  } cases[] = {{0s, true}, {300s, true}, {301s, false}};
  for (const auto& c : cases) {
    ManualClock clock;
    ElevationGrant grant(clock.fn());
    grant.mint("clearcache");
    clock.now += c.age;
    EXPECT_EQ(grant.take("clearcache"), c.valid) << c.age.count();
    EXPECT_FALSE(grant.take("clearcache")) << "a second take after " << c.age.count();
  }
}

TEST(ElevationGrant, TakingAnotherOperationSpendsThePermit) {
  ManualClock clock;
  ElevationGrant grant(clock.fn());
  EXPECT_FALSE(grant.take("clearcache"));  // none recorded
  grant.mint("clearcache");
  // A take under the wrong name fails and also clears the permit, so the right name comes too
  // late.
  EXPECT_FALSE(grant.take("other"));
  EXPECT_FALSE(grant.take("clearcache"));
}

TEST(ElevationGrant, ANewPermitReplacesTheOldOneAndItsTime) {
  ManualClock clock;
  ElevationGrant grant(clock.fn());
  grant.mint("clearcache");
  clock.now += 250s;
  grant.mint("clearcache");
  clock.now += 250s;  // 500 s after the first, 250 s after the second
  EXPECT_TRUE(grant.take("clearcache"));
}

}  // namespace
}  // namespace korval
