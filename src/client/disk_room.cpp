#include "client/disk_room.h"

#include <fmt/format.h>

#include <memory>

#include "base/disk_space.h"
#include "base/log.h"
#include "base/text.h"
#include "config/config.h"
#include "privileged/permissions.h"
#include "sync/config_target.h"
#include "sync/transfer.h"

namespace korval {

int64_t bytesToWrite(const SyncTarget& target, const Plan& plan) {
  int64_t need = 0;
  for (const auto* list : {&plan.missing, &plan.outdated}) {
    for (const ManifestFile& f : *list) {
      int64_t held = 0;
      if (auto path = target.pathOf(f.path)) held = allocatedSize(partPath(*path));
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

SyncJob clientLegWithRoom(Config& cfg, bool deep) {
  SyncJob check;
  check.deep = deep;  // the chain is named after its first job: "repair" or "update"
  check.expand = [&cfg, deep]() -> Result<std::vector<SyncJob>> {
    SyncTarget target = syncTargetOf(cfg);
    auto manifest = fetchManifest(target.clientManifestUrl);
    if (!manifest) return std::unexpected(manifest.error());
    auto plan = buildPlan(target, *manifest, false);
    if (!plan) return std::unexpected(plan.error());
    if (auto room = roomFor(target, *plan); !room)
      logf("note: {} — the download starts without that check", room.error().text());
    else if (!room->enough())
      return fail(roomText(*room));
    SyncJob client;
    client.deep = deep;
    client.clientLeg = true;
    client.manifest = std::make_shared<const Manifest>(std::move(*manifest));
    return std::vector<SyncJob>{std::move(client)};
  };
  return check;
}

}  // namespace korval
