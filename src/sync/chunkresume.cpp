#include "sync/chunkresume.h"

#include <system_error>

#include "base/fs.h"
#include "base/json.h"

namespace korval {

namespace {

// A two-integer array [start, end]; anything else is not a span.
bool decodeSpan(const json& v, ChunkSpan& out) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
    return false;
  out.start = v[0].get<int64_t>();
  out.end = v[1].get<int64_t>();
  return true;
}

bool spanFits(const ChunkSpan& s, int64_t size) {
  return s.start >= 0 && s.end < size && s.start <= s.end + 1;
}

}  // namespace

fs::path spansPath(const fs::path& part) {
  fs::path p = part;
  p += ".spans";
  return p;
}

std::string encodeChunkState(int64_t size, const std::vector<ChunkSpan>& spans) {
  ordered_json doc;
  doc["size"] = size;
  ordered_json list = ordered_json::array();
  for (const auto& s : spans) list.push_back({s.start, s.end});
  doc["spans"] = std::move(list);
  return dumpJSON(doc, -1);
}

std::vector<ChunkSpan> loadChunkSpans(const fs::path& part, int64_t size) {
  auto text = readFile(spansPath(part), 1 << 20);
  if (!text) return {};
  auto doc = parseJSON(*text);
  if (!doc || !doc->is_object()) return {};
  auto recorded = jsonInt(*doc, "size");
  if (!recorded || *recorded != size) return {};  // republished, or not ours

  std::error_code ec;
  auto partSize = fs::file_size(part, ec);
  if (ec || int64_t(partSize) != size) return {};

  auto it = doc->find("spans");
  if (it == doc->end() || !it->is_array() || it->size() > kMaxSpans) return {};
  std::vector<ChunkSpan> spans;
  for (const auto& v : *it) {
    ChunkSpan s;
    if (!decodeSpan(v, s) || !spanFits(s, size)) return {};  // one bad span spoils the record
    // Spans come in file order and a span's start only moves forward, so what is left of a
    // span always begins after the end of the one before it; anything else would have two
    // connections fetch (and write) the same bytes.
    if (!spans.empty() && s.start <= spans.back().end) return {};
    spans.push_back(s);
  }
  return spans;
}

ChunkProgress::ChunkProgress(fs::path part, int64_t size, std::vector<ChunkSpan> spans,
                             std::chrono::milliseconds flushEvery)
    : part_(std::move(part)), size_(size), spans_(std::move(spans)), flushEvery_(flushEvery) {}

void ChunkProgress::advance(size_t index, int64_t n) {
  if (n <= 0) return;
  std::unique_lock lock(mu_);
  if (index >= spans_.size()) return;
  spans_[index].start += n;
  unflushed_ += n;
  if (unflushed_ < kRecordFlushBytes && std::chrono::steady_clock::now() - saved_ < flushEvery_) return;
  auto snapshot = snapshotLocked();
  lock.unlock();
  write(snapshot);
}

void ChunkProgress::rewind(size_t index, int64_t start) {
  std::unique_lock lock(mu_);
  if (index >= spans_.size() || start >= spans_[index].start) return;
  spans_[index].start = start;
  auto snapshot = snapshotLocked();
  lock.unlock();
  write(snapshot);
}

void ChunkProgress::done(size_t index) {
  std::unique_lock lock(mu_);
  if (index >= spans_.size()) return;
  spans_[index].start = spans_[index].end + 1;
  auto snapshot = snapshotLocked();
  lock.unlock();
  write(snapshot);
}

void ChunkProgress::save() {
  std::unique_lock lock(mu_);
  auto snapshot = snapshotLocked();
  lock.unlock();
  write(snapshot);
}

std::vector<ChunkSpan> ChunkProgress::spans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

ChunkProgress::Snapshot ChunkProgress::snapshotLocked() {
  unflushed_ = 0;
  saved_ = std::chrono::steady_clock::now();
  return {++taken_, encodeChunkState(size_, spans_)};
}

// The file is written outside mu, so the span tasks do not wait for the disk; the numbering
// keeps an older state from replacing a newer one written meanwhile.
void ChunkProgress::write(const Snapshot& snapshot) {
  std::lock_guard lock(writeMu_);
  if (snapshot.number <= written_) return;
  written_ = snapshot.number;
  // The record only saves refetching: a failed write leaves the previous record (or none),
  // and writeFileAtomic removes its temporary file.
  (void)writeFileAtomic(spansPath(part_), snapshot.text);
}

}  // namespace korval
