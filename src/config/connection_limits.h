// Files downloaded at once and the connection budget of chunked downloads, with their bounds:
// the settings "parallel" and "connections" as the sync engine uses them.
#pragma once

#include <algorithm>

namespace korval {

struct ConnectionLimits {
  static constexpr int kDefaultParallel = 4, kMaxParallel = 16;
  static constexpr int kDefaultConnections = 32, kMaxConnections = 48;
  static constexpr int kMaxPerFile = 32;

  int parallel = kDefaultParallel;
  int connections = kDefaultConnections;

  // Workers of a leg: parallel, at least 1.
  int workers() const { return std::max(parallel, 1); }
  // The whole budget: connections (32 when 0 or less, at most 48).
  int total() const {
    return connections <= 0 ? kDefaultConnections : std::min(connections, kMaxConnections);
  }
  // What one large file gets when the other workers hold one connection each (1..32).
  int perFile() const { return std::clamp(total() - workers() + 1, 1, kMaxPerFile); }
};

}  // namespace korval
