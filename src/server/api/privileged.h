// The privileged area: POST /api/cache/clear, the sweep of the client's realm-record cache.
#pragma once

#include <memory>

#include "config/config.h"
#include "privileged/elevation_grant.h"
#include "server/module.h"

namespace korval {

// grant records the permit for one retry with administrator rights after a refused sweep,
// where the platform has an administrator prompt.
std::unique_ptr<Module> makePrivilegedApi(Config& cfg, ElevationGrant& grant);

}  // namespace korval
