#include "sync/plan.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "sync/partfile.h"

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
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail("cannot start SHA-256");
  // A small file gets a buffer of its size: 20,000 small files hashed on several threads
  // would otherwise each take a megabyte, which the allocator then keeps per thread.
  auto size = file.size();
  size_t length = size ? std::clamp<size_t>(size_t(*size) + 1, 4096, kBuffer) : kBuffer;
  auto buffer = std::make_unique_for_overwrite<char[]>(length);
  for (;;) {
    auto n = file.read(buffer.get(), length);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), *n);
    if (onRead && !onRead(int64_t(*n))) return fail(Error::cancelled());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hexLower(digest, len);
}

namespace {

// A file whose size matches and whose contents must be hashed.
struct HashJob {
  size_t index;  // in the manifest
  std::filesystem::path path;
  std::optional<bool> matches;  // set by the thread that hashed it
  std::optional<Error> err;
};

// Hashes the jobs largest first on up to one thread per core; the first error (or a cancel)
// stops the others at their next block.
Status hashAll(const Manifest& m, std::vector<HashJob>& jobs, const std::atomic<bool>* cancel,
               const PlanProgress& progress, PlanStatus status) {
  std::ranges::stable_sort(jobs, [&](const HashJob& a, const HashJob& b) {
    return m.files[a.index].size > m.files[b.index].size;
  });
  for (const auto& j : jobs) status.toHash += m.files[j.index].size;
  size_t pending = jobs.size();
  std::mutex mu;  // status, pending and the calls of progress
  std::atomic<bool> failed{false};
  std::atomic<size_t> next{0};
  auto stopped = [&] { return failed.load() || (cancel && cancel->load()); };
  auto worker = [&] {
    for (size_t k; !stopped() && (k = next++) < jobs.size();) {
      HashJob& job = jobs[k];
      const ManifestFile& f = m.files[job.index];
      auto digest = hashFile(job.path, [&](int64_t n) {
        std::lock_guard lock(mu);
        status.hashed += n;
        if (progress) progress(status);
        return !stopped();
      });
      if (!digest) {
        job.err = digest.error();
        failed = true;
        return;
      }
      job.matches = equalFold(*digest, trimSpace(f.sha256));
      std::lock_guard lock(mu);
      status.checked = status.entries - --pending;
      if (progress) progress(status);
    }
  };
  size_t width = std::min<size_t>(jobs.size(), std::max(1u, std::thread::hardware_concurrency()));
  {
    std::vector<std::jthread> threads;
    for (size_t t = 1; t < width; ++t) threads.emplace_back(worker);
    worker();
  }
  if (cancel && cancel->load()) return fail(Error::cancelled());
  // The first failure in manifest order, whichever thread met it first.
  std::ranges::sort(jobs, {}, &HashJob::index);
  for (const auto& j : jobs)
    if (j.err && !j.err->isCancelled()) return fail(*j.err);
  return {};
}

}  // namespace

namespace {

// How closely a plan looks at a file whose size matches.
enum class Scrutiny { sizes, quick, deep };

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
  std::vector<HashJob> jobs;
  for (size_t i = 0; i < n; ++i) {
    const ManifestFile& f = m.files[i];
    if (cancel && cancel->load()) return fail(Error::cancelled());
    if (keep && !keep(f)) continue;
    if (progress) progress({.checked = i, .entries = n});

    auto path = target.pathOf(f.path);
    if (!path) return fail(path.error());

    std::error_code ec;
    auto onDisk = std::filesystem::file_size(*path, ec);
    if (ec) {
      // Optional content the player deleted after it was delivered stays deleted; filtered
      // legs (add-ons, packs, selected files) ask for their files explicitly.
      if (!keep && f.optional && target.delivered.contains && target.delivered.contains(f.path))
        continue;
      add(plan.missing, f, "not on disk");
      continue;
    }
    int64_t here = int64_t(onDisk);
    if (here != f.size) {
      outdated.emplace_back(i, sizeDiffNote(here, f.size));
      ++plan.wrongSize;
      continue;
    }
    if (scrutiny == Scrutiny::sizes || f.sha256.empty() || !(deep || f.size < kQuickHashLimit)) continue;
    jobs.push_back({i, *path, std::nullopt, std::nullopt});
  }
  if (!jobs.empty())
    if (auto st = hashAll(m, jobs, cancel, progress, {.checked = n - jobs.size(), .entries = n}); !st)
      return fail(st.error());
  for (const auto& j : jobs)
    if (j.matches == false) outdated.emplace_back(j.index, "contents do not match the published checksum");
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
