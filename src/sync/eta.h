// The recent download rate and the time remaining on the progress line. The average over
// the whole leg lags for minutes after a stall or a change of the speed limit; this one
// weighs the last few seconds, and says nothing while it has nothing sound to say.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korval {

// An exponentially weighted average of the rate, fed with the leg's running byte count and
// the time (no clock of its own). Not thread-safe: the owner samples and reads it under its
// own lock.
class RateEstimator {
 public:
  using Clock = std::chrono::steady_clock;

  // A second ago weighs e^(-1/3) of now; ten seconds ago, under 4 %.
  static constexpr std::chrono::seconds kTimeConstant{3};
  // The first seconds of a leg are connection set-up and slow start.
  static constexpr std::chrono::seconds kWarmUp{3};
  // No new bytes for this long is a stall: no estimate, and the pause is not averaged in.
  static constexpr std::chrono::seconds kStallAfter{3};
  // Bytes sampled closer together than this are averaged with the next ones.
  static constexpr std::chrono::milliseconds kMinInterval{250};
  // An estimate needs about this much (weighted) time of transfer behind it.
  static constexpr std::chrono::milliseconds kMinObserved{1000};
  // Estimates beyond this are shown as this.
  static constexpr std::chrono::hours kMaxRemaining{24 * 365};

  explicit RateEstimator(Clock::time_point start);

  // bytesDone is the leg's count of bytes received, sampled at now (as often as wanted). A
  // drop (a failed attempt's bytes taken back) is no rate; only later growth counts. Bytes
  // credited without being received (a resumed ".part") should not be fed in.
  void sample(int64_t bytesDone, Clock::time_point now);

  // Bytes per second at now; 0 before anything is known and during a stall.
  double rate(Clock::time_point now) const;
  // No new bytes for kStallAfter.
  bool stalled(Clock::time_point now) const;
  // Time to receive bytesLeft at the recent rate; none during the warm-up, a stall, or
  // before enough transfer was seen. Zero when nothing is left.
  std::optional<std::chrono::nanoseconds> remaining(int64_t bytesLeft, Clock::time_point now) const;

 private:
  struct Average {
    double bytes = 0;    // weighted bytes
    double seconds = 0;  // weighted time
    void age(double dt);
    void add(double bytes, double dt);
  };
  Average at(Clock::time_point now) const;

  Clock::time_point start_;
  Clock::time_point lastProgress_;  // the last sample that brought new bytes
  Clock::time_point foldedAt_;      // the end of what avg_ holds
  int64_t seen_ = 0;                // the last count sampled
  int64_t pending_ = 0;             // bytes since foldedAt_
  Average avg_;
};

// The estimate for the progress line, rounded to what such a guess can tell: "a few seconds
// left", "about 2m5s left" (5 s steps below 10 minutes), "about 25m0s left" (minutes below an
// hour), "about 1h5m0s left" (5 minutes), "more than a day left".
std::string remainingText(std::chrono::nanoseconds left);

}  // namespace korval
