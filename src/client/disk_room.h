// Install, repair and -sync check the room on the disk before the client leg starts, so a
// download that cannot fit is refused before anything else is fetched.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "sync/disk_room.h"
#include "sync/downloader.h"
#include "sync/manifest.h"
#include "sync/plan.h"
#include "sync/target.h"

namespace korval {

class Config;

// The client leg of install, repair and -sync behind a check of the room: when the chain
// reaches it, it fetches the client manifest once, plans quickly and fails with roomText when
// the download cannot fit; otherwise the client leg runs with that manifest. A disk that
// cannot be asked does not stop the download (a full disk still stops it cleanly).
SyncJob clientLegWithRoom(Config& cfg, bool deep);

}  // namespace korval
