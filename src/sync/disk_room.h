// Whether the disk of the client folder has room for what a sync will download: the bytes the
// plan still has to write (a resumed download's part file already holds some of them) against
// the free space of the folder's disk, asked of its nearest existing folder when the client
// folder is not created yet. Install, repair, -sync and every add-on and pack leg refuse to
// start a download that cannot fit, and the page shows both numbers before the first install.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "sync/plan.h"
#include "sync/target.h"

namespace korval {

struct DiskRoom {
  int64_t need = 0;  // bytes the plan still writes into the client folder
  int64_t free = 0;  // bytes free for this user on the folder's disk
  bool enough() const { return free >= need; }
};

// Each planned file's size less what its part file already occupies on the disk.
int64_t bytesToWrite(const SyncTarget& target, const Plan& plan);

// The room for plan in target's client folder; an error when the disk cannot be asked.
Result<DiskRoom> roomFor(const SyncTarget& target, const Plan& plan);

// "Needs 17.2 GB, 9.8 GB free on this disk." when the room is short; otherwise
// "The download is 17.2 GB; 120.5 GB free on this disk."
std::string roomText(const DiskRoom& room);

}  // namespace korval
