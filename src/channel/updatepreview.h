// The developer channel's file-by-file preview: what differs between the disk and the current
// channel's build, set against the live build, so the player can pick files and the version
// (developer or live) to install them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sync/manifest.h"
#include "sync/target.h"

namespace korval {

struct PlanRow {
  bool rendererManaged = false;  // the renderer entry the renderer choice manages: no live columns
  std::string path;
  int64_t size = 0;
  std::string reason;  // why it is planned; "" when up to date
  bool missing = false;
  bool hasLive = false;
  int64_t liveSize = 0;
  bool liveSame = false;  // same sha256 text, byte for byte
  bool onLive = false;    // the disk holds the live version
  bool differs = false;   // needs an update in the current channel
};
// Keys in the page's order; renderer_managed only when set.
void to_json(ordered_json& j, const PlanRow& row);

// The list order: planned before up to date; within each, files whose live version differs,
// then files the live build lacks, then files the same in both.
int planRank(const PlanRow& row);

struct UpdatePreview {
  std::string version;
  std::vector<PlanRow> files;  // by rank, then path
  int64_t total = 0;           // published size of every planned file
  int outdated = 0;            // rows that differ
  int swappable = 0;           // rows with a live entry that is not the same
};

// A quick plan of current against the disk, every row compared with live (none on the live
// channel, or when the live manifest could not be read).
Result<UpdatePreview> previewUpdate(const SyncTarget& target, const Manifest& current,
                                    const std::optional<Manifest>& live);

}  // namespace korval
