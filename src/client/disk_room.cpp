#include "client/disk_room.h"

#include <fmt/format.h>

#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "config/config.h"
#include "sync/config_target.h"

namespace korval {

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
