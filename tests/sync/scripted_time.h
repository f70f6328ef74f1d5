// Points on the steady clock that a test scripts by hand (header-only).
#pragma once

#include <chrono>
#include <cstdint>

namespace korval::testkit {

inline constexpr int64_t kKiB = 1024, kMiB = 1024 * 1024;

// An arbitrary start, far enough from the clock's epoch that a step back stays valid.
inline const std::chrono::steady_clock::time_point kT0{std::chrono::hours(1)};

// The point that many seconds after kT0.
inline std::chrono::steady_clock::time_point at(double seconds) {
  using namespace std::chrono;
  return kT0 + duration_cast<steady_clock::duration>(duration<double>(seconds));
}

}  // namespace korval::testkit
