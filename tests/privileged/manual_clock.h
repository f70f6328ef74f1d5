// A clock for the elevation grant that a test moves by hand (header-only).
#pragma once

#include "privileged/elevation_grant.h"

namespace korval::testkit {

struct ManualClock {
  ElevationGrant::Clock::time_point now{};
  ElevationGrant::Now fn() {
    return [this] { return now; };
  }
};

}  // namespace korval::testkit
