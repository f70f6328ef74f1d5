// The resume record of a chunked download, kept beside the ".part" file P as P + ".spans":
//
//   {"size":1073741824,"spans":[[4194304,8388607],[12582912,1073741823]]}
//
// written without white space. "size" is the file's published size and the length of P.
// Each span is [start, end]: bytes start..end (inclusive) are still to come; every byte of P
// outside the spans is in place. The spans are what is left of the download's pieces, with
// neighbours that meet merged into one, so the record stays short however many pieces the
// file is cut into. Records of earlier versions also list complete spans (start = end + 1);
// they are read the same way and skipped. The record is replaced through P + ".spans.tmp" and
// a rename, so it is always whole, and it is validated on load before it is trusted (size,
// length of P, every span's bounds, spans in file order without overlaps).
//
// It is rewritten while bytes arrive (every kRecordFlushInterval, or kRecordFlushBytes when
// they come faster), and when the download ends, so that an interruption costs a fraction of
// a second of each connection's work.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korval {

namespace fs = std::filesystem;

// Bytes start..end inclusive; start moves forward while the span downloads.
struct ChunkSpan {
  int64_t start = 0;
  int64_t end = -1;

  bool complete() const { return start > end; }
  bool operator==(const ChunkSpan&) const = default;
};

// The record is written when this long has passed since the last write while bytes arrive,
// or when this many bytes were credited, whichever comes first.
inline constexpr std::chrono::milliseconds kRecordFlushInterval{50};
inline constexpr int64_t kRecordFlushBytes = 16ll << 20;
// A record never lists more spans than this (it holds about one per connection); one with
// more is damaged.
inline constexpr size_t kMaxRecordSpans = 4096;

class FrontHash;

fs::path spansPath(const fs::path& part);  // P + ".spans"

// The record's text for size and spans: the incomplete ones, neighbours merged.
std::string encodeChunkState(int64_t size, const std::vector<ChunkSpan>& spans);

// The bytes still to come by the saved record, in file order (empty: the part is complete),
// or nullopt when there is no usable record.
std::optional<std::vector<ChunkSpan>> loadChunkSpans(const fs::path& part, int64_t size);

// Bytes in spans.
int64_t spanBytes(const std::vector<ChunkSpan>& spans);

// The resume state of one chunked download, shared by its span tasks.
class ChunkProgress {
 public:
  // spans: the pieces still to come, in file order; every byte outside them is in place.
  // front, when given, is told how far from byte 0 the part is written without a gap.
  ChunkProgress(fs::path part, int64_t size, std::vector<ChunkSpan> spans,
                std::chrono::milliseconds flushEvery = kRecordFlushInterval, FrontHash* front = nullptr);

  void advance(size_t index, int64_t n);  // credits n received bytes to span index
  void done(size_t index);                // marks span index complete
  // Moves span index back to start when it is further on: bytes credited by an attempt whose
  // data was refused are fetched again. The record is written at once.
  void rewind(size_t index, int64_t start);
  void save();                            // writes the record now

  std::vector<ChunkSpan> spans() const;

 private:
  struct Snapshot {
    uint64_t number;   // later states have larger numbers
    std::string text;  // the record
  };
  Snapshot snapshotLocked();            // the state to write; caller holds mu_
  void write(const Snapshot& snapshot);  // unless a later state was written already
  // Writes the record when the interval or the byte count says so; releases lock.
  void flushIfDue(std::unique_lock<std::mutex>& lock);
  void moveFrontLocked();                // tells front_ where the first missing byte is now

  std::mutex writeMu_;  // one write of the record at a time; taken without mu_
  uint64_t written_ = 0;
  uint64_t taken_ = 0;
  mutable std::mutex mu_;
  fs::path part_;
  int64_t size_;
  std::vector<ChunkSpan> spans_;
  std::chrono::milliseconds flushEvery_;
  FrontHash* front_;
  size_t firstOpen_ = 0;  // spans before this one are complete
  int64_t unflushed_ = 0;
  std::chrono::steady_clock::time_point saved_ = std::chrono::steady_clock::now();
};

}  // namespace korval
