/*
 * Paces downloads with a token bucket behind a first-come queue. A caller of acquire joins the
 * queue under the mutex, and only the one at the front asks the bucket how long to wait; once
 * served it takes its tokens, leaves and wakes the next. The bucket has no timer: it works out its
 * tokens from the time passed since its last update.
 */
#include "sync/rate_limiter.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace korval {

namespace {

// A quarter second of the rate, but at least kMinBurst: 2,000,000 bytes/s gives 500,000, while
// 400,000 gives 262,144 instead of 100,000.
int64_t burstFor(int64_t rate) {
  if (rate <= 0) return 0;
  return std::max(rate * TokenBucket::kBurstWindow.count() / 1000, TokenBucket::kMinBurst);
}

// Float rounding must not turn an exact wait into a second, nanosecond-long one.
constexpr double kRoundingSlack = 1e-6;

}  // namespace

TokenBucket::TokenBucket(int64_t bytesPerSecond, Clock::time_point now)
    : rate_(std::max<int64_t>(bytesPerSecond, 0)), burst_(burstFor(rate_)), tokens_(double(burst_)),
      last_(now) {}

void TokenBucket::setRate(int64_t bytesPerSecond, Clock::time_point now) {
  // Read before rate_ changes, since unlimited() looks at rate_.
  bool wasUnlimited = unlimited();
  advance(now);
  rate_ = std::max<int64_t>(bytesPerSecond, 0);
  burst_ = burstFor(rate_);
  // The min keeps a negative balance, so a debt outlives a change of limit.
  tokens_ = wasUnlimited ? double(burst_) : std::min(tokens_, double(burst_));
}

double TokenBucket::tokensAt(Clock::time_point now) const {
  if (now <= last_) return tokens_;
  std::chrono::duration<double> dt = now - last_;
  return std::min(double(burst_), tokens_ + double(rate_) * dt.count());
}

void TokenBucket::advance(Clock::time_point now) {
  if (now <= last_) return;  // a clock that went back earns nothing
  tokens_ = tokensAt(now);
  last_ = now;
}

int64_t TokenBucket::available(Clock::time_point now) const {
  if (unlimited()) return std::numeric_limits<int64_t>::max();
  return int64_t(tokensAt(now));
}

TokenBucket::Clock::duration TokenBucket::waitFor(int64_t n, Clock::time_point now) const {
  if (unlimited() || n <= 0) return Clock::duration::zero();
  // Capped at the burst, or a larger block would wait forever. At 400,000 bytes/s (burst 262,144)
  // a block of 300,000 passes a full bucket and leaves -37,856; the next 262,144 then wait 300,000
  // / 400,000 = 0.75 s.
  double deficit = double(std::min(n, burst_)) - tokensAt(now);
  if (deficit <= kRoundingSlack) return Clock::duration::zero();
  return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(deficit / double(rate_)));
}

void TokenBucket::take(int64_t n, Clock::time_point now) {
  if (unlimited() || n <= 0) return;
  advance(now);
  tokens_ -= double(n);
}

// bucket_ is built from limit_ and now_, so both must stay declared before it.
RateLimiter::RateLimiter(int64_t bytesPerSecond, Now now)
    : now_(std::move(now)), limit_(std::max<int64_t>(bytesPerSecond, 0)),
      bucket_(limit_.load(), now_()) {}

void RateLimiter::setLimit(int64_t bytesPerSecond) {
  bytesPerSecond = std::max<int64_t>(bytesPerSecond, 0);
  std::lock_guard lock(mu_);
  limit_.store(bytesPerSecond, std::memory_order_relaxed);
  bucket_.setRate(bytesPerSecond, now_());
  // Only the first in line waits on the bucket; the others wait for it.
  if (!queue_.empty()) queue_.front()->turn.notify_one();
}

bool RateLimiter::acquire(int64_t n, const std::atomic<bool>& cancel) {
  if (n <= 0 || limit() == 0) return !cancel.load(std::memory_order_relaxed);

  Waiter self;
  std::unique_lock lock(mu_);
  // The queue points at a Waiter on this stack, so both returns below call leave first.
  auto me = queue_.insert(queue_.end(), &self);
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) {
      leave(me);
      return false;
    }
    Clock::duration wait = kCancelPoll;
    if (queue_.front() == &self) {
      auto now = now_();
      auto need = bucket_.waitFor(n, now);
      if (need <= Clock::duration::zero()) {
        bucket_.take(n, now);
        leave(me);
        return true;
      }
      wait = std::min<Clock::duration>(need, kCancelPoll);
    }
    self.turn.wait_for(lock, wait);
  }
}

// Call with mu_ held. The new front is woken at once instead of sleeping out its poll interval.
void RateLimiter::leave(std::list<Waiter*>::iterator me) {
  queue_.erase(me);
  if (!queue_.empty()) queue_.front()->turn.notify_one();
}

int RateLimiter::waiting() const {
  std::lock_guard lock(mu_);
  return int(queue_.size());
}

}  // namespace korval
