// Threads pulling bytes through one RateLimiter, as the connections of a run do from their
// write callbacks: prints the rate they achieve together, how evenly it is shared, and how
// fast a lowered limit takes hold. Built only on request:
//
//   cmake --build build --target rate_limiter_bench
//   build/bench/rate_limiter_bench [threads=29] [seconds=4]
//
// "steady" leaves out the first second, which includes the burst the bucket starts with;
// "blocks per thread" is the fewest and the most blocks one thread got in that stretch.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "sync/rate_limiter.h"

namespace korval {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kKiB = 1024, kMiB = 1024 * 1024;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Threads taking blocks from one limiter until stopped; counts what each got.
class Pullers {
 public:
  Pullers(RateLimiter& limiter, int threads, int64_t block) : got_(size_t(threads)) {
    for (auto& g : got_) g = 0;
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, &limiter, block, i] {
        while (limiter.acquire(block, stop_)) got_[size_t(i)] += block;
      });
  }
  ~Pullers() { stop(); }

  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  int64_t total() const {
    int64_t sum = 0;
    for (const auto& g : got_) sum += g.load();
    return sum;
  }
  std::vector<int64_t> perThread() const {
    std::vector<int64_t> out;
    for (const auto& g : got_) out.push_back(g.load());
    return out;
  }

 private:
  std::vector<std::atomic<int64_t>> got_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void steadyRun(int threads, double seconds, int64_t limit, int64_t block) {
  RateLimiter limiter(limit);
  auto start = Clock::now();
  Pullers pullers(limiter, threads, block);
  std::this_thread::sleep_until(start + std::chrono::seconds(1));
  int64_t atOne = pullers.total();
  auto threadsAtOne = pullers.perThread();
  double oneAt = secondsSince(start);
  std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds)));
  int64_t total = pullers.total();
  double elapsed = secondsSince(start);
  auto threadsAtEnd = pullers.perThread();
  pullers.stop();
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = 0;
  for (size_t i = 0; i < threadsAtEnd.size(); ++i) {
    int64_t blocks = (threadsAtEnd[i] - threadsAtOne[i]) / block;
    lo = std::min(lo, blocks);
    hi = std::max(hi, blocks);
  }
  double all = double(total) / elapsed / kMiB, steady = double(total - atOne) / (elapsed - oneAt) / kMiB;
  fmt::print("{:>9.1f} {:>8} {:>9} {:>13.3f} {:>13.3f} {:>9.1f}% {:>10}..{}\n",
             double(limit) / kMiB, threads, block / kKiB, all, steady,
             100 * (steady * kMiB / double(limit) - 1), lo, hi);
}

// 8 MiB/s, lowered to 2 MiB/s after two seconds: the rate of each quarter second.
void limitChange(int threads, int64_t block) {
  RateLimiter limiter(8 * kMiB);
  auto start = Clock::now();
  Pullers pullers(limiter, threads, block);
  int64_t before = 0;
  fmt::print("\nlimit 8 MiB/s, lowered to 2 MiB/s at 2.00 s ({} threads, {} KiB blocks):\n", threads,
             block / kKiB);
  for (int q = 1; q <= 16; ++q) {
    std::this_thread::sleep_until(start + q * std::chrono::milliseconds(250));
    int64_t now = pullers.total();
    fmt::print("  {:4.2f}-{:4.2f} s  {:6.2f} MiB/s\n", (q - 1) * 0.25, q * 0.25,
               double(now - before) / 0.25 / kMiB);
    before = now;
    if (q == 8) limiter.setLimit(2 * kMiB);
  }
}

}  // namespace

}  // namespace korval

int main(int argc, char** argv) {
  using namespace korval;
  int threads = argc > 1 ? std::atoi(argv[1]) : 29;
  double seconds = argc > 2 ? std::atof(argv[2]) : 4;
  if (threads < 1 || seconds < 2) {
    fmt::print(stderr, "usage: rate_limiter_bench [threads>=1] [seconds>=2]\n");
    return 2;
  }
  fmt::print("{:>9} {:>8} {:>9} {:>13} {:>13} {:>10} {:>14}\n", "MiB/s", "threads", "block KiB",
             "all MiB/s", "steady MiB/s", "vs limit", "blocks per thread");
  for (int64_t limit : {2 * kMiB, 8 * kMiB})
    for (int64_t block : {16 * kKiB, 256 * kKiB})
      for (int n : {4, threads}) steadyRun(n, seconds, limit, block);
  limitChange(threads, 16 * kKiB);
  return 0;
}
