#include "sync/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/beneath.h"
#include "base/log.h"
#include "base/text.h"
#include "privileged/permissions.h"
#include "sync/chunked.h"
#include "sync/localcopies.h"
#include "sync/part_bytes.h"
#include "sync/partfile.h"
#include "sync/plan.h"
#include "sync/sha256_stream.h"

namespace korval {

namespace {

// The name itself goes (a link, not what it points to), and never through a linked folder.
void removeQuietly(const FetchContext& ctx, const fs::path& p) {
  (void)removeBeneath(ctx.target.clientDir, p);
}

// A part and its resume record.
void removeAttempt(const FetchContext& ctx, const fs::path& part) {
  removeQuietly(ctx, part);
  removeQuietly(ctx, spansPath(part));
}

bool isDevRenderer(const FetchContext& ctx, const ManifestFile& file) {
  return ctx.target.devChannel && equalFold(file.path, "realm.dll");
}

// Waits before a retry; a cancel request ends the wait early.
bool waitUnlessCancelled(const FetchContext& ctx, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  while (!ctx.cancelled()) {
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The single stream: appends to P from where an earlier attempt stopped when the server
// honours the range, or starts P over when it sends the whole file.
// streamed: the digest of the whole part when this stream wrote every byte of it.
Status fetchSingle(const FetchContext& ctx, const std::string& url, const fs::path& part,
                   const ManifestFile& file, const ByteCounter& onBytes, std::optional<std::string>& streamed) {
  std::error_code ec;
  int64_t resume = 0;
  // Only a file of our own resumes; a link under the name is replaced by a new part.
  bool own = fs::is_regular_file(fs::symlink_status(part, ec));
  if (auto have = fs::file_size(part, ec); own && !ec && int64_t(have) < file.size) resume = int64_t(have);

  http::Request request;
  request.url = url;
  if (resume > 0) request.headers = {{"Range", fmt::format("bytes={}-", resume)}};

  std::optional<PartFile> out;
  std::optional<Sha256Stream> hash;  // a stream from the first byte is hashed as it is written
  int64_t have = 0;  // bytes of P this attempt builds on
  auto onHead = [&](const http::Response& head) -> Status {
    if (head.status != 200 && head.status != 206) return fail(http::statusError("", head.status));
    auto mode = PartFile::Mode::Truncate;  // the range was ignored (or none was asked for)
    if (head.status == 206 && resume > 0) {
      // Appending is right only when the reply continues exactly where P ends and runs to the
      // published end.
      if (auto st = checkContentRange(head.headers.get("Content-Range"), resume, file.size - 1); !st)
        return st;
      if (ctx.onResumed) ctx.onResumed(resume);
      mode = PartFile::Mode::Append;
      have = resume;
    }
    auto opened = PartFile::openWrite(ctx.target.clientDir, part, mode);
    if (!opened) return fail(permissionDenied(opened.error(), "cannot write " + file.path, part));
    out = std::move(*opened);
    if (mode == PartFile::Mode::Truncate)
      if (auto started = Sha256Stream::start()) hash = std::move(*started);
    return {};
  };
  int64_t got = 0;
  bool overran = false;
  auto write = [&](const char* data, size_t len) -> Status {
    // A body that runs past the published size is not this file: stop it before it fills the
    // disk, and write none of the block that crosses the size.
    if (int64_t(len) > file.size - have - got) {
      overran = true;
      return fail(sizeMismatchError(have + got + int64_t(len), file.size));
    }
    if (auto st = out->write(data, len); !st) return failWrap("cannot write " + part.string(), st.error());
    if (hash) hash->update(data, len);
    got += int64_t(len);
    return {};
  };

  auto st = copyWatched(ctx.client, request, ctx.watch(), onHead, write, onBytes);
  if (out) {
    if (overran) (void)out->setLength(have);  // nothing of this reply is kept
    auto closed = out->close();
    if (st && !closed) return failWrap("cannot write " + part.string(), closed.error());
  }
  if (st && hash && hash->bytes() == file.size) streamed = hash->finish();
  return st;
}

// The chunked path for large files on range-capable servers. Returns notWorthChunking() when
// the file is to go through a single stream instead.
Status fetchLarge(const FetchContext& ctx, const std::string& url, const fs::path& part,
                  const ManifestFile& file, const ByteCounter& onBytes, std::optional<std::string>& streamed) {
  int conns = ctx.target.limits.perFile();
  if (conns < 2) return fail(notWorthChunking());
  auto ranged = probeRanges(ctx, url);
  // A probe that got no answer says nothing about ranges. With spans on record, a single
  // stream would start the part over and lose them: this attempt fails instead, and a later
  // one (or the next sync) resumes them.
  if (!ranged && loadChunkSpans(part, file.size))
    return failWrap("cannot ask the server for ranges", ranged.error());
  if (!ranged || !*ranged) return fail(notWorthChunking());

  // A chunked download needs P at full size; a shorter one is a single stream's leftovers.
  std::error_code ec;
  if (auto have = fs::file_size(part, ec); !ec && int64_t(have) != file.size) {
    removeQuietly(ctx, part);
    removeQuietly(ctx, spansPath(part));
  }
  auto st = fetchChunked(ctx, url, part, file.size, conns, onBytes, streamed);
  if (!st && isNotWorthChunking(st.error())) removeQuietly(ctx, spansPath(part));
  return st;
}

// Files a placed file in the delivery record under its leg's source (the renderer's own for
// the developer renderer).
void recordDelivery(const FetchContext& ctx, const ManifestFile& file, const std::string& sha256) {
  if (!ctx.target.record) return;
  ctx.target.record->add(ctx.target.clientDir, deliverySourceOf(ctx.target, ctx.deliveredBy, file),
                         {file.path, file.size, sha256});
}

// Verifies part and renames it over target.
Status verifyAndPlace(const FetchContext& ctx, const fs::path& part, const fs::path& target,
                      const ManifestFile& file, const std::optional<std::string>& streamed) {
  std::error_code ec;
  if (auto have = fs::file_size(part, ec); !ec && file.size > 0 && int64_t(have) != file.size)
    return fail(sizeMismatchError(int64_t(have), file.size));

  auto digest = streamed ? Result<std::string>(*streamed) : hashFile(part);
  if (!digest) return fail(digest.error());
  if (!file.sha256.empty() && !equalFold(*digest, trimSpace(file.sha256)))
    return fail("checksum mismatch — the download was corrupted");
  removeQuietly(ctx, spansPath(part));

  if (isDevRenderer(ctx, file) && ctx.renderer.install) {
    auto installed = ctx.renderer.install(ctx.target, part, target);
    if (installed) recordDelivery(ctx, file, *digest);
    return installed;
  }

  // rename replaces the old file (or a link under its name) in one step; only a folder in the
  // way has to go first.
  auto placed = renameBeneath(ctx.target.clientDir, part, target);
  if (!placed && fs::is_directory(fs::symlink_status(target, ec))) {
    fs::remove(target, ec);  // only an empty folder
    placed = renameBeneath(ctx.target.clientDir, part, target);
  }
  if (!placed) return fail(permissionDenied(placed.error(), "cannot put " + file.path + " into place", target));

  if (file.optional && ctx.target.delivered.add) ctx.target.delivered.add(file.path);
  recordDelivery(ctx, file, *digest);
  return {};
}

// What the progress shows for one file across its attempts. An attempt reports how much of
// the file it holds (first what it finds in place, then what it receives); the progress
// follows only beyond what it already shows, so a resumed attempt does not count its part
// twice and a retry does not drop the bar to zero. After a failed attempt the file counts what
// its part holds on the disk.
class FileMeter {
 public:
  FileMeter(const ByteCounter& received, const ByteCounter& resumed, int64_t shown)
      : received_(received), resumed_(resumed), shown_(shown), floor_(shown) {}

  void startAttempt() {
    std::lock_guard lock(mu_);
    held_ = 0;
  }
  // n bytes the attempt received (or, when not received, found in place; negative: taken back).
  void add(int64_t n, bool received) {
    std::lock_guard lock(mu_);
    held_ += n;
    forward(std::max(held_, floor_), received);
  }
  void settle(int64_t onDisk) {
    std::lock_guard lock(mu_);
    floor_ = onDisk;
    forward(onDisk, false);
  }

 private:
  void forward(int64_t shown, bool received) {
    int64_t delta = shown - shown_;
    shown_ = shown;
    if (delta == 0) return;
    // Without a counter of its own, what is found in place counts with what is received.
    const ByteCounter& to = received || !resumed_ ? received_ : resumed_;
    if (to) to(delta);
  }

  const ByteCounter& received_;
  const ByteCounter& resumed_;
  std::mutex mu_;
  int64_t shown_;
  int64_t floor_;
  int64_t held_ = 0;
};

}  // namespace

std::string deliverySourceOf(const SyncTarget& target, const DeliverySource& deliveredBy, const ManifestFile& file) {
  if (target.devChannel && equalFold(file.path, "realm.dll")) return std::string(kRendererSource);
  return deliveredBy ? deliveredBy(file) : std::string(kClientSource);
}

fs::path partPath(const fs::path& target) {
  fs::path p = target;
  p += ".part";
  return p;
}

Status fetchWithRetry(const FetchContext& ctx, const Manifest& m, const ByteCounter& onBytes,
                      const ManifestFile& file, int64_t counted) {
  auto target = ctx.target.pathOf(file.path);
  fs::path part = target ? partPath(*target) : fs::path();
  FileMeter meter(onBytes, ctx.onResumed, counted);
  Error last;
  for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
    if (ctx.cancelled()) return fail(Error::cancelled());
    if (attempt > 1) {
      logf("retrying {} (attempt {}/{}) after: {}", file.path, attempt, kFileAttempts, last.text());
      if (!waitUnlessCancelled(ctx, ctx.timing.retryStep * (attempt - 1)))
        return fail(Error::cancelled());
    }
    meter.startAttempt();
    FetchContext attemptCtx = ctx;
    attemptCtx.onResumed = [&](int64_t n) { meter.add(n, false); };
    auto st = fetch(attemptCtx, m, [&](int64_t n) { meter.add(n, true); }, file);
    if (st) return {};
    // What a cancelled attempt received stays in its part for the next run to resume, so the
    // count shown does not go back.
    if (st.error().isCancelled()) return st;
    if (st.error().sysErrno() == ENOSPC) {
      // Another attempt cannot fit either, and the part would keep the space from everything else.
      if (target) removeAttempt(ctx, part);
      meter.settle(0);
      return st;
    }
    // The bytes the part kept stay counted; those it lost (a part that failed its check) go.
    meter.settle(part.empty() ? 0 : bytesInPart(part, file.size));
    last = st.error();
  }
  return fail(last);
}

Status fetch(const FetchContext& ctx, const Manifest& m, const ByteCounter& onBytes,
             const ManifestFile& file) {
  auto target = ctx.target.pathOf(file.path);
  if (!target) return fail(target.error());
  fs::path folder = target->parent_path();
  if (auto st = createFoldersBeneath(ctx.target.clientDir, folder); !st)
    return fail(permissionDenied(st.error(), "cannot create the folder for " + file.path, folder));
  fs::path part = partPath(*target);

  if (file.rendererBackup) {
    if (!isDevRenderer(ctx, file) || !ctx.renderer.restoreBackup)
      return fail("invalid renderer backup target");
    if (auto st = ctx.renderer.restoreBackup(ctx.target, file.sha256, part); !st) return st;
    if (onBytes) onBytes(file.size);
    return finalize(ctx, part, *target, file);
  }

  if (ctx.local) {
    auto copied = ctx.local->copyInto(file, part);
    if (!copied) return fail(copied.error());
    if (*copied) {
      // Found in place rather than received: it counts towards the progress, not the speed.
      if (ctx.onResumed) ctx.onResumed(file.size);
      auto placed = finalize(ctx, part, *target, file);
      if (placed) return placed;
      ctx.local->rejected(file);
      if (ctx.onResumed) ctx.onResumed(-file.size);
      logf("{} copied from the {} folder did not pass its check ({}) — downloading it", file.path,
           ctx.local->name(), placed.error().text());
    }
  }

  std::string url = file.resolveURL(m.baseUrl);
  std::optional<std::string> streamed;
  if (file.size >= kChunkThreshold) {
    auto st = fetchLarge(ctx, url, part, file, onBytes, streamed);
    if (st) return finalize(ctx, part, *target, file, streamed);
    if (!isNotWorthChunking(st.error())) return st;
  }
  if (auto st = fetchSingle(ctx, url, part, file, onBytes, streamed); !st) return st;
  return finalize(ctx, part, *target, file, streamed);
}

Status finalize(const FetchContext& ctx, const fs::path& part, const fs::path& target,
                const ManifestFile& file, const std::optional<std::string>& streamed) {
  auto st = verifyAndPlace(ctx, part, target, file, streamed);
  // A part that failed here cannot be trusted, and it would keep its space: the next attempt
  // starts from zero.
  if (!st) removeAttempt(ctx, part);
  return st;
}

}  // namespace korval
