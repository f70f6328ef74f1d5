// The one engine that brings the client folder in line with published manifests. Every sync
// (install, update, repair, add-ons, packs, channel switch, selected files, headless -sync) is
// a chain of SyncJobs handed to the one Downloader of the process: at most one chain runs at a
// time, other features queue jobs behind it, and its Progress is what the page draws.
//
// Locks: mu guards the progress record alone; queueMu guards the queue and every change of
// `running` from true to false, and is taken before mu. `running` and `cancel` are atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "sync/eta.h"
#include "sync/fetchcontext.h"
#include "sync/manifest.h"
#include "sync/plan.h"
#include "sync/progress.h"
#include "sync/rate_limiter.h"
#include "sync/target.h"

namespace korval {

// One leg of a chain.
struct SyncJob {
  std::string source;  // manifest URL; "" = the client manifest of the configured channel
  bool deep = false;   // hash every file; as the first job it also makes the chain a "repair"
  KeepFilter keep;     // restricts the leg to the files it accepts
  std::shared_ptr<const korval::Manifest> manifest;  // already fetched: source is not fetched
  // A deferred leg: when the chain reaches it, the jobs it returns run in its place. A job
  // with expand uses only expand and phase.
  std::function<Result<std::vector<SyncJob>>()> expand;
  std::string phase;  // shown when the chain starts with this job or reaches this expand job
  // What the chain is called in the log and the desktop notice when this job starts it
  // ("install", "add-on update"); empty: "repair" when deep, else "update".
  std::string label;
  // The client leg of install, repair and -sync: on the developer channel its manifest gets
  // the renderer substitution.
  bool clientLeg = false;
  // A copy from the other install instead of a download (uses only copy and phase). It
  // reports through update() and stops at cancelRequested(); as the first job it makes the
  // chain a "copy", and jobs queued behind a successful copy start as a chain of their own.
  std::function<Status()> copy;
  // Set on add-on and pack legs: the delivery record's source of each file. Such a leg replaces
  // only files the record lists under that source with their bytes unchanged; any other file
  // in its way is the player's, and the leg stops before downloading anything. Unset: the
  // client manifest's leg, which may replace whatever stands under its paths.
  DeliverySource deliveredBy;
  // Files the realm requires (required add-ons): like the client manifest's, they replace
  // whatever stands under their paths.
  KeepFilter required;
  // Refuse the leg's download when it cannot fit on the disk (install, repair, -sync); add-on
  // and pack legs (deliveredBy set) always check. A disk that cannot be asked is logged and
  // does not stop the download (a full disk still stops it cleanly).
  bool checkRoom = false;
};

// How a chain ended, handed to the after-sync action.
struct ChainEnd {
  std::string kind;  // the chain's label: "install", "update", "repair", "copy", "add-on update"…
  std::chrono::steady_clock::duration took{};
  Status result;  // Error::cancelled() when it was cancelled
};

// The target of each chain, asked for when the chain starts.
using TargetSource = std::function<SyncTarget()>;

class Downloader {
 public:
  explicit Downloader(TargetSource target,
                      const http::Client& client = http::Client::download());
  ~Downloader();  // cancels a running chain and waits for it
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Starts a chain in the background; false when jobs is empty or a chain is running.
  bool runChain(std::vector<SyncJob> jobs);
  // Appends jobs behind the running chain; false (nothing queued) when none runs.
  bool enqueue(std::vector<SyncJob> jobs);
  // A copy of the progress record, with the time remaining and the speed limit as of now.
  Progress snapshot() const;
  // Asks the running chain to stop at its next check. Has no effect on a later chain.
  void cancel();
  // The player gave up on a chain that already stopped with an error (a retry was waiting for
  // the server): it ends as cancelled, its figures and the files it left missing kept.
  void cancelStopped();

  bool running() const { return running_.load(); }
  // Waits until no chain runs, at most for the given time; true when none runs.
  bool waitIdle(std::chrono::milliseconds limit);
  bool cancelRequested() const { return cancel_.load(); }

  // Applies one change to the progress record under its lock.
  void update(const std::function<void(Progress&)>& change);

  // Started in the background after every chain (the client re-check, the notice of a long
  // run's end).
  void setAfterSync(std::function<void(const ChainEnd&)> action);
  // The developer renderer's operations; unset members keep the plain behaviour.
  void setRendererHooks(RendererHooks hooks);
  // Transfer and retry timings (tests shorten them); set while idle.
  void setTiming(SyncTiming timing);
  // The download speed limit of every transfer together, in bytes per second (0: none). A
  // running chain is held to a new limit at once.
  void setSpeedLimit(int64_t bytesPerSecond) { limiter_.setLimit(bytesPerSecond); }
  int64_t speedLimit() const { return limiter_.limit(); }

 private:
  void chainTask(std::vector<SyncJob> jobs, std::string label);
  // A fresh start of the run's counters and progress record, showing phase.
  void restartChain(const std::string& phase);
  Status runAll(const std::vector<SyncJob>& jobs);
  Status run(const SyncJob& leg);
  Status download(const korval::Manifest& m, const std::vector<ManifestFile>& files, LocalCopies* local,
                  const DeliverySource& deliveredBy);
  // Refuses an add-on or pack leg that would replace a file the launcher cannot show it
  // delivered, or whose download does not fit on the disk.
  Status mayDownload(const SyncJob& leg, const Plan& plan);
  // Files the plan hashed and found with exactly the published bytes are the realm's: the
  // record files them under the leg's source when it has no entry for them yet (an install
  // from before the record, a copy the launcher made), so later updates and removals may touch
  // them.
  void adoptMatching(const SyncJob& leg, const korval::Manifest& m, const Plan& plan);
  void startMeter(std::chrono::steady_clock::time_point start);
  void count(int64_t received, int64_t resumed);
  void stopMeter();
  Result<std::shared_ptr<const korval::Manifest>> legManifest(const SyncJob& leg);
  void spawn(std::function<void()> task);
  FetchContext fetchContext();

  TargetSource targetSource_;
  const http::Client& client_;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};

  RateLimiter limiter_;

  mutable std::mutex mu_;
  Progress prog_;
  // The meter of the leg's download, under mu: bytes received and bytes found in place, and
  // the recent rate of the received ones; estimating while a download runs.
  int64_t received_ = 0;
  int64_t resumed_ = 0;
  std::chrono::steady_clock::time_point meterStart_;
  RateEstimator estimator_{std::chrono::steady_clock::time_point{}};
  bool estimating_ = false;

  mutable std::mutex queueMu_;
  std::condition_variable idle_;  // signalled (under queueMu) when a chain ends
  std::vector<SyncJob> queued_;
  std::function<void(const ChainEnd&)> afterSync_;

  // Written by runChain before the chain task starts, then by the chain task alone.
  RendererHooks renderer_;
  SyncTiming timing_;
  SyncTarget target_;
  int64_t runFiles_ = 0;
  int64_t runBytes_ = 0;
  std::chrono::steady_clock::time_point chainStart_;

  // The chain tasks and after-sync actions started so far; finished ones are joined when the
  // next one starts, the rest when the Downloader goes.
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace korval
