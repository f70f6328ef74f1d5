// Ranged chunked download of large files: the file is cut into pieces of a few MiB handed out
// in file order to the connections, each fetched with its own ranged GET straight into its
// place in the pre-sized ".part" file, with what is left of every piece in a resume record.
// The part fills from its start, so its SHA-256 is taken while it arrives (front_hash.h). Download servers and the
// proxies in front of them often get ranges wrong, so every ranged reply is checked against
// the request, and each kind of mismatch has its own message pointing at the server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync/chunkresume.h"
#include "sync/copywatched.h"
#include "sync/fetchcontext.h"
#include "sync/partfile.h"

namespace korval {

inline constexpr int64_t kChunkThreshold = 32ll << 20;  // smaller files use one stream
inline constexpr int64_t kMinPiece = 1ll << 20;
inline constexpr int64_t kMaxPiece = 4ll << 20;
inline constexpr int kSpanAttempts = 3;

// The part of a chunked download as its tasks write it: one write at a time where the platform
// does better that way (PartFile::concurrentWritesTakeTurns).
class SharedPart {
 public:
  explicit SharedPart(PartFile& file) : file_(file) {}
  Status writeAt(int64_t offset, const char* data, size_t len);

 private:
  PartFile& file_;
  const bool takeTurns_ = PartFile::concurrentWritesTakeTurns();
  std::mutex mu_;
};

// Whether the server answers ranged requests (a one-byte probe answered with 206); a probe
// that gets no answer counts as no.
bool supportsRanges(const FetchContext& ctx, const std::string& url);
// The same probe, telling a failed request apart from a server that answered without a range.
Result<bool> probeRanges(const FetchContext& ctx, const std::string& url);

// The pieces of a fresh download, in file order; empty when chunking does not apply.
std::vector<ChunkSpan> chunkPlan(int64_t size, int conns);
// The bytes of holes (in file order) cut into pieces for conns connections: at most
// kMaxPiece, each a share of what is left from its start on, so that they shrink to
// kMinPiece towards the end, where connections that run at the same rate end together.
std::vector<ChunkSpan> chunkPieces(const std::vector<ChunkSpan>& holes, int conns);

// "file is not worth chunking": fetchChunked had no plan; the caller uses one stream.
Error notWorthChunking();
bool isNotWorthChunking(const Error& err);

// Downloads the whole file into part (sized to exactly size), resuming from its record: at
// most conns pieces at once, the first task on the worker's own connection and the others on
// connections of ctx.budget when one is given. streamed: the SHA-256 of the whole part when it
// was taken during the download, else left unset (the caller reads the part).
Status fetchChunked(const FetchContext& ctx, const std::string& url, const std::filesystem::path& part,
                    int64_t size, int conns, const ByteCounter& onBytes, std::optional<std::string>& streamed);

// One span with up to three attempts, each from where the previous one stopped.
Status fetchSpan(const FetchContext& ctx, const std::string& url, SharedPart& file, size_t index,
                 int64_t start, int64_t end, const ByteCounter& onBytes, ChunkProgress& progress);

// One ranged GET of bytes start..end written at their offsets in file. Returns the bytes
// written and the error, if any.
std::pair<int64_t, Status> fetchSpanOnce(const FetchContext& ctx, const std::string& url, SharedPart& file,
                                         int64_t start, int64_t end, const ByteCounter& onBytes,
                                         const ByteCounter& onSpan);

// "bytes 0-1048575/8388608" → (0, 1048575); the total after "/" is not used.
Result<std::pair<int64_t, int64_t>> parseContentRange(std::string_view text);

// Why a 206 reply's range is not the one requested.
Error rangeMismatchError(int64_t start, int64_t end, int64_t first, int64_t last);

// Whether a 206 reply's Content-Range header names exactly bytes start..end; the error says
// what is wrong with it.
Status checkContentRange(std::string_view header, int64_t start, int64_t end);

}  // namespace korval
