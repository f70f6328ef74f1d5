// One launcher per player. An interactive run holds "launcher.lock" in the state folder for
// its whole life, with its process id and page port inside, so a second start finds it and
// shows its page instead of starting another server over the same settings and client.
//
// Syncing a client folder is claimed with "sync-<key>.lock" in the state folder, keyed by the
// folder: -sync holds it for its run, and an interactive run while it installs or repairs
// that folder, so two launchers never write into one client at once. Both are advisory locks
// that the system drops with a dead process: a lock file left by a crash is simply taken over.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/file_lock.h"
#include "config/config.h"

namespace korval {

// What a lock file tells about its holder.
struct LockHolder {
  long long pid = 0;
  int port = 0;              // the page's port; 0 for a sync
  bool handingOver = false;  // ending for a new build of the launcher, which is starting
};

struct InteractiveClaim {
  std::unique_ptr<FileLock> lock;    // this run holds the lock
  std::optional<LockHolder> running;  // or another interactive run does
  int handedPort = 0;  // the page port of the run that handed over to this one, if any
};
// Takes the interactive lock, or finds the run that holds it (waiting a few seconds for a run
// that is still starting to record its port, and up to half a minute for a run that hands
// over to a new build: that is this start). An error when the lock file cannot be used.
Result<InteractiveClaim> claimInteractiveRun(const std::filesystem::path& stateDir);
// Records this run's page port in its lock file, and whether it is handing over.
Status recordInteractiveRun(FileLock& lock, int port, bool handingOver = false);

// Takes the sync lock of the configuration's client folder; refused with "another launcher
// (pid N) is updating <folder> — wait for it to finish" while another process holds it. When
// the lock file cannot be used at all, says so in the log and returns no lock.
Result<std::unique_ptr<FileLock>> claimClientFolder(const Config& cfg);

// The interactive run's claim on its client folder while the Downloader syncs it.
class FolderClaim {
 public:
  FolderClaim(Config& cfg, std::function<bool()> syncRunning)
      : cfg_(cfg), syncRunning_(std::move(syncRunning)) {}
  // Runs start holding the folder's sync lock; the lock stays while the sync runs. Refused
  // while a -sync of the folder runs.
  Status startHolding(const std::function<Status()>& start);
  // Lets the lock go once no sync runs (called after each sync).
  void releaseIfIdle();

 private:
  Config& cfg_;
  std::function<bool()> syncRunning_;
  std::mutex mu_;
  std::unique_ptr<FileLock> lock_;  // under mu_
};

}  // namespace korval
