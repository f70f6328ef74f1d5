#include "sync/downloader.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <cerrno>
#include <optional>

#include "base/log.h"
#include "base/thread_priority.h"
#include "base/text.h"
#include "sync/connbudget.h"
#include "sync/delivered_files.h"
#include "sync/disk_room.h"
#include "sync/localcopies.h"
#include "sync/part_bytes.h"
#include "sync/transfer.h"

namespace korval {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kListedFiles = 8;  // planned files named one per line in the log

std::string durationSince(Clock::time_point t) {
  return humanDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t));
}

// How the log names a chain: after its first job.
std::string chainLabel(const SyncJob& first) {
  if (first.copy) return "copy";
  if (!first.label.empty()) return first.label;
  return first.deep ? "repair" : "update";
}

// What a chain of that label did to the files it fetched: an install puts them there for the
// first time, every other run replaces what was missing or different.
std::string_view fetchedVerb(std::string_view label) {
  return label.ends_with("install") ? "installed" : "replaced";
}

std::string chainStartPhase(const SyncJob& first) {
  if (!first.phase.empty()) return first.phase;
  if (!first.source.empty()) return "Checking add-ons";
  return "Checking for updates";
}

// The first error of a leg's download; setting it also stops the other workers.
class LegFailure {
 public:
  explicit LegFailure(std::atomic<bool>& cancel) : cancel_(cancel) {}
  void set(Error err) {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = std::move(err);
    cancel_ = true;
  }
  std::optional<Error> get() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  std::atomic<bool>& cancel_;
  std::mutex mu_;
  std::optional<Error> err_;
};

}  // namespace

Downloader::Downloader(TargetSource target, const http::Client& client)
    : targetSource_(std::move(target)), client_(client) {}

Downloader::~Downloader() {
  cancel_ = true;
  // A chain that ends now still starts its after-sync action, so look again after joining.
  for (;;) {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(tasksMu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (auto& t : tasks) t.thread.join();
  }
}

void Downloader::spawn(std::function<void()> task) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(tasksMu_);
  std::erase_if(tasks_, [](Task& t) {
    if (!t.finished->load()) return false;
    t.thread.join();
    return true;
  });
  tasks_.push_back({std::thread([task = std::move(task), finished] {
                      task();
                      *finished = true;
                    }),
                    finished});
}

void Downloader::update(const std::function<void(Progress&)>& change) {
  std::lock_guard lock(mu_);
  change(prog_);
}

Progress Downloader::snapshot() const {
  auto now = Clock::now();
  std::lock_guard lock(mu_);
  Progress p = prog_;
  p.limitBps = limiter_.limit();
  if (estimating_)
    if (auto left = estimator_.remaining(p.bytesTotal - p.bytesDone, now)) {
      p.etaSeconds = std::chrono::duration<double>(*left).count();
      p.eta = remainingText(*left);
    }
  return p;
}

void Downloader::startMeter(Clock::time_point start) {
  std::lock_guard lock(mu_);
  received_ = 0;
  resumed_ = 0;
  meterStart_ = start;
  estimator_ = RateEstimator(start);
  estimating_ = true;
}

// Under one lock with the record, so that the bytes shown never run backwards between two
// counts that crossed.
void Downloader::count(int64_t received, int64_t resumed) {
  auto now = Clock::now();
  std::lock_guard lock(mu_);
  received_ += received;
  resumed_ += resumed;
  estimator_.sample(received_, now);
  int64_t done = received_ + resumed_;
  prog_.bytesDone = done;
  // The speed is of what came over the network; bytes found in place took no time.
  double secs = std::chrono::duration<double>(now - meterStart_).count();
  if (secs > 0) prog_.speedBps = double(received_) / secs;
  if (prog_.bytesTotal > 0) prog_.currentPct = std::clamp(double(done) / double(prog_.bytesTotal) * 100, 0.0, 100.0);
}

void Downloader::stopMeter() {
  std::lock_guard lock(mu_);
  estimating_ = false;
  prog_.activeFiles.clear();
}

void Downloader::cancel() { cancel_ = true; }

void Downloader::cancelStopped() {
  // A chain that started since has its record active and is left alone.
  update([](Progress& p) {
    if (p.active || p.err.empty()) return;
    p.err.clear();
    p.phase = "Cancelled";
    p.speedBps = 0;
  });
}

bool Downloader::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(queueMu_);
  return idle_.wait_for(lock, limit, [&] { return !running_.load(); });
}

void Downloader::setAfterSync(std::function<void(const ChainEnd&)> action) {
  std::lock_guard lock(queueMu_);
  afterSync_ = std::move(action);
}

void Downloader::setRendererHooks(RendererHooks hooks) {
  std::lock_guard lock(queueMu_);
  renderer_ = std::move(hooks);
}

void Downloader::setTiming(SyncTiming timing) {
  std::lock_guard lock(queueMu_);
  timing_ = timing;
}

FetchContext Downloader::fetchContext() {
  std::lock_guard lock(queueMu_);
  FetchContext ctx{target_, client_, cancel_, timing_, renderer_};
  ctx.limiter = &limiter_;
  return ctx;
}

bool Downloader::runChain(std::vector<SyncJob> jobs) {
  if (jobs.empty()) return false;
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) return false;

  target_ = targetSource_();
  restartChain(chainStartPhase(jobs.front()));
  std::string label = chainLabel(jobs.front());
  spawn([this, jobs = std::move(jobs), label]() mutable { chainTask(std::move(jobs), label); });
  return true;
}

bool Downloader::enqueue(std::vector<SyncJob> jobs) {
  if (jobs.empty()) return false;
  std::lock_guard lock(queueMu_);
  if (!running_) return false;
  for (auto& j : jobs) queued_.push_back(std::move(j));
  return true;
}

void Downloader::chainTask(std::vector<SyncJob> jobs, std::string label) {
  lowerThreadPriority();  // the page's requests go first while this keeps the cores busy
  for (;;) {
    Status st = runAll(jobs);
    const bool copied = st && label == "copy";
    if (copied) {
      logf("copied the client in {} — now syncing what differs", durationSince(chainStart_));
      update([](Progress& p) {
        p.active = false;
        p.done = true;
        p.phase = "Copied";
      });
    }
    std::unique_lock queue(queueMu_);
    if (st && !queued_.empty()) {
      jobs = std::move(queued_);
      queued_.clear();
      queue.unlock();
      if (copied) {
        // The downloads queued behind a copy are a chain of their own, without an idle moment.
        label = chainLabel(jobs.front());
        restartChain(chainStartPhase(jobs.front()));
      }
      logf("starting the download that was queued behind this one");
      continue;
    }

    // Closing: everything below happens before `running` is cleared, under one hold of
    // queueMu, so a job is either taken by this chain or refused by Enqueue, and the next
    // chain never sees this one's closing writes.
    std::string took = durationSince(chainStart_);
    if (copied) {
      // Said above.
    } else if (st) {
      if (runFiles_ == 0)
        logf("{} finished in {} — nothing needed replacing, every file matches the realm", label, took);
      else
        logf("{} finished in {} — {} {} ({})", label, took, fetchedVerb(label), countOf(runFiles_, "file"),
             humanBytes(runBytes_));
      update([](Progress& p) {
        p.active = false;
        p.done = true;
        p.phase = "Ready to play";
      });
    } else {
      if (size_t dropped = queued_.size(); dropped > 0) {
        queued_.clear();
        logf("  {} still queued {} dropped", countOf(int64_t(dropped), "download"),
             dropped == 1 ? "was" : "were");
      }
      const Error& err = st.error();
      update([](Progress& p) {
        if (p.phase == "Downloading") p.filesLeft = std::max<int64_t>(0, p.filesTotal - p.filesDone);
      });
      if (err.isCancelled()) {
        logf("{} cancelled after {}", label, took);
        update([](Progress& p) {
          p.active = false;
          p.phase = "Cancelled";
          p.speedBps = 0;
        });
      } else {
        logf("{} failed after {}: {}", label, took, err.text());
        update([&](Progress& p) {
          p.active = false;
          p.err = err.text();
        });
      }
    }
    running_ = false;
    idle_.notify_all();
    if (afterSync_) spawn([action = afterSync_, end = ChainEnd{label, Clock::now() - chainStart_, st}] { action(end); });
    return;
  }
}

void Downloader::restartChain(const std::string& phase) {
  cancel_ = false;
  runFiles_ = 0;
  runBytes_ = 0;
  chainStart_ = Clock::now();
  update([&](Progress& p) {
    p = Progress{};
    p.active = true;
    p.phase = phase;
  });
}

Status Downloader::runAll(const std::vector<SyncJob>& jobs) {
  for (const auto& job : jobs) {
    if (job.copy) {
      if (auto st = job.copy(); !st) return st;
    } else if (job.expand) {
      if (!job.phase.empty()) update([&](Progress& p) { p.phase = job.phase; });
      auto more = job.expand();
      if (!more) return fail(more.error());
      if (auto st = runAll(*more); !st) return st;
    } else if (auto st = run(job); !st) {
      return st;
    }
    if (cancel_) return fail(Error::cancelled());
  }
  return {};
}

Result<std::shared_ptr<const Manifest>> Downloader::legManifest(const SyncJob& leg) {
  std::shared_ptr<const Manifest> m = leg.manifest;
  if (!m) {
    auto fetched = fetchManifest(leg.source.empty() ? target_.clientManifestUrl : leg.source);
    if (!fetched) return std::unexpected(fetched.error());
    m = std::make_shared<const Manifest>(std::move(*fetched));
  }
  auto substitute = fetchContext().renderer.substitute;
  if (leg.clientLeg && substitute) return substitute(target_, std::move(m));
  return m;
}

Status Downloader::run(const SyncJob& leg) {
  // The record is read while the manifest is fetched: both take a while on a large client.
  std::jthread preload;
  if (target_.record) preload = std::jthread([record = target_.record] { record->preload(); });
  auto manifest = legManifest(leg);
  if (!manifest) return fail(manifest.error());
  if (preload.joinable()) preload.join();
  const Manifest& m = **manifest;

  update([&](Progress& p) { p.phase = leg.deep ? "Repairing — checking every file" : "Verifying files"; });
  // While files are hashed the bytes tell how far the check is; a few large files would hold
  // the count of entries still for minutes.
  auto plan = buildPlan(target_, m, leg.deep, leg.keep, &cancel_, [&](const PlanStatus& s) {
    update([&](Progress& p) {
      p.filesDone = int64_t(s.checked);
      p.filesTotal = int64_t(s.entries);
      p.bytesDone = s.hashed;
      p.bytesTotal = s.toHash;
      if (s.toHash > 0) p.currentPct = double(s.hashed) / double(s.toHash) * 100;
      else if (s.entries > 0) p.currentPct = double(s.checked) / double(s.entries) * 100;
    });
  });
  if (!plan) return fail(plan.error());

  // Files already in place with the published bytes count as delivered, also when nothing
  // is to be replaced (an install made before the record, or copied in).
  adoptMatching(leg, m, *plan);
  if (plan->empty()) {
    if (target_.record)
      if (auto saved = target_.record->save(); !saved) logf("{}", saved.error().text());
    logf("checked {} — everything matches the realm", countOf(int64_t(m.files.size()), "file"));
    update([](Progress& p) {
      p.phase = "Up to date";
      p.filesDone = 0;
      p.filesTotal = 0;
      p.currentPct = 100;
    });
    return {};
  }

  if (auto st = mayDownload(leg, *plan); !st) return st;
  // Moved, not copied: on a large client each list of entries is megabytes.
  std::vector<ManifestFile> work = std::move(plan->missing);
  work.insert(work.end(), std::make_move_iterator(plan->outdated.begin()),
              std::make_move_iterator(plan->outdated.end()));
  plan->outdated = std::vector<ManifestFile>();

  // Largest first: the long transfers start early and the pool ends on small files.
  std::stable_sort(work.begin(), work.end(),
                   [](const ManifestFile& a, const ManifestFile& b) { return a.size > b.size; });
  logf("checked {} files — {} to replace ({})", m.files.size(), countOf(int64_t(work.size()), "file"),
       humanBytes(plan->totalSize));
  for (size_t i = 0; i < work.size() && i < kListedFiles; ++i)
    logf("  {} — {}, {}", work[i].path, humanBytes(work[i].size), plan->reason(work[i].path));
  if (work.size() > kListedFiles)
    logf("  … and {} more", countOf(int64_t(work.size() - kListedFiles), "file"));

  int64_t total = plan->totalSize;
  update([&](Progress& p) {
    p.phase = "Downloading";
    p.filesDone = 0;
    p.filesTotal = int64_t(work.size());
    p.bytesDone = 0;
    p.bytesTotal = total;
    p.currentPct = 0;
  });
  auto started = Clock::now();
  // Owned here: every worker that uses it has ended when download returns.
  std::unique_ptr<LocalCopies> local = leg.clientLeg ? LocalCopies::of(target_, cancel_) : nullptr;
  Status st = download(m, work, local.get(), leg.deliveredBy);
  if (local && local->files() > 0)
    logf("copied {} ({}) from the {} folder instead of downloading them", countOf(local->files(), "file"),
         humanBytes(local->bytes()), local->name());
  if (st) {
    logf("replaced {} ({}) in {}", countOf(int64_t(work.size()), "file"), humanBytes(total),
         durationSince(started));
    runFiles_ += int64_t(work.size());
    runBytes_ += total;
  }
  // The lists, and the manifest unless the job holds it, are done with: their memory is free
  // again before the record's text is made.
  work = std::vector<ManifestFile>();
  *plan = Plan();
  manifest->reset();
  // Optional files put into place are recorded, also after a failure.
  if (target_.delivered.save)
    if (auto saved = target_.delivered.save(); !saved)
      logf("could not record delivered optional files: {}", saved.error().text());
  if (target_.record)
    if (auto saved = target_.record->save(); !saved) logf("{}", saved.error().text());
  return st;
}

void Downloader::adoptMatching(const SyncJob& leg, const Manifest& m, const Plan& plan) {
  if (!target_.record) return;
  std::vector<DeliveredEntry> hashed;
  hashed.reserve(plan.hashedMatches.size());
  for (size_t index : plan.hashedMatches) {
    const ManifestFile& f = m.files[index];
    hashed.push_back({deliverySourceOf(target_, leg.deliveredBy, f), {f.path, f.size, toLower(trimSpace(f.sha256))}});
  }
  target_.record->adopt(target_.clientDir, std::move(hashed));
}

Status Downloader::mayDownload(const SyncJob& leg, const Plan& plan) {
  if (leg.deliveredBy)
    for (const ManifestFile& f : plan.outdated)
      if ((!leg.required || !leg.required(f)) &&
          (!target_.record || !deliveredUnchanged(*target_.record, target_.clientDir, f.path, leg.deliveredBy(f))))
        return fail(fmt::format("{} is in the client folder but the launcher did not put it there (or it was "
                                "changed since) — it was left alone",
                                f.path));
  if (leg.deliveredBy || leg.checkRoom) {
    auto room = roomFor(target_, plan);
    if (!room && leg.checkRoom) logf("note: {} — the download starts without that check", room.error().text());
    if (room && !room->enough()) return fail(roomText(*room));
  }
  return {};
}

Status Downloader::download(const Manifest& m, const std::vector<ManifestFile>& files, LocalCopies* local,
                            const DeliverySource& deliveredBy) {
  const ConnectionLimits& limits = target_.limits;
  size_t workers = std::clamp<size_t>(size_t(limits.workers()), 1, files.size());
  // Every worker holds one connection; large files share what is left of the budget, so
  // several of them at once never exceed it.
  ConnectionBudget budget(limits.total() - limits.workers());
  FetchContext ctx = fetchContext();
  ctx.budget = &budget;
  ctx.local = local;
  ctx.deliveredBy = deliveredBy;

  LegFailure failure(cancel_);
  std::vector<char> placed(files.size(), 0);  // each entry written by the worker that took it
  std::atomic<size_t> next{0};
  std::atomic<int64_t> finished{0};
  startMeter(Clock::now());
  auto onBytes = [&](int64_t n) { count(n, 0); };
  ctx.onResumed = [&](int64_t n) { count(0, n); };
  // What earlier runs left in the parts counts from the start, not only once a worker reaches
  // each file: the bar goes on from where the last run stopped.
  std::vector<int64_t> held(files.size(), 0);
  for (size_t i = 0; i < files.size(); ++i)
    if (auto path = target_.pathOf(files[i].path)) held[i] = bytesInPart(partPath(*path), files[i].size);
  if (int64_t inParts = std::accumulate(held.begin(), held.end(), int64_t(0)); inParts > 0) count(0, inParts);

  // Files are handed out in list order; a failed file stops the rest through cancel.
  auto worker = [&] {
    lowerThreadPriority();
    for (;;) {
      if (cancel_) {
        failure.set(Error::cancelled());
        return;
      }
      size_t i = next++;
      if (i >= files.size()) return;
      const ManifestFile& f = files[i];
      update([&](Progress& p) {
        p.file = f.path;
        p.activeFiles.push_back(f.path);
      });
      auto st = fetchWithRetry(ctx, m, onBytes, f, held[i]);
      update([&](Progress& p) {
        if (auto it = std::ranges::find(p.activeFiles, f.path); it != p.activeFiles.end())
          p.activeFiles.erase(it);
      });
      if (!st) {
        if (cancel_ || st.error().isCancelled())
          failure.set(Error::cancelled());
        else
          failure.set(Error::wrap(f.path, st.error()));
        return;
      }
      placed[i] = 1;
      int64_t done = ++finished;
      update([&](Progress& p) { p.filesDone = done; });
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  stopMeter();

  if (auto err = failure.get()) {
    if (err->sysErrno() != ENOSPC) return fail(*err);
    int64_t rest = 0;
    for (size_t i = 0; i < files.size(); ++i)
      if (!placed[i]) rest += files[i].size;
    return fail(Error::withCause(
        fmt::format("the disk is full: the rest of the update needs {} of free space in {} ({})",
                    humanBytes(rest), target_.clientDir, err->text()),
        *err));
  }
  if (cancel_) return fail(Error::cancelled());
  return {};
}

}  // namespace korval
