// The privileged area: POST /api/cache/clear, the sweep of the client's realm-record cache, and
// POST /api/elevate, its one retry with administrator rights.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "privileged/elevated_retry.h"
#include "privileged/elevation_grant.h"
#include "server/module.h"

namespace korval {

struct PrivilegedDeps {
  // grant records the permit for one retry after a refused sweep, where the platform has an
  // administrator prompt.
  ElevationGrant& grant;
  std::function<bool()> syncRunning;
  // The launcher side of an elevation; elevateAndRun unless a test replaces it.
  ElevationRunner elevate = [](std::string_view op, const std::filesystem::path& stateDir) {
    return elevateAndRun(op, stateDir);
  };
};

std::unique_ptr<Module> makePrivilegedApi(Config& cfg, PrivilegedDeps deps);

}  // namespace korval
