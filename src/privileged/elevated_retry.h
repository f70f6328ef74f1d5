// The refused cache sweep and its one retry with administrator rights, without the HTTP
// around them: what the cache endpoint answers and when it records a permit, and what the
// retry endpoint does once its request has been read.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "privileged/elevate.h"
#include "privileged/elevation_grant.h"
#include "privileged/permissions.h"

namespace korval {

// Whether the page may offer the retry after a normal sweep: some files were refused for
// permission (files in use never: no rights make the game let go of them) and the client
// folder is one the launcher would sweep. Records the permit when so.
bool offerElevatedRetry(const CacheSweep& sweep, std::string_view clientDir, ElevationGrant& grant);

// The cache endpoint's answer: the sweep's five fields, then "elevatable" (left out when
// false) and "op" ("clearcache").
json cacheSweepReply(const CacheSweep& sweep, bool elevatable);

// The launcher side of one elevation; elevateAndRun in the launcher, replaced in tests.
using ElevationRunner =
    std::function<ElevationOutcome(std::string_view op, const std::filesystem::path& stateDir)>;

struct ElevationRequest {
  std::string op;
  bool syncRunning = false;  // the Downloader is running
  std::string clientDir;     // the configured client folder now
  std::filesystem::path stateDir;
};

// The retry endpoint after its body was read: refuses during a sync (keeping the permit),
// spends the permit, re-checks the client folder, then runs the elevation and logs it.
ElevationOutcome retryElevated(const ElevationRequest& request, ElevationGrant& grant,
                               const ElevationRunner& runner);

}  // namespace korval
