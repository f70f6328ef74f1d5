// The channel area: POST /api/channel/seed (copying the other install into the current
// channel's empty folder) and the state's can_seed and seed_from.
#pragma once

#include <memory>

#include "channel/seeding.h"
#include "config/config.h"
#include "server/module.h"
#include "sync/downloader.h"

namespace korval {

std::unique_ptr<Module> makeChannelApi(Config& cfg, Downloader& dl, SeedDeps deps = {});

}  // namespace korval
