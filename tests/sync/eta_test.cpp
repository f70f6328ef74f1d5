#include "sync/eta.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sync/scripted_time.h"

namespace korval {

namespace {

using namespace std::chrono;
using Clock = RateEstimator::Clock;

using testkit::at;
using testkit::kMiB;
using testkit::kT0;

// A leg's byte count growing at a scripted rate, sampled every step seconds.
class Feed {
 public:
  explicit Feed(double step = 0.25) : step_(step) {}

  void run(double seconds, double bytesPerSecond) {
    double until = t_ + seconds;
    while (t_ + step_ <= until + 1e-9) {
      t_ += step_;
      bytes_ += bytesPerSecond * step_;
      est_.sample(int64_t(bytes_), at(t_));
    }
  }
  void drop(double bytes) {
    bytes_ -= bytes;
    est_.sample(int64_t(bytes_), at(t_));
  }
  std::optional<double> remaining(double bytesLeft) const {
    auto left = est_.remaining(int64_t(bytesLeft), at(t_));
    if (!left) return std::nullopt;
    return duration<double>(*left).count();
  }
  double rate() const { return est_.rate(at(t_)); }

 private:
  RateEstimator est_{kT0};
  double step_;
  double t_ = 0, bytes_ = 0;
};

}  // namespace

// Each case runs its stretches (seconds at MiB/s) and then asks how long 60 MiB will take.
TEST(RateEstimator, RemainingFollowsTheRecentRate) {
  struct Stretch {
    double seconds, mibPerSecond;
  };
  struct Case {
    const char* name;
    std::vector<Stretch> run;
    std::optional<double> want;  // seconds for 60 MiB; none: hidden
    double tolerance;            // relative
  } cases[] = {
      {"warm-up", {{2.5, 1}}, std::nullopt, 0},
      {"steady", {{10, 1}}, 60, 0.01},
      {"steady, long", {{300, 4}}, 15, 0.01},
      // Three time constants after a change; the leg's average would say 36 s and 18 s.
      {"step up", {{30, 1}, {9, 4}}, 15, 0.15},
      {"step down", {{30, 4}, {9, 1}}, 60, 0.15},
      {"slow stretch short of a stall", {{10, 1}, {2, 0}}, 60 / 0.5, 0.25},
      {"stall", {{10, 1}, {3, 0}}, std::nullopt, 0},
      {"long stall", {{10, 1}, {120, 0}}, std::nullopt, 0},
      // The pause is not averaged in: the rate before it is the guess after it.
      {"resume after a short stall", {{10, 1}, {4, 0}, {1, 1}}, 60, 0.01},
      {"resume after a stall at another rate, too early", {{10, 1}, {20, 0}, {0.5, 2}}, std::nullopt, 0},
      {"resume after a stall at another rate", {{10, 1}, {20, 0}, {3, 2}}, 30, 0.02},
      {"slow start", {{4, 0}, {0.5, 1}}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed;
    for (const auto& s : c.run) feed.run(s.seconds, s.mibPerSecond * kMiB);
    auto got = feed.remaining(60 * kMiB);
    if (!c.want) {
      EXPECT_FALSE(got) << *got;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_NEAR(*got, *c.want, *c.want * c.tolerance);
  }
}

TEST(RateEstimator, SamplingOftenOrSeldomGivesTheSameRate) {
  Feed often(0.02), seldom(1);
  for (Feed* f : {&often, &seldom}) {
    f->run(10, 3 * kMiB);
    f->run(5, 1 * kMiB);
  }
  EXPECT_NEAR(often.rate(), seldom.rate(), 0.01 * seldom.rate());
}

TEST(RateEstimator, BytesTakenBackAreNoRate) {
  Feed feed;
  feed.run(10, kMiB);
  feed.drop(5 * kMiB);  // a failed attempt's bytes
  feed.run(2, kMiB);
  EXPECT_NEAR(feed.rate(), kMiB, 0.01 * kMiB);
}

TEST(RateEstimator, NothingKnownYetAndNothingLeft) {
  RateEstimator est(kT0);
  EXPECT_EQ(est.rate(at(1)), 0);
  EXPECT_FALSE(est.remaining(100, at(10)));
  EXPECT_TRUE(est.stalled(at(10)));

  Feed feed;
  feed.run(5, kMiB);
  EXPECT_EQ(feed.remaining(0), 0.0);
  // A trickle of a byte a minute is shown as the longest estimate, not an overflow.
  Feed trickle(1);
  trickle.run(5, 1);
  auto far = trickle.remaining(1e18);
  ASSERT_TRUE(far);
  EXPECT_EQ(*far, duration<double>(RateEstimator::kMaxRemaining).count());
}

TEST(RemainingText, RoundedToWhatAGuessCanTell) {
  struct Case {
    nanoseconds left;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "a few seconds left"},
      {milliseconds(9'900), "a few seconds left"},
      {seconds(10), "about 10s left"},
      {seconds(47), "about 45s left"},
      {seconds(123), "about 2m5s left"},
      {seconds(122), "about 2m0s left"},
      {minutes(9) + seconds(58), "about 10m0s left"},
      {minutes(25) + seconds(29), "about 25m0s left"},
      {minutes(59) + seconds(40), "about 1h0m0s left"},
      {hours(1) + minutes(2) + seconds(29), "about 1h0m0s left"},
      {hours(1) + minutes(2) + seconds(30), "about 1h5m0s left"},
      {hours(30), "more than a day left"},
  };
  for (const auto& c : cases) EXPECT_EQ(remainingText(c.left), c.want) << c.left.count();
}

}  // namespace korval
