#include "sync/seed.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "sync/copysession.h"

namespace korval {

namespace fs = std::filesystem;

bool seedSkipped(std::string_view rel) {
  std::string path = toLower(replaceAll(std::string(rel), "\\", "/"));
  size_t slash = path.find('/');
  std::string first = (slash == std::string::npos || slash == 0) ? path : path.substr(0, slash);
  if (first == "logs" || first == "errors" || first == "cache") return true;
  return endsWith(path, ".part") || endsWith(path, ".tmp");
}

namespace {

Status walk(const fs::path& dir, const std::string& prefix, SeedPlan& plan) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec) return fail(Error::fromErrorCode(pathText(dir), ec));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

  for (const auto& entry : entries) {
    std::string rel = prefix + entry.path().filename().string();
    if (seedSkipped(rel)) continue;
    fs::file_status st = entry.symlink_status(ec);
    if (ec) return fail(Error::fromErrorCode(pathText(entry.path()), ec));
    if (fs::is_directory(st)) {
      if (auto inner = walk(entry.path(), rel + "/", plan); !inner) return inner;
    } else if (fs::is_regular_file(st)) {
      uintmax_t size = entry.file_size(ec);
      if (ec) return fail(Error::fromErrorCode(pathText(entry.path()), ec));
      plan.files.push_back(std::move(rel));
      plan.bytes += int64_t(size);
    }
  }
  return {};
}

}  // namespace

Result<SeedPlan> planSeed(const fs::path& root) {
  SeedPlan plan;
  if (auto walked = walk(root, "", plan); !walked) return fail(walked.error());
  return plan;
}

Result<int64_t> copyFile(const fs::path& fromRoot, const fs::path& toRoot, std::string_view rel) {
  return CopySession(fromRoot, toRoot).copyFile(rel);
}

Status seed(const fs::path& from, const fs::path& to, Downloader& downloader) {
  std::error_code ec;
  if (fs::is_regular_file(to / "Wow.exe", ec))
    return fail(pathText(to) + " already holds a client — nothing was copied");
  auto plan = planSeed(from);
  if (!plan) return failWrap("could not read " + pathText(from), plan.error());
  if (plan->files.empty()) return fail(pathText(from) + " has nothing to copy");

  logf("copying {} ({}) from {}", countOf(int64_t(plan->files.size()), "file"), humanBytes(plan->bytes),
       pathText(from));
  downloader.update([&](Progress& p) {
    p.phase = "Copying the client";
    p.filesTotal = int64_t(plan->files.size());
    p.bytesTotal = plan->bytes;
  });
  const auto started = std::chrono::steady_clock::now();
  int64_t done = 0;
  int64_t bytes = 0;
  CopySession session(from, to);
  for (const auto& rel : plan->files) {
    if (downloader.cancelRequested()) return fail(Error::cancelled());
    auto copied = session.copyFile(rel);
    if (!copied) return fail(copied.error());
    ++done;
    bytes += *copied;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    downloader.update([&](Progress& p) {
      p.file = rel;
      p.filesDone = done;
      p.bytesDone = bytes;
      if (p.bytesTotal > 0) p.currentPct = double(bytes) / double(p.bytesTotal) * 100;
      if (seconds > 0) p.speedBps = double(bytes) / seconds;
    });
  }
  return {};
}

bool runSeed(Downloader& downloader, fs::path from, fs::path to) {
  SyncJob job;
  job.phase = "Preparing to copy";
  job.copy = [&downloader, from = std::move(from), to = std::move(to)] { return seed(from, to, downloader); };
  return downloader.runChain({std::move(job)});
}

}  // namespace korval
