/*
 * Adds up what a plan still has to write, pairs it with the free space of the disk, and words the
 * result.
 */
#include "sync/disk_room.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/disk_space.h"
#include "base/text.h"
#include "privileged/permissions.h"
#include "sync/transfer.h"

namespace korval {

int64_t bytesToWrite(const SyncTarget& target, const Plan& plan) {
  int64_t need = 0;
  // An outdated file counts with its full new size; the old copy it replaces earns no credit.
  for (const auto* list : {&plan.missing, &plan.outdated}) {
    for (const ManifestFile& f : *list) {
      int64_t held = 0;
      if (auto path = target.pathOf(f.path)) held = allocatedSize(partPath(*path));
      // Clamped per file, so an oversized part cannot offset other files: size 100 with 40 held
      // adds 60, with 128 held adds 0 rather than -28.
      need += std::max<int64_t>(0, f.size - held);
    }
  }
  return need;
}

Result<DiskRoom> roomFor(const SyncTarget& target, const Plan& plan) {
  auto free = freeDiskSpace(nearestExistingDir(target.clientDir));
  if (!free) return std::unexpected(free.error());
  return DiskRoom{.need = bytesToWrite(target, plan), .free = *free};
}

std::string roomText(const DiskRoom& room) {
  if (!room.enough())
    return fmt::format("Needs {}, {} free on this disk.", humanBytes(room.need), humanBytes(room.free));
  return fmt::format("The download is {}; {} free on this disk.", humanBytes(room.need),
                     humanBytes(room.free));
}

}  // namespace korval
