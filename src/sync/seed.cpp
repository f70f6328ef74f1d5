/*
 * Copies a client folder into another as a job of the Downloader. runSeed queues the job; seed
 * then checks both folders, plans the list of files and copies them one by one through a single
 * CopySession. After each file it writes the running totals to the Downloader's progress record.
 */
#include "sync/seed.h"

#include <chrono>
#include <system_error>

#include "base/folder_overlap.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "sync/copysession.h"

namespace korval {

namespace fs = std::filesystem;

Result<int64_t> copyFile(const fs::path& fromRoot, const fs::path& toRoot, std::string_view rel) {
  return CopySession(fromRoot, toRoot).copyFile(rel);
}

Status seed(const fs::path& from, const fs::path& to, Downloader& downloader) {
  // The walk would meet the copy it makes: a/b/... copied into a/b/b/...
  if (foldersOverlap(from, to))
    return fail("refusing to copy " + pathText(from) + " into " + pathText(to) +
                ": one folder lies inside the other");
  std::error_code ec;
  // With ec this does not throw; a path that cannot be examined counts as no client.
  if (fs::is_regular_file(to / "Wow.exe", ec))
    return fail(pathText(to) + " already holds a client — nothing was copied");
  auto plan = planSeed(from);
  if (!plan) return failWrap("could not read " + pathText(from), plan.error());
  if (plan->files.empty()) return fail(pathText(from) + " has nothing to copy");

  logf("copying {} ({}) from {}", countOf(int64_t(plan->files.size()), "file"), humanBytes(plan->bytes),
       pathText(from));
  // The totals are set before the first file, as the percentage below divides by bytesTotal.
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
    // Looked at between files only, so a cancel lets the current file finish.
    if (downloader.cancelRequested()) return fail(Error::cancelled());
    auto copied = session.copyFile(rel);
    if (!copied) return fail(copied.error());
    ++done;
    bytes += *copied;
    // Measured from the start of the copy, so the speed is an average over all files so far.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    downloader.update([&](Progress& p) {
      p.file = rel;
      p.filesDone = done;
      p.bytesDone = bytes;
      // A plan of empty files alone has 0 bytes and would divide by zero.
      if (p.bytesTotal > 0) p.currentPct = double(bytes) / double(p.bytesTotal) * 100;
      if (seconds > 0) p.speedBps = double(bytes) / seconds;
    });
  }
  return {};
}

bool runSeed(Downloader& downloader, fs::path from, fs::path to) {
  SyncJob job;
  job.phase = "Preparing to copy";
  // The job owns its paths but only refers to the downloader, which must outlive it.
  job.copy = [&downloader, from = std::move(from), to = std::move(to)] { return seed(from, to, downloader); };
  return downloader.runChain({std::move(job)});
}

}  // namespace korval
