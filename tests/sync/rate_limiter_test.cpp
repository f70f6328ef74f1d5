#include "sync/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "sync/scripted_time.h"

namespace korval {

namespace {

using namespace std::chrono;
using Clock = TokenBucket::Clock;

using testkit::at;
using testkit::kKiB;
using testkit::kMiB;
using testkit::kT0;

double secondsOf(Clock::duration d) { return duration<double>(d).count(); }

// A clock the test moves by hand; the limiter's waiters read it from their own threads.
class ManualClock {
 public:
  Clock::time_point now() const { return kT0 + nanoseconds(ns_.load()); }
  void advance(Clock::duration d) { ns_ += duration_cast<nanoseconds>(d).count(); }
  RateLimiter::Now source() {
    return [this] { return now(); };
  }

 private:
  std::atomic<int64_t> ns_{0};
};

// One caller blocked in acquire on its own thread.
class Caller {
 public:
  Caller(RateLimiter& limiter, int64_t n) {
    thread_ = std::thread([this, &limiter, n] {
      passed_ = limiter.acquire(n, cancel_);
      done_ = true;
    });
  }
  ~Caller() {
    cancel_ = true;
    thread_.join();
  }
  void cancel() { cancel_ = true; }
  bool done() const { return done_.load(); }
  bool passed() const { return passed_.load(); }

 private:
  std::atomic<bool> cancel_{false}, done_{false}, passed_{false};
  std::thread thread_;
};

}  // namespace

TEST(TokenBucket, StartsFullThenAdmitsBytesAtTheRate) {
  struct Case {
    int64_t rate;
    int64_t burst;
  } cases[] = {
      {2 * kMiB, 512 * kKiB},                 // a quarter second of the rate
      {8 * kMiB, 2 * kMiB},
      {100 * 1000, TokenBucket::kMinBurst},  // never less than one receive buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TokenBucket bucket(c.rate, at(0));
    EXPECT_EQ(bucket.burst(), c.burst);
    EXPECT_EQ(bucket.available(at(0)), c.burst);
    EXPECT_EQ(bucket.waitFor(c.burst, at(0)), Clock::duration::zero());
    bucket.take(c.burst, at(0));

    EXPECT_EQ(bucket.available(at(0)), 0);
    EXPECT_NEAR(secondsOf(bucket.waitFor(c.rate / 8, at(0))), 0.125, 1e-6);
    EXPECT_EQ(bucket.available(at(0.125)), c.rate / 8);
    EXPECT_EQ(bucket.waitFor(c.rate / 8, at(0.125)), Clock::duration::zero());
    // A quiet stretch fills the bucket up to the burst, never beyond.
    EXPECT_EQ(bucket.available(at(60)), c.burst);
  }
}

// Greedy callers that take their block the moment waitFor allows get the rate over a long
// run, plus at most the one burst the bucket started with.
TEST(TokenBucket, GreedyCallersGetTheRateOverTime) {
  for (int64_t block : {16 * kKiB, 256 * kKiB, 700 * kKiB}) {
    SCOPED_TRACE(block);
    const int64_t rate = 2 * kMiB;
    TokenBucket bucket(rate, at(0));
    Clock::time_point now = at(0), end = at(10);
    int64_t total = 0;
    while (true) {
      now += bucket.waitFor(block, now);
      if (now > end) break;
      bucket.take(block, now);
      total += block;
    }
    EXPECT_LE(total, 10 * rate + bucket.burst() + block);
    EXPECT_GE(total, 10 * rate - block);
  }
}

TEST(TokenBucket, ABlockLargerThanTheBurstWaitsForAFullBucketAndLeavesADebt) {
  const int64_t rate = 100 * 1000;
  TokenBucket bucket(rate, at(0));
  bucket.take(bucket.burst(), at(0));
  // The block could never fit: it waits only until the bucket is full again.
  EXPECT_NEAR(secondsOf(bucket.waitFor(4 * kMiB, at(0))), double(bucket.burst()) / rate, 1e-6);

  bucket.take(4 * kMiB, at(10));  // full since 2.6 s
  EXPECT_EQ(bucket.available(at(10)), bucket.burst() - 4 * kMiB);
  // The next caller pays the debt off.
  EXPECT_NEAR(secondsOf(bucket.waitFor(1, at(10))), double(4 * kMiB - bucket.burst() + 1) / rate, 1e-6);
}

TEST(TokenBucket, RateChangesKeepWhatAccruedAndApplyFromThen) {
  TokenBucket bucket(8 * kMiB, at(0));
  bucket.take(bucket.burst(), at(0));
  // Half a second at 8 MiB/s earned 4 MiB, capped by the burst of 2 MiB; the lower limit's
  // burst (512 KiB) caps it again.
  bucket.setRate(2 * kMiB, at(0.5));
  EXPECT_EQ(bucket.available(at(0.5)), 512 * kKiB);
  bucket.take(512 * kKiB, at(0.5));
  EXPECT_NEAR(secondsOf(bucket.waitFor(256 * kKiB, at(0.5))), 0.125, 1e-6);

  bucket.setRate(0, at(0.5));  // unlimited
  EXPECT_TRUE(bucket.unlimited());
  EXPECT_EQ(bucket.waitFor(64 * kMiB, at(0.5)), Clock::duration::zero());
  bucket.take(64 * kMiB, at(0.5));

  bucket.setRate(kMiB, at(0.6));  // limited again: starts with a full bucket
  EXPECT_EQ(bucket.available(at(0.6)), bucket.burst());
}

TEST(TokenBucket, AClockThatGoesBackEarnsNothing) {
  TokenBucket bucket(kMiB, at(10));
  bucket.take(bucket.burst(), at(10));
  EXPECT_EQ(bucket.available(at(5)), 0);
  bucket.take(1000, at(5));
  EXPECT_EQ(bucket.available(at(10)), -1000);
}

TEST(RateLimiter, UnlimitedPassesAtOnceAndACancelledCallerIsRefused) {
  RateLimiter limiter;
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(limiter.acquire(64 * kMiB, cancel));
  cancel = true;
  EXPECT_FALSE(limiter.acquire(1, cancel));

  RateLimiter limited(kMiB);
  EXPECT_FALSE(limited.acquire(1, cancel));
  EXPECT_EQ(limited.waiting(), 0);
}

TEST(RateLimiter, CallersWaitTheirTurnInArrivalOrder) {
  ManualClock clock;
  RateLimiter limiter(kMiB, clock.source());
  const int64_t burst = TokenBucket(kMiB, clock.now()).burst();
  std::atomic<bool> never{false};
  ASSERT_TRUE(limiter.acquire(burst, never));  // empties the bucket

  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::make_unique<Caller>(limiter, burst));
    ASSERT_TRUE(testkit::eventually([&] { return limiter.waiting() == i + 1; }));
  }
  EXPECT_FALSE(callers[0]->done());

  // Each refill of one burst lets exactly the next caller in line through.
  const auto refill = ceil<Clock::duration>(duration<double>(double(burst) / kMiB));
  for (int i = 0; i < 3; ++i) {
    clock.advance(refill);
    ASSERT_TRUE(testkit::eventually([&] { return callers[i]->done(); })) << i;
    EXPECT_TRUE(callers[i]->passed());
    EXPECT_EQ(limiter.waiting(), 2 - i);
    for (int j = i + 1; j < 3; ++j) EXPECT_FALSE(callers[j]->done()) << j;
  }
}

TEST(RateLimiter, ALimitChangeReachesTheWaitingCaller) {
  ManualClock clock;
  RateLimiter limiter(1000, clock.source());
  std::atomic<bool> never{false};
  ASSERT_TRUE(limiter.acquire(TokenBucket::kMinBurst, never));

  // At 1000 B/s this block waits over four minutes; at 1 MiB/s, a quarter second.
  Caller waiting(limiter, TokenBucket::kMinBurst);
  ASSERT_TRUE(testkit::eventually([&] { return limiter.waiting() == 1; }));
  limiter.setLimit(kMiB);
  EXPECT_EQ(limiter.limit(), kMiB);
  clock.advance(milliseconds(250));
  EXPECT_TRUE(testkit::eventually([&] { return waiting.done(); }));
  EXPECT_TRUE(waiting.passed());

  // Lifting the limit lets every waiting caller through without the clock moving.
  limiter.setLimit(1000);
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 3; ++i) callers.push_back(std::make_unique<Caller>(limiter, TokenBucket::kMinBurst));
  ASSERT_TRUE(testkit::eventually([&] { return limiter.waiting() >= 2; }));
  limiter.setLimit(0);
  for (auto& c : callers) {
    EXPECT_TRUE(testkit::eventually([&] { return c->done(); }));
    EXPECT_TRUE(c->passed());
  }
}

TEST(RateLimiter, CancelReleasesAWaitingCallerAndTheNextMovesUp) {
  ManualClock clock;
  RateLimiter limiter(kMiB, clock.source());
  const int64_t burst = TokenBucket(kMiB, clock.now()).burst();
  std::atomic<bool> never{false};
  ASSERT_TRUE(limiter.acquire(burst, never));

  Caller first(limiter, burst);
  ASSERT_TRUE(testkit::eventually([&] { return limiter.waiting() == 1; }));
  Caller second(limiter, 1000);
  ASSERT_TRUE(testkit::eventually([&] { return limiter.waiting() == 2; }));

  first.cancel();
  ASSERT_TRUE(testkit::eventually([&] { return first.done(); }));
  EXPECT_FALSE(first.passed());
  // The cancelled caller took nothing: the next one needs only its own 1000 bytes.
  clock.advance(milliseconds(1));
  EXPECT_TRUE(testkit::eventually([&] { return second.done(); }));
  EXPECT_TRUE(second.passed());
  EXPECT_EQ(limiter.waiting(), 0);
}

}  // namespace korval
