// Files the player picked in the update panel, installed as one deep leg, in the current
// channel's version or (on the developer channel) in the live version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "sync/downloader.h"

namespace korval {

struct SelectedUpdate {
  SyncJob job;
  std::string from;  // the source's display name: "live" or the channel's ("developer build")
  size_t count = 0;  // paths asked for, not files fetched
};

// Refuses an empty selection ("nothing was selected"). from "live" (any case) on the
// developer channel takes the live manifest; anything else the current channel's. Paths match
// the manifest's without regard to case; paths it does not list are ignored.
Result<SelectedUpdate> selectedUpdate(const Config& cfg, const std::vector<std::string>& paths, std::string_view from);

}  // namespace korval
