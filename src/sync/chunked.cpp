#include "sync/chunked.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/thread_priority.h"
#include "base/log.h"
#include "sync/connbudget.h"
#include "sync/front_hash.h"

namespace korval {

namespace {

constexpr std::string_view kNotWorthChunking = "file is not worth chunking";

// Writes into the shared ".part" at a fixed base offset with positional writes, so the span
// tasks never share a file position. The HTTP client hands data over in blocks of at most
// 16 KiB; they are gathered into writes of kGatherBytes, so the part's lock, the write and the
// resume record are taken once per gathered write instead of once per block (on Windows under
// Wine each of them is a round trip to the server process). What is written is credited
// through `credit`, never what is only gathered.
struct gatheringWriter {
  static constexpr size_t kGatherBytes = 128 * 1024;

  SharedPart& file;
  int64_t off;
  const std::function<void(int64_t)>& credit;
  int64_t written = 0;
  std::vector<char> gathered = std::vector<char>();

  int64_t received() const { return written + int64_t(gathered.size()); }

  Status write(const char* data, size_t len) {
    if (gathered.size() + len > kGatherBytes)
      if (auto st = flush(); !st) return st;
    if (gathered.capacity() < kGatherBytes) gathered.reserve(kGatherBytes);
    gathered.insert(gathered.end(), data, data + len);
    return {};
  }

  Status flush() {
    if (gathered.empty()) return {};
    if (auto st = file.writeAt(off + written, gathered.data(), gathered.size()); !st)
      return failWrap("cannot write the download", st.error());
    int64_t n = int64_t(gathered.size());
    written += n;
    gathered.clear();
    credit(n);
    return {};
  }
};

std::optional<int64_t> parseOffset(std::string_view s) {
  std::string t = trimSpace(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

// The first error of several tasks; later ones are dropped.
class FirstError {
 public:
  void set(Error e) {
    std::lock_guard lock(mu_);
    if (!err_) err_ = std::move(e);
    failed_ = true;
  }
  bool failed() const { return failed_.load(); }
  Status status() const {
    std::lock_guard lock(mu_);
    if (err_) return fail(*err_);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::optional<Error> err_;
  std::atomic<bool> failed_{false};
};

bool worthChunking(int64_t size, int conns) { return size >= kChunkThreshold && conns >= 2; }

}  // namespace

Status SharedPart::writeAt(int64_t offset, const char* data, size_t len) {
  if (!takeTurns_) return file_.writeAt(offset, data, len);
  std::lock_guard lock(mu_);
  return file_.writeAt(offset, data, len);
}

Error notWorthChunking() { return Error(std::string(kNotWorthChunking)); }
bool isNotWorthChunking(const Error& err) {
  return err.cause() == nullptr && err.message() == kNotWorthChunking;
}

Result<bool> probeRanges(const FetchContext& ctx, const std::string& url) {
  http::Request request;
  request.url = url;
  request.headers = {{"Range", "bytes=0-0"}};
  long status = 0;
  size_t seen = 0;
  bool enough = false;
  auto onHead = [&](const http::Response& head) -> Status {
    status = head.status;
    return {};
  };
  // The probe reads at most 64 bytes, whatever the server sends.
  auto write = [&](const char*, size_t len) -> Status {
    seen += len;
    if (seen < 64) return {};
    enough = true;
    return fail("probe read enough");
  };
  auto st = copyWatched(ctx.client, request, ctx.watch(), onHead, write, {});
  if (!st && !enough) return fail(st.error());
  return status == 206;
}

bool supportsRanges(const FetchContext& ctx, const std::string& url) {
  auto answer = probeRanges(ctx, url);
  return answer && *answer;
}

std::vector<ChunkSpan> chunkPieces(const std::vector<ChunkSpan>& holes, int conns) {
  std::vector<ChunkSpan> pieces;
  int64_t left = spanBytes(holes);
  const int64_t share = 2 * int64_t(std::max(conns, 1));
  for (const auto& hole : holes) {
    for (int64_t at = hole.start; at <= hole.end;) {
      // A piece is a share of what is left, so the pieces shrink towards the end and the
      // connections run out of work at about the same moment.
      int64_t piece = std::clamp(left / share, kMinPiece, kMaxPiece);
      int64_t rest = hole.end - at + 1;
      if (rest - piece < kMinPiece / 2) piece = rest;  // no sliver of its own
      piece = std::min(piece, rest);
      pieces.push_back({at, at + piece - 1});
      at += piece;
      left -= piece;
    }
  }
  return pieces;
}

std::vector<ChunkSpan> chunkPlan(int64_t size, int conns) {
  if (!worthChunking(size, conns)) return {};
  return chunkPieces({{0, size - 1}}, conns);
}

Result<std::pair<int64_t, int64_t>> parseContentRange(std::string_view text) {
  std::string v = trimSpace(text);
  if (v.empty()) return fail("the 206 response carried no Content-Range header");
  if (v.size() <= 5 || !v.starts_with("bytes") || (v[5] != ' ' && v[5] != '='))
    return fail(fmt::format("Content-Range {} is not measured in bytes", quote(v)));
  std::string rest = trimSpace(std::string_view(v).substr(6));
  if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
  auto dash = rest.find('-');
  if (dash == std::string::npos)
    return fail(fmt::format("Content-Range {} has no first-last byte range", quote(v)));
  auto first = parseOffset(std::string_view(rest).substr(0, dash));
  if (!first) return fail(fmt::format("Content-Range {} has an unreadable start offset", quote(v)));
  auto last = parseOffset(std::string_view(rest).substr(dash + 1));
  if (!last) return fail(fmt::format("Content-Range {} has an unreadable end offset", quote(v)));
  if (*first < 0 || *last < *first)
    return fail(fmt::format("Content-Range {} describes an impossible range", quote(v)));
  return std::pair{*first, *last};
}

Error rangeMismatchError(int64_t start, int64_t end, int64_t first, int64_t last) {
  std::string_view reason;
  if (first != start)
    reason = "the server answered from the wrong offset";
  else if (last < end)
    reason =
        "the server shortened the range — a proxy or CDN in front of it is capping how much it "
        "will serve per request";
  else
    reason = "the server sent a wider range than the one requested";
  return Error(fmt::format(
      "{}: asked for bytes {}-{} ({} bytes), got {}-{} ({} bytes). This is a fault in the "
      "download server, not in the files on disk",
      reason, start, end, end - start + 1, first, last, last - first + 1));
}

Status checkContentRange(std::string_view header, int64_t start, int64_t end) {
  auto range = parseContentRange(header);
  if (!range)
    return fail(fmt::format(
        "cannot tell where the server's data belongs (asked for bytes {}-{}): {}. The download "
        "server is not answering ranged requests correctly",
        start, end, range.error().text()));
  if (range->first != start || range->second != end)
    return fail(rangeMismatchError(start, end, range->first, range->second));
  return {};
}

std::pair<int64_t, Status> fetchSpanOnce(const FetchContext& ctx, const std::string& url, SharedPart& file,
                                         int64_t start, int64_t end, const ByteCounter& onBytes,
                                         const ByteCounter& onSpan) {
  http::Request request;
  request.url = url;
  request.headers = {{"Range", fmt::format("bytes={}-{}", start, end)}};

  auto onHead = [&](const http::Response& head) -> Status {
    if (head.status != 206)
      return fail(fmt::format("expected 206 for a ranged request, got {}", head.status));
    return checkContentRange(head.headers.get("Content-Range"), start, end);
  };

  const int64_t want = end - start + 1;
  const std::function<void(int64_t)> credit = [&](int64_t n) {
    if (onBytes) onBytes(n);
    if (onSpan) onSpan(n);
  };
  gatheringWriter out{file, start, credit};
  bool overran = false;
  auto write = [&](const char* data, size_t len) -> Status {
    // A body longer than its range is not the data asked for: nothing past the range is
    // written, and nothing of this reply is kept.
    if (int64_t(len) > want - out.received()) {
      overran = true;
      return fail(sizeMismatchError(out.received() + int64_t(len), want));
    }
    return out.write(data, len);
  };

  auto st = copyWatched(ctx.client, request, ctx.watch(), onHead, write, {});
  if (overran) {
    if (onBytes && out.written > 0) onBytes(-out.written);
    return {0, st};
  }
  // What arrived before a dropped connection is in place too: the next attempt goes on after it.
  if (auto flushed = out.flush(); !flushed && st) st = flushed;
  if (!st) return {out.written, st};
  if (out.written == want) return {out.written, {}};
  return {out.written,
          fail(fmt::format("the server ended the transfer {} bytes early: bytes {}-{} needed {} "
                           "bytes, {} arrived. The connection dropped or something between the "
                           "launcher and the server truncated the range",
                           want - out.written, start, end, want, out.written))};
}

Status fetchSpan(const FetchContext& ctx, const std::string& url, SharedPart& file, size_t index,
                 int64_t start, int64_t end, const ByteCounter& onBytes, ChunkProgress& progress) {
  auto onSpan = [&](int64_t n) { progress.advance(index, n); };
  Error last;
  for (int attempt = 0; attempt < kSpanAttempts; ++attempt) {
    if (ctx.cancelled()) return fail(Error::cancelled());
    auto [written, st] = fetchSpanOnce(ctx, url, file, start, end, onBytes, onSpan);
    if (st) {
      progress.done(index);
      return {};
    }
    start += written;
    progress.rewind(index, start);  // an attempt whose bytes were refused takes back its credits
    if (start > end) {
      progress.done(index);
      return {};
    }
    last = st.error();
  }
  return failWrap(fmt::format("range {}-{}", start, end), last);
}

Status fetchChunked(const FetchContext& ctx, const std::string& url,
                    const std::filesystem::path& part, int64_t size, int conns,
                    const ByteCounter& onBytes, std::optional<std::string>& streamed) {
  if (!worthChunking(size, conns)) return fail(notWorthChunking());
  auto holes = loadChunkSpans(part, size).value_or(std::vector<ChunkSpan>{{0, size - 1}});
  if (ctx.onResumed)
    if (int64_t toCome = spanBytes(holes); size > toCome) ctx.onResumed(size - toCome);
  auto spans = chunkPieces(holes, conns);

  auto file = PartFile::openWrite(part, PartFile::Mode::Keep);
  if (!file) return failWrap("cannot open " + part.string(), file.error());
  if (auto st = file->setLength(size); !st) return failWrap("cannot size " + part.string(), st.error());
  SharedPart shared(*file);
  // Without the hashing thread the part is read back once it is complete.
  auto front = FrontHash::start(part, size);
  if (!front) logf("note: {} — the download is checked once it is complete", front.error().text());
  ChunkProgress progress(part, size, spans, kRecordFlushInterval, front ? front->get() : nullptr);

  // The pieces are handed out in file order to at most conns tasks. The first task runs on the
  // worker's own connection; the others take theirs from the leg's budget, which several large
  // files may be sharing.
  FirstError first;
  std::atomic<size_t> next{0};
  auto wanted = [&] { return next.load() < spans.size() && !first.failed() && !ctx.cancelled(); };
  auto task = [&](bool own) {
    bool budgeted = !own && ctx.budget;
    while (wanted()) {
      if (budgeted && !ctx.budget->acquire(wanted)) return;
      size_t k = next++;
      if (k < spans.size()) {
        // A failed piece does not stop those already running: they go on to their own end so
        // that their progress is in the record for the next attempt.
        if (auto st = fetchSpan(ctx, url, shared, k, spans[k].start, spans[k].end, onBytes, progress); !st)
          first.set(st.error());
      }
      if (budgeted) ctx.budget->release();
    }
  };
  size_t width = std::min(spans.size(), size_t(std::max(conns, 1)));
  std::vector<std::thread> tasks;
  tasks.reserve(width);
  for (size_t t = 0; t < width; ++t)
    tasks.emplace_back([&task, first = t == 0] {
      lowerThreadPriority();
      task(first);
    });
  for (auto& t : tasks) t.join();
  progress.save();
  if (auto st = first.status(); !st) return st;
  if (front) streamed = (*front)->digest();
  return {};
}

}  // namespace korval
