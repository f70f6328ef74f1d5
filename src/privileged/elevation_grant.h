// The single-use permit for one retry with administrator rights. A normal run that was really
// refused records it; the retry must present it within five minutes, and presenting it spends
// it whatever happens next, so a page cannot loop the administrator prompt.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace korval {

inline constexpr std::chrono::seconds kElevationGrantLifetime{300};

class ElevationGrant {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit ElevationGrant(Now now = Clock::now) : now_(std::move(now)) {}

  // Records a permit for op, replacing any earlier one.
  void mint(std::string_view op);
  // Whether a permit for exactly op, at most 300 seconds old, was there; clears it in every
  // case, in the same step, so two simultaneous retries cannot both use one permit.
  bool take(std::string_view op);

 private:
  Now now_;
  std::mutex mu_;
  std::string op_;  // empty: no permit
  Clock::time_point at_{};
};

}  // namespace korval
