#include "sync/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/regular_file.h"
#include "base/text.h"
#include "base/thread_priority.h"
#include "sync/partfile.h"
#include "sync/sha256_stream.h"

namespace korval {

void Plan::note(const std::string& path, std::string reason) { why[path] = std::move(reason); }

std::string Plan::reason(const std::string& path) const {
  auto it = why.find(path);
  return it == why.end() ? "differs from the realm" : it->second;
}

std::string sizeDiffNote(int64_t here, int64_t published) {
  std::string h = humanBytes(here), p = humanBytes(published);
  if (h == p) return fmt::format("wrong size — {} bytes here, {} published", here, published);
  return fmt::format("wrong size — {} here, {} published", h, p);
}

Result<std::string> hashFile(const std::filesystem::path& path) { return hashFile(path, {}); }

Result<std::string> hashFile(const std::filesystem::path& path, const HashProgress& onRead) {
  auto file = PartFile::openRead(path);
  if (!file) return failWrap("cannot read " + path.string(), file.error());
  auto digest = hashOpenFile(*file, onRead);
  if (!digest && !digest.error().isCancelled()) return failWrap("cannot read " + path.string(), digest.error());
  return digest;
}

Result<std::string> hashOpenFile(PartFile& file, const HashProgress& onRead) {
  constexpr size_t kBuffer = 1 << 20;
  auto hash = Sha256Stream::start();
  if (!hash) return fail(hash.error());
  // A small file gets a buffer of its size: 20,000 small files hashed on several threads
  // would otherwise each take a megabyte, which the allocator then keeps per thread.
  auto size = file.size();
  size_t length = size ? std::clamp<size_t>(size_t(*size) + 1, 4096, kBuffer) : kBuffer;
  auto buffer = std::make_unique_for_overwrite<char[]>(length);
  for (;;) {
    auto n = file.read(buffer.get(), length);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hash->update(buffer.get(), *n);
    if (onRead && !onRead(int64_t(*n))) return fail(Error::cancelled());
  }
  return hash->finish();
}

namespace {

using Clock = std::chrono::steady_clock;

// The threads a run over count items takes: one per core, fewer for few items.
size_t widthFor(size_t count, size_t perThread) {
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(count / perThread, 1, cores);
}

// Runs fn(k) for every k below count on width threads, handing out blocks of indexes.
void forEachParallel(size_t count, size_t width, const std::function<void(size_t)>& fn) {
  constexpr size_t kBlock = 64;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t from; (from = next.fetch_add(kBlock)) < count;)
      for (size_t k = from; k < std::min(count, from + kBlock); ++k) fn(k);
  };
  std::vector<std::jthread> threads;
  for (size_t t = 1; t < width; ++t)
    threads.emplace_back([&] {
      lowerThreadPriority();  // bulk work: the page's requests go first
      worker();
    });
  worker();
}

// A file whose size matches and whose contents must be hashed.
struct HashJob {
  size_t index;  // in the manifest
  bool link;     // the name is a link to the file
  std::optional<bool> matches;  // set by the thread that hashed it
  std::optional<Error> err;
};

// Tells progress how far the hashing is, from any thread, at most every few milliseconds: the
// threads count in atomics and only the one whose turn it is reports.
class HashMeter {
 public:
  HashMeter(const PlanProgress& progress, PlanStatus status) : progress_(progress), base_(status) {}

  void add(int64_t bytes) {
    hashed_ += bytes;
    maybeReport();
  }
  void fileDone() {
    ++filesDone_;
    maybeReport();
  }
  // Everything counted, once the threads have ended.
  void finish() {
    if (progress_) progress_(now());
  }

 private:
  PlanStatus now() const {
    PlanStatus s = base_;
    s.checked += filesDone_.load();
    s.hashed = hashed_.load();
    return s;
  }
  void maybeReport() {
    if (!progress_) return;
    int64_t t = Clock::now().time_since_epoch().count();
    int64_t due = nextDue_.load(std::memory_order_relaxed);
    if (t < due || !nextDue_.compare_exchange_strong(due, t + kEvery)) return;
    std::lock_guard lock(mu_);  // progress is called one call at a time
    progress_(now());
  }

  static constexpr int64_t kEvery = std::chrono::nanoseconds(std::chrono::milliseconds(20)).count();
  const PlanProgress& progress_;
  const PlanStatus base_;
  std::atomic<int64_t> hashed_{0};
  std::atomic<size_t> filesDone_{0};
  std::atomic<int64_t> nextDue_{0};
  std::mutex mu_;
};

// Hashes the jobs largest first on up to one thread per core; the first error (or a cancel)
// stops the others at their next block.
Status hashAll(const SyncTarget& target, const Manifest& m, std::vector<HashJob>& jobs,
               const std::atomic<bool>* cancel, const PlanProgress& progress, PlanStatus status) {
  std::ranges::stable_sort(jobs, [&](const HashJob& a, const HashJob& b) {
    return m.files[a.index].size > m.files[b.index].size;
  });
  for (const auto& j : jobs) status.toHash += m.files[j.index].size;
  HashMeter meter(progress, status);
  std::atomic<bool> failed{false};
  auto stopped = [&] { return failed.load(std::memory_order_relaxed) || (cancel && cancel->load()); };
  forEachParallel(jobs.size(), widthFor(jobs.size(), 1), [&](size_t k) {
    if (stopped()) return;
    HashJob& job = jobs[k];
    auto path = target.pathOf(m.files[job.index].path);  // looked at already: it lies in the folder
    if (!path) {
      job.err = path.error();
      failed = true;
      return;
    }
    auto digest = hashFile(*path, [&](int64_t n) {
      meter.add(n);
      return !stopped();
    });
    if (!digest) {
      job.err = digest.error();
      failed = true;
      return;
    }
    job.matches = equalFold(*digest, trimSpace(m.files[job.index].sha256));
    meter.fileDone();
  });
  if (cancel && cancel->load()) return fail(Error::cancelled());
  // The first failure in manifest order, whichever thread met it first.
  std::ranges::sort(jobs, {}, &HashJob::index);
  for (const auto& j : jobs)
    if (j.err && !j.err->isCancelled()) return fail(*j.err);
  meter.finish();
  return {};
}

// How closely a plan looks at a file whose size matches.
enum class Scrutiny { sizes, quick, deep };

// What is at a considered entry's place, looked up on every core. Paths are made as they are
// needed and not kept: 20,000 of them at once would be megabytes.
struct Look {
  bool badPath = false;  // the entry's path does not lie in the client folder
  std::optional<RegularFile> file;
};

std::vector<Look> lookAt(const SyncTarget& target, const Manifest& m, const std::vector<size_t>& considered,
                         const std::atomic<bool>* cancel) {
  std::vector<Look> looks(considered.size());
  forEachParallel(considered.size(), widthFor(considered.size(), 512), [&](size_t k) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return;
    auto path = target.pathOf(m.files[considered[k]].path);
    looks[k].badPath = !path;
    if (path) looks[k].file = regularFile(*path);
  });
  return looks;
}

Result<Plan> planAt(const SyncTarget& target, const Manifest& m, Scrutiny scrutiny, const KeepFilter& keep,
                    const std::atomic<bool>* cancel, const PlanProgress& progress) {
  const bool deep = scrutiny == Scrutiny::deep;
  Plan plan;
  const size_t n = m.files.size();
  bool tooLarge = false;
  std::vector<std::pair<size_t, std::string>> outdated;  // manifest index, reason
  auto add = [&](std::vector<ManifestFile>& list, const ManifestFile& f, std::string why) {
    list.push_back(f);
    plan.note(f.path, std::move(why));
    tooLarge = tooLarge || __builtin_add_overflow(plan.totalSize, f.size, &plan.totalSize);
  };
  std::vector<size_t> considered;
  considered.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!keep || keep(m.files[i])) considered.push_back(i);
  std::vector<Look> looks = lookAt(target, m, considered, cancel);

  std::vector<HashJob> jobs;
  for (size_t k = 0; k < considered.size(); ++k) {
    const size_t i = considered[k];
    const ManifestFile& f = m.files[i];
    if (cancel && cancel->load()) return fail(Error::cancelled());
    if (progress) progress({.checked = i, .entries = n});
    const Look& look = looks[k];
    if (look.badPath) return fail(target.pathOf(f.path).error());
    if (!look.file) {
      // Optional content the player deleted after it was delivered stays deleted; filtered
      // legs (add-ons, packs, selected files) ask for their files explicitly.
      if (!keep && f.optional && target.delivered.contains && target.delivered.contains(f.path))
        continue;
      add(plan.missing, f, "not on disk");
      continue;
    }
    if (look.file->size != f.size) {
      outdated.emplace_back(i, sizeDiffNote(look.file->size, f.size));
      ++plan.wrongSize;
      continue;
    }
    if (scrutiny == Scrutiny::sizes || f.sha256.empty() || !(deep || f.size < kQuickHashLimit)) continue;
    jobs.push_back({i, look.file->link, std::nullopt, std::nullopt});
  }
  looks = std::vector<Look>();
  if (!jobs.empty())
    if (auto st = hashAll(target, m, jobs, cancel, progress, {.checked = n - jobs.size(), .entries = n}); !st)
      return fail(st.error());
  for (const auto& j : jobs) {
    if (j.matches == false) outdated.emplace_back(j.index, "contents do not match the published checksum");
    if (j.matches == true && !j.link) plan.hashedMatches.push_back(j.index);
  }
  std::ranges::sort(outdated, {}, &std::pair<size_t, std::string>::first);
  for (auto& [i, why] : outdated) add(plan.outdated, m.files[i], std::move(why));
  // decodeManifest refuses sizes that do not add up; this guards manifests put together in
  // memory (a substituted renderer entry).
  if (tooLarge)
    return fail(fmt::format(
        "the planned files add up to more than {} bytes: the published sizes cannot be right", INT64_MAX));
  if (progress) progress({.checked = n, .entries = n});
  return plan;
}

}  // namespace

Result<Plan> buildPlan(const SyncTarget& target, const Manifest& m, bool deep, const KeepFilter& keep,
                       const std::atomic<bool>* cancel, const PlanProgress& progress) {
  return planAt(target, m, deep ? Scrutiny::deep : Scrutiny::quick, keep, cancel, progress);
}

Result<Plan> buildSizePlan(const SyncTarget& target, const Manifest& m) {
  return planAt(target, m, Scrutiny::sizes, {}, nullptr, {});
}

}  // namespace korval
