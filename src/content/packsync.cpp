#include "content/packsync.h"

#include "base/log.h"
#include "content/packfiles.h"

namespace korval {

Result<SyncJob> packJob(PackSource& source, bool deep, const PackEntry& entry) {
  auto manifest = source.manifestFor(entry);
  if (!manifest) return fail(manifest.error());
  auto plan = packJobPlan(source.url(), entry, *manifest);
  if (!plan) return fail(plan.error());
  SyncJob job;
  job.source = std::move(plan->source);
  job.deep = deep;
  job.keep = std::move(plan->keep);
  job.manifest = std::make_shared<const Manifest>(std::move(*manifest));
  return job;
}

SyncJob packLeg(std::shared_ptr<PackSource> source, bool deep, PackEntry entry) {
  SyncJob leg;
  leg.phase = packPhase(entry);
  leg.expand = [source = std::move(source), deep, entry = std::move(entry)]() -> Result<std::vector<SyncJob>> {
    auto job = packJob(*source, deep, entry);
    if (!job) return fail(job.error());
    return std::vector<SyncJob>{std::move(*job)};
  };
  return leg;
}

std::vector<SyncJob> enabledPackJobs(PackSource* source, const Config& cfg, bool deep) {
  std::vector<SyncJob> jobs;
  if (!source || !cfg.anyPackEnabled()) return jobs;
  auto index = source->get();
  if (!index) {
    logf("{}", packIndexFailedNote(index.error()));
    return jobs;
  }
  PackSelection selection = selectEnabledPacks(*index, cfg.enabledPackIds());
  for (const auto& entry : selection.packs) {
    auto job = packJob(*source, deep, entry);
    if (!job) {
      logf("{}", packSkippedNote(entry.id, job.error()));
      continue;
    }
    jobs.push_back(std::move(*job));
  }
  for (const auto& id : selection.gone) logf("{}", packGoneNote(id));
  return jobs;
}

SyncJob enabledPacksLeg(std::shared_ptr<PackSource> source, const Config& cfg, bool deep) {
  SyncJob leg;
  leg.phase = "Checking content packs";
  leg.expand = [source = std::move(source), &cfg, deep]() -> Result<std::vector<SyncJob>> {
    return enabledPackJobs(source.get(), cfg, deep);
  };
  return leg;
}

Result<int64_t> removePack(const PackSource& source, const Config& cfg, const PackEntry& entry) {
  auto manifest = source.manifestFor(entry);
  if (!manifest) return fail(manifest.error());
  if (auto deleted = deletePackFiles(cfg.clientDir(), *manifest); !deleted) return fail(deleted.error());
  return packBytes(*manifest);
}

}  // namespace korval
