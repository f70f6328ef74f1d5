// The setting "speed_limit": the download rate of a whole sync, every connection of every
// file together, in MB/s as the progress line counts them (1 MB = 1024 × 1024 bytes); 0 is
// no limit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korval {

struct SpeedLimit {
  // Below this a connection the limiter holds back for long gets dropped by its server.
  static constexpr double kMinMBs = 0.1;
  static constexpr double kMaxMBs = 100000;

  // Whether the page or the command line may set mbs: 0, or kMinMBs to kMaxMBs.
  static bool valid(double mbs) { return mbs == 0 || (mbs >= kMinMBs && mbs <= kMaxMBs); }
  // Bytes per second for a stored value; 0 (no limit) for anything that is not a valid one.
  static int64_t bytesPerSecond(double mbs) {
    if (!std::isfinite(mbs) || !valid(mbs) || mbs == 0) return 0;
    return std::llround(mbs * 1024 * 1024);
  }
};

}  // namespace korval
