// What a sync works on, apart from the configuration it came from: the client folder, the
// channel, the connection limits and where optional files already delivered are recorded.
// The Downloader asks for a fresh target at the start of every chain, so a folder or channel
// changed in the settings counts from the next chain on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/connection_limits.h"
#include "config/delivery_record.h"

namespace korval {

// Optional files (delivered once, then left to the player) already put into place.
struct DeliveredRecord {
  std::function<bool(const std::string& path)> contains;
  std::function<void(const std::string& path)> add;
  std::function<Status()> save;  // makes the additions persistent
};

// The other channel's install, where the two builds keep folders of their own: a client leg
// copies the files of it that it needs instead of downloading them.
struct OtherInstall {
  std::string dir;          // "" when the two builds share one folder
  std::string manifestUrl;  // its client manifest
  std::string name;         // "live" or "developer", as the log names its folder
};

struct SyncTarget {
  std::string clientDir;          // "" when no folder is configured
  bool devChannel = false;        // the developer build (renderer substitution applies)
  std::string clientManifestUrl;  // the client manifest of the channel
  ConnectionLimits limits;
  DeliveredRecord delivered;      // unset members: nothing recorded
  // What the launcher put into the client folder, by source; none: nothing is recorded, and no
  // file the leg finds in its way counts as the launcher's.
  DeliveryRecord* record = nullptr;
  OtherInstall other;

  // A manifest path joined onto the client folder, refusing escaping paths.
  Result<std::filesystem::path> pathOf(std::string_view rel) const;
};

}  // namespace korval
