/*
 * Turns content packs into sync jobs and undoes them on removal. A leg carries only a phase and an
 * expand function; when that runs, it fetches the manifest, builds the plan, works out which
 * player files are in the way and moves the agreed ones to the backup folder before handing over a
 * job. Removal goes the other way: delete the pack's files, save the delivery record, then put the
 * player's files back.
 */
#include "content/packsync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "content/packbackup.h"
#include "content/packclaims.h"
#include "content/packfiles.h"

namespace korval {

namespace {

// The pack's claims against the client manifest as published now; when that cannot be read,
// against the delivery record alone.
Result<std::vector<std::string>> claimsOf(const Config& cfg, const PackEntry& entry, const Manifest& pack) {
  auto client = fetchManifest(cfg.clientManifestURL());
  return packClaims(cfg, entry, pack, client ? &*client : nullptr);
}

}  // namespace

std::filesystem::path packBackupDir(const Config& cfg) {
  return cfg.path().parent_path() / kPackBackupFolderName;
}

// The order matters: the player's files are moved only after the manifest, the path rule, the
// claims and the agreement have all passed, so a refusal at any of those steps moves none of them.
Result<SyncJob> packJob(PackSource& source, Config& cfg, bool deep, const PackEntry& entry,
                        const std::set<std::string>& agreed) {
  auto manifest = source.manifestFor(entry);
  if (!manifest) return fail(manifest.error());
  auto plan = packJobPlan(source.url(), entry, *manifest);
  if (!plan) return fail(plan.error());
  auto players = claimsOf(cfg, entry, *manifest);
  if (!players) return fail(players.error());
  // With the default empty set, a single player file in the way fails the job. That is how
  // enabledPackJobs calls it, so such a pack is logged and skipped there instead of replacing the
  // file.
  if (auto refused = notAgreed(*players, agreed); !refused.empty()) return fail(playerFilesNote(entry, refused));
  for (const auto& path : *players)
    if (auto kept = keepPlayerFile(packBackupDir(cfg), cfg.clientDir(), entry.id, path); !kept)
      return fail(kept.error());
  SyncJob job;
  job.source = std::move(plan->source);
  job.deep = deep;
  job.keep = std::move(plan->keep);
  // Moved only now, because the plan and the claims above read the manifest by reference.
  job.manifest = std::make_shared<const Manifest>(std::move(*manifest));
  job.deliveredBy = [source = deliveredByPack(entry.id)](const ManifestFile&) { return source; };
  return job;
}

Result<std::vector<std::string>> packPlayerFiles(PackSource& source, const Config& cfg, const PackEntry& entry) {
  auto manifest = source.manifestFor(entry);
  if (!manifest || !validatePackManifest(*manifest)) return std::vector<std::string>{};
  return claimsOf(cfg, entry, *manifest);
}

SyncJob packLeg(std::shared_ptr<PackSource> source, Config& cfg, bool deep, PackEntry entry,
                std::set<std::string> agreed) {
  SyncJob leg;
  leg.phase = packPhase(entry);
  // The leg runs later, so it owns the source, entry and agreed paths, but it holds cfg by
  // reference: the configuration must outlive the leg. The source must not be null, as it is
  // dereferenced when the leg expands.
  leg.expand = [source = std::move(source), &cfg, deep, entry = std::move(entry),
                agreed = std::move(agreed)]() -> Result<std::vector<SyncJob>> {
    auto job = packJob(*source, cfg, deep, entry, agreed);
    if (!job) return fail(job.error());
    return std::vector<SyncJob>{std::move(*job)};
  };
  return leg;
}

std::vector<SyncJob> enabledPackJobs(PackSource* source, Config& cfg, bool deep) {
  std::vector<SyncJob> jobs;
  // Returns before any network use when there is no source or no pack is enabled; enabledPacksLeg
  // relies on this for a null source.
  if (!source || !cfg.anyPackEnabled()) return jobs;
  auto index = source->get();
  if (!index) {
    logf("{}", packIndexFailedNote(index.error()));
    return jobs;
  }
  PackSelection selection = selectEnabledPacks(*index, cfg.enabledPackIds());
  for (const auto& entry : selection.packs) {
    auto job = packJob(*source, cfg, deep, entry);
    if (!job) {
      logf("{}", packSkippedNote(entry.id, job.error()));
      continue;
    }
    jobs.push_back(std::move(*job));
  }
  for (const auto& id : selection.gone) logf("{}", packGoneNote(id));
  return jobs;
}

SyncJob enabledPacksLeg(std::shared_ptr<PackSource> source, Config& cfg, bool deep) {
  SyncJob leg;
  leg.phase = "Checking content packs";
  leg.expand = [source = std::move(source), &cfg, deep]() -> Result<std::vector<SyncJob>> {
    return enabledPackJobs(source.get(), cfg, deep);
  };
  return leg;
}

Result<PackRemoval> removePack(Config& cfg, const PackEntry& entry) {
  PackRemoval out;
  const std::string dir = cfg.clientDir();
  auto deleted = deletePackFiles(cfg.delivery(), dir, entry.id);
  // The record is saved before either status is looked at, so whatever a failed deletion had
  // already changed in it is still written.
  Status saved = cfg.delivery().save();
  if (!deleted) return fail(deleted.error());
  if (!saved) return fail(saved.error());
  out.freed = deleted->freed;
  out.kept = std::move(deleted->kept);
  // Runs after the deletion because the pack's files occupy these places until then; files whose
  // place is still taken are reported as waiting.
  Restored back = restorePlayerFiles(packBackupDir(cfg), dir, entry.id);
  out.restored = std::move(back.restored);
  if (!out.kept.empty())
    logf("  left {} in place — changed since the pack put it there, so it is yours now", fmt::join(out.kept, ", "));
  if (!out.restored.empty()) logf("  put your own {} back from the backup folder", fmt::join(out.restored, ", "));
  if (!back.waiting.empty())
    logf("  your own {} stay in {} — something else is in their place now", fmt::join(back.waiting, ", "),
         (packBackupDir(cfg) / entry.id).string());
  return out;
}

}  // namespace korval
