// The download speed limit: one token bucket shared by every connection of every file of a
// run, so that 29 connections at a 2 MB/s limit still add up to 2 MB/s. Transfers call
// acquire() from their write callbacks and are held there until their bytes may pass; a
// held callback leaves the socket unread, and TCP flow control slows the server down.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace korval {

// A token bucket with the clock passed in: tokens (bytes) accrue at the rate up to the
// burst. Not thread-safe; RateLimiter guards one.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // At most this long of the rate may pass at once after a quiet moment.
  static constexpr std::chrono::milliseconds kBurstWindow{250};
  // One libcurl receive buffer of the download client: a whole block always fits when the
  // bucket is full, so small limits need no debt.
  static constexpr int64_t kMinBurst = 256 * 1024;

  // bytesPerSecond 0 (or less) is unlimited. The bucket starts full.
  TokenBucket(int64_t bytesPerSecond, Clock::time_point now);

  // Accrues at the old rate up to now, then switches; tokens beyond the new burst are
  // dropped. A bucket that was unlimited starts full.
  void setRate(int64_t bytesPerSecond, Clock::time_point now);
  int64_t rate() const { return rate_; }
  int64_t burst() const { return burst_; }
  bool unlimited() const { return rate_ == 0; }

  // Tokens at now; negative while a block larger than the burst is being paid off.
  int64_t available(Clock::time_point now) const;
  // How long until n bytes may be taken: zero when they may be taken now. A block larger
  // than the burst waits for a full bucket only, and leaves a debt when taken.
  Clock::duration waitFor(int64_t n, Clock::time_point now) const;
  // Takes n bytes, whether or not they were available.
  void take(int64_t n, Clock::time_point now);

 private:
  double tokensAt(Clock::time_point now) const;
  void advance(Clock::time_point now);

  int64_t rate_ = 0;
  int64_t burst_ = 0;
  double tokens_ = 0;
  Clock::time_point last_;
};

// The thread-safe limiter of a run. Waiting callers are served in arrival order, so that no
// connection starves the others; a limit change reaches the waiting caller at once.
class RateLimiter {
 public:
  using Clock = TokenBucket::Clock;
  using Now = std::function<Clock::time_point()>;

  // How often a waiting caller looks at its cancel flag.
  static constexpr std::chrono::milliseconds kCancelPoll{50};

  explicit RateLimiter(int64_t bytesPerSecond = 0, Now now = Clock::now);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // 0 (or less) lifts the limit. Takes effect for the caller waiting now.
  void setLimit(int64_t bytesPerSecond);
  int64_t limit() const { return limit_.load(std::memory_order_relaxed); }

  // Blocks until n bytes may pass. False when cancel was raised before they could (the
  // bytes are then not counted); returns at once while unlimited.
  bool acquire(int64_t n, const std::atomic<bool>& cancel);

  // Callers waiting in acquire (for tests and diagnostics).
  int waiting() const;

 private:
  struct Waiter {
    std::condition_variable turn;
  };
  void leave(std::list<Waiter*>::iterator me);

  Now now_;
  std::atomic<int64_t> limit_;
  mutable std::mutex mu_;
  TokenBucket bucket_;
  std::list<Waiter*> queue_;  // front: the caller the bucket serves next
};

}  // namespace korval
