// The resume record of a chunked download, kept beside the ".part" file P as P + ".spans":
//
//   {"size":1073741824,"spans":[[0,37025579],[37025580,74051159],…]}
//
// written without white space. "size" is the file's published size and the length of P.
// Each span is [start, end]: bytes start..end (inclusive) of that span are still to come,
// everything of the span before start is already in P; a complete span has start = end + 1.
// The record is replaced through P + ".spans.tmp" and a rename, so it is always whole, and it
// is validated on load before it is trusted (size, length of P, every span's bounds, spans
// in file order without overlaps).
//
// It is rewritten while bytes arrive (every kRecordFlushInterval, or kRecordFlushBytes when
// they come faster), whenever a span completes and when the download ends, so that an
// interruption costs a fraction of a second of each connection's work.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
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
// No plan ever has more spans than this; a record with more is damaged.
inline constexpr size_t kMaxSpans = 32;

fs::path spansPath(const fs::path& part);  // P + ".spans"

// The record's text for size and spans.
std::string encodeChunkState(int64_t size, const std::vector<ChunkSpan>& spans);

// The saved spans, or an empty list when there is no usable record.
std::vector<ChunkSpan> loadChunkSpans(const fs::path& part, int64_t size);

// The resume state of one chunked download, shared by its span tasks.
class ChunkProgress {
 public:
  ChunkProgress(fs::path part, int64_t size, std::vector<ChunkSpan> spans,
                std::chrono::milliseconds flushEvery = kRecordFlushInterval);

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

  std::mutex writeMu_;  // one write of the record at a time; taken without mu_
  uint64_t written_ = 0;
  uint64_t taken_ = 0;
  mutable std::mutex mu_;
  fs::path part_;
  int64_t size_;
  std::vector<ChunkSpan> spans_;
  std::chrono::milliseconds flushEvery_;
  int64_t unflushed_ = 0;
  std::chrono::steady_clock::time_point saved_ = std::chrono::steady_clock::now();
};

}  // namespace korval
