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

// The client leg of install, repair and -sync: its plan (the one the leg downloads by) is
// checked against the room on the disk, and the leg fails with roomText before anything is
// fetched when the download cannot fit. A disk that cannot be asked does not stop the
// download (a full disk still stops it cleanly).
SyncJob clientLegWithRoom(bool deep);

}  // namespace korval
