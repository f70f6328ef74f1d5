// What ticking, unticking and every install, repair or channel switch do with content packs,
// as Downloader legs and a removal. A pack's manifest is fetched only when its leg runs, so a
// queued tick or the install's last leg sees the pack as published then, not when it was
// asked for. One bad pack never stops the others: it is logged and left out.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "config/config.h"
#include "content/packs.h"
#include "content/packsource.h"
#include "sync/downloader.h"

namespace korval {

// The sync of one pack: its manifest, restricted to the pack's own (allowed) paths. Fails when
// the manifest cannot be fetched or names a path outside the pack path rule.
Result<SyncJob> packJob(PackSource& source, bool deep, const PackEntry& entry);

// A deferred leg for one pack: phase "Checking <name>", expanding to packJob when it runs.
SyncJob packLeg(std::shared_ptr<PackSource> source, bool deep, PackEntry entry);

// The jobs of every enabled pack the index lists, in index order; failures are logged (the
// index could not be read, one pack failed, an enabled pack is no longer listed).
std::vector<SyncJob> enabledPackJobs(PackSource* source, const Config& cfg, bool deep);

// The last leg of install (deep false), repair and the channel switch (deep true): phase
// "Checking content packs", expanding to enabledPackJobs; it never fails.
SyncJob enabledPacksLeg(std::shared_ptr<PackSource> source, const Config& cfg, bool deep);

// Deletes the files the pack's manifest lists from the client folder and returns what the
// manifest lists as their size (also for files that were already gone).
Result<int64_t> removePack(const PackSource& source, const Config& cfg, const PackEntry& entry);

}  // namespace korval
