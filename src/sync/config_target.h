// The sync target of the configured client: folder, channel, limits and the record of
// delivered optional files, read from the configuration at the start of each chain.
#pragma once

#include "config/config.h"
#include "sync/downloader.h"
#include "sync/target.h"

namespace korval {

SyncTarget syncTargetOf(Config& cfg);
// syncTargetOf(cfg) each time it is called; cfg must outlive the source.
TargetSource targetSourceOf(Config& cfg);

}  // namespace korval
