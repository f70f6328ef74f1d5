#include "content/rendererswitch.h"

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "content/renderer.h"
#include "content/rendererbackup.h"
#include "content/rendererservice.h"
#include "sync/plan.h"

namespace korval {

namespace {

namespace fs = std::filesystem;

// What the steps of one switch share: the facts taken when it began.
struct SwitchRun {
  RendererSwitchDeps deps;
  std::string choice;
  std::string clientDir;
  fs::path target;
  fs::path backupDir;
  RendererChoice before;
  std::string replaced;  // hash of the DLL that was in place; "" when there was none
};

bool gameRunning(const SwitchRun& run) { return run.deps.gameRunning && run.deps.gameRunning(); }

void storeChoice(Config& cfg, const RendererChoice& c) {
  cfg.update([&](ConfigData& d) {
    d.devRenderer = c.devRenderer;
    d.rendererRollback = c.rollback;
    d.rendererPin = c.pin;
  });
}

// Files the DLL just put in place from a backup in the delivery record (the renderer's own
// entry), so it counts as the launcher's like a downloaded one; "" when none is there now.
void recordRenderer(const SwitchRun& run, const std::string& sha256) {
  DeliveryRecord& record = run.deps.cfg.delivery();
  auto size = sha256.empty() ? Result<int64_t>(fail("none")) : verifyRendererBackup(run.backupDir, sha256);
  if (size) record.add(run.clientDir, std::string(kRendererSource), {std::string(kRendererFile), *size, sha256});
  else record.forget(run.clientDir, std::string(kRendererFile));
  if (auto saved = record.save(); !saved) logf("{}", saved.error().text());
}

// After a failed save the DLL that was in place goes back (or the new one goes, when there was
// none), so the disk matches the configuration that is still in force.
Error undoOnDisk(const SwitchRun& run, Error saveError) {
  if (run.replaced.empty()) {
    std::error_code ec;
    fs::remove(run.target, ec);
    recordRenderer(run, "");
    return saveError;
  }
  auto restored = installRendererBackup(run.backupDir, run.replaced, run.target, false);
  if (restored) {
    recordRenderer(run, run.replaced);
    return saveError;
  }
  return Error::wrap(saveError.text() + "; rollback failed", restored.error());
}

Status finishSwitch(const SwitchRun& run) {
  Config& cfg = run.deps.cfg;
  RendererChoice next = afterRendererSwitch(run.before, run.clientDir, run.choice, run.replaced);
  storeChoice(cfg, next);
  if (auto saved = cfg.save(); !saved) {
    storeChoice(cfg, run.before);
    return fail(undoOnDisk(run, saved.error()));
  }
  if (run.deps.switched) run.deps.switched();
  logf("{}", rendererSelectedNote(next.devRenderer));
  return {};
}

// The variant as a one-file manifest the Downloader fetches and installs.
Result<SyncJob> variantDownload(const SwitchRun& run) {
  const http::Client& client = run.deps.catalogClient ? *run.deps.catalogClient : http::Client::status();
  auto catalog = fetchRenderers(run.deps.cfg, client);
  if (!catalog) return fail(catalog.error());
  auto it = catalog->variants.find(run.choice);
  if (it == catalog->variants.end()) return fail(fmt::format("unknown DEV renderer {}", quote(run.choice)));
  auto m = std::make_shared<Manifest>();
  m->rendererManaged = true;
  m->files.push_back(ManifestFile{.path = std::string(kRendererFile),
                                  .size = it->second.size,
                                  .sha256 = it->second.sha256,
                                  .url = it->second.url});
  SyncJob download;
  download.manifest = std::move(m);
  // A DLL of the same size as the one in place is told apart by its hash; the quick check
  // hashes files below its limit anyway.
  download.deep = it->second.size >= kQuickHashLimit;
  return download;
}

Result<std::vector<SyncJob>> beginSwitch(const std::shared_ptr<SwitchRun>& run) {
  Config& cfg = run->deps.cfg;
  if (!cfg.onDevChannel() || gameRunning(*run)) return fail("renderer switching requires a closed DEV client");
  auto target = cfg.clientPath(kRendererFile);
  if (!target) return fail(target.error());
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return fail(Error::wrap("cannot create " + target->parent_path().string(), Error(ec.message())));
  run->target = *target;
  run->clientDir = cfg.clientDir();
  run->backupDir = rendererBackupDir(cfg);
  run->before = rendererChoiceOf(cfg);
  auto replaced = backupRenderer(run->backupDir, run->target);
  if (!replaced) return fail(replaced.error());
  run->replaced = *replaced;

  if (run->choice == kRendererRollbackChoice) {
    auto record = rollbackFor(run->before, run->clientDir);
    if (!record) return fail(record.error());
    if (auto st = installRendererBackup(run->backupDir, record->sha256, run->target, gameRunning(*run)); !st)
      return fail(st.error());
    recordRenderer(*run, record->sha256);
    if (auto st = finishSwitch(*run); !st) return fail(st.error());
    return std::vector<SyncJob>{};
  }

  auto download = variantDownload(*run);
  if (!download) return fail(download.error());
  SyncJob finish;
  finish.expand = [run]() -> Result<std::vector<SyncJob>> {
    if (auto st = finishSwitch(*run); !st) return fail(st.error());
    return std::vector<SyncJob>{};
  };
  return std::vector<SyncJob>{std::move(*download), std::move(finish)};
}

}  // namespace

SyncJob rendererSwitchLeg(RendererSwitchDeps deps, std::string choice) {
  auto run = std::make_shared<SwitchRun>(SwitchRun{.deps = std::move(deps), .choice = std::move(choice)});
  SyncJob leg;
  leg.phase = std::string(kRendererSwitchPhase);
  leg.expand = [run] { return beginSwitch(run); };
  return leg;
}

}  // namespace korval
