#include "sync/eta.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace korval {

namespace {

using namespace std::chrono;

constexpr double kTau = duration<double>(RateEstimator::kTimeConstant).count();

double secondsOf(RateEstimator::Clock::duration d) { return duration<double>(d).count(); }

nanoseconds roundTo(nanoseconds d, nanoseconds step) { return (d + step / 2) / step * step; }

}  // namespace

// Each stretch of dt seconds at a steady rate enters with the weight of its own decayed
// length, tau·(1 − e^(−dt/tau)); so the average of a steady rate is that rate exactly,
// however unevenly it is sampled.
void RateEstimator::Average::age(double dt) {
  double keep = std::exp(-dt / kTau);
  bytes *= keep;
  seconds *= keep;
}

void RateEstimator::Average::add(double b, double dt) {
  if (dt <= 0) return;
  double weight = -kTau * std::expm1(-dt / kTau);
  age(dt);
  bytes += b / dt * weight;
  seconds += weight;
}

RateEstimator::RateEstimator(Clock::time_point start)
    : start_(start), lastProgress_(start), foldedAt_(start) {}

void RateEstimator::sample(int64_t bytesDone, Clock::time_point now) {
  bool progressed = bytesDone > seen_;
  if (progressed) pending_ += bytesDone - seen_;
  seen_ = bytesDone;
  if (!progressed || now <= foldedAt_) return;  // a quiet stretch is judged when bytes come

  bool afterStall = now - lastProgress_ >= kStallAfter;
  lastProgress_ = now;
  if (afterStall) {
    // A pause, not a slow rate: what came before loses weight as time passed, but the pause
    // does not drag the average down, and the bytes that ended it start a fresh stretch.
    avg_.age(secondsOf(now - foldedAt_));
    pending_ = 0;
    foldedAt_ = now;
    return;
  }
  if (now - foldedAt_ < kMinInterval) return;
  avg_.add(double(pending_), secondsOf(now - foldedAt_));
  pending_ = 0;
  foldedAt_ = now;
}

bool RateEstimator::stalled(Clock::time_point now) const { return now - lastProgress_ >= kStallAfter; }

// The average as if sampled at now: bytes not yet folded in, and a quiet stretch short of a
// stall, count as the stretch they came in.
RateEstimator::Average RateEstimator::at(Clock::time_point now) const {
  Average avg = avg_;
  if (now > foldedAt_) avg.add(double(pending_), secondsOf(now - foldedAt_));
  return avg;
}

double RateEstimator::rate(Clock::time_point now) const {
  if (stalled(now)) return 0;
  Average avg = at(now);
  return avg.seconds > 0 ? avg.bytes / avg.seconds : 0;
}

std::optional<nanoseconds> RateEstimator::remaining(int64_t bytesLeft, Clock::time_point now) const {
  if (now - start_ < kWarmUp || stalled(now)) return std::nullopt;
  Average avg = at(now);
  if (avg.seconds < secondsOf(kMinObserved) || avg.bytes <= 0) return std::nullopt;
  if (bytesLeft <= 0) return nanoseconds::zero();
  double left = double(bytesLeft) / (avg.bytes / avg.seconds);
  left = std::min(left, secondsOf(kMaxRemaining));
  return duration_cast<nanoseconds>(duration<double>(left));
}

std::string remainingText(nanoseconds left) {
  if (left < seconds(10)) return "a few seconds left";
  if (left >= hours(24)) return "more than a day left";
  nanoseconds step = left < minutes(10) ? nanoseconds(seconds(5))
                     : left < hours(1)  ? nanoseconds(minutes(1))
                                        : nanoseconds(minutes(5));
  return "about " + humanDuration(roundTo(left, step)) + " left";
}

}  // namespace korval
