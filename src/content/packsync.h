// What ticking, unticking and every install, repair or channel switch do with content packs,
// as Downloader legs and a removal. A pack's manifest is fetched only when its leg runs, so a
// queued tick or the install's last leg sees the pack as published then, not when it was
// asked for. One bad pack never stops the others: it is logged and left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "content/packs.h"
#include "content/packsource.h"
#include "sync/downloader.h"

namespace korval {

// Where the player's files a pack replaced are kept: "pack-backups" beside launcher.json.
std::filesystem::path packBackupDir(const Config& cfg);

// The sync of one pack: its manifest, restricted to the pack's own (allowed) paths, its files
// filed in the delivery record under the pack. Fails when the manifest cannot be fetched,
// names a path outside the pack path rule or one another source delivers, or would replace a
// player's file that is not in agreed; the player's files in agreed are moved to the backup
// folder first.
Result<SyncJob> packJob(PackSource& source, Config& cfg, bool deep, const PackEntry& entry,
                        const std::set<std::string>& agreed = {});

// What ticking asks of the player before the leg starts: the player's files the pack would
// replace (none when its manifest cannot be read now: the leg then says why), or an error
// naming a path another source delivers.
Result<std::vector<std::string>> packPlayerFiles(PackSource& source, const Config& cfg, const PackEntry& entry);

// A deferred leg for one pack: phase "Checking <name>", expanding to packJob when it runs.
SyncJob packLeg(std::shared_ptr<PackSource> source, Config& cfg, bool deep, PackEntry entry,
                std::set<std::string> agreed = {});

// The jobs of every enabled pack the index lists, in index order; failures are logged (the
// index could not be read, one pack failed, an enabled pack is no longer listed).
std::vector<SyncJob> enabledPackJobs(PackSource* source, Config& cfg, bool deep);

// The last leg of install (deep false), repair and the channel switch (deep true): phase
// "Checking content packs", expanding to enabledPackJobs; it never fails.
SyncJob enabledPacksLeg(std::shared_ptr<PackSource> source, Config& cfg, bool deep);

struct PackRemoval {
  int64_t freed = 0;                  // the recorded sizes of the files deleted
  std::vector<std::string> kept;      // the pack's files the player changed: left in place
  std::vector<std::string> restored;  // the player's own files put back from the backup folder
};

// Deletes the files the delivery record says the pack delivered (unchanged ones only), puts
// the player's files it had replaced back, and saves the record.
Result<PackRemoval> removePack(Config& cfg, const PackEntry& entry);

}  // namespace korval
