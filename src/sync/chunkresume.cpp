#include "sync/chunkresume.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/fs.h"
#include "base/json.h"
#include "sync/front_hash.h"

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
  std::optional<ChunkSpan> open;  // the span being built from neighbours that meet
  for (const auto& s : spans) {
    if (s.complete()) continue;
    if (open && open->end + 1 == s.start) {
      open->end = s.end;
      continue;
    }
    if (open) list.push_back({open->start, open->end});
    open = s;
  }
  if (open) list.push_back({open->start, open->end});
  doc["spans"] = std::move(list);
  return dumpJSON(doc, -1);
}

std::optional<std::vector<ChunkSpan>> loadChunkSpans(const fs::path& part, int64_t size) {
  auto text = readFile(spansPath(part), 1 << 20);
  if (!text) return std::nullopt;
  auto doc = parseJSON(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto recorded = jsonInt(*doc, "size");
  if (!recorded || *recorded != size) return std::nullopt;  // republished, or not ours

  std::error_code ec;
  auto partSize = fs::file_size(part, ec);
  if (ec || int64_t(partSize) != size) return std::nullopt;

  auto it = doc->find("spans");
  if (it == doc->end() || !it->is_array() || it->size() > kMaxRecordSpans) return std::nullopt;
  std::vector<ChunkSpan> spans;
  int64_t lastEnd = -1;
  for (const auto& v : *it) {
    ChunkSpan s;
    // One bad span spoils the record.
    if (!decodeSpan(v, s) || !spanFits(s, size)) return std::nullopt;
    // Spans come in file order and a span's start only moves forward, so what is left of a
    // span always begins after the end of the one before it; anything else would have two
    // connections fetch (and write) the same bytes.
    if (s.start <= lastEnd) return std::nullopt;
    lastEnd = s.end;
    if (!s.complete()) spans.push_back(s);
  }
  return spans;
}

int64_t spanBytes(const std::vector<ChunkSpan>& spans) {
  int64_t n = 0;
  for (const auto& s : spans) n += s.end - s.start + 1;
  return n;
}

ChunkProgress::ChunkProgress(fs::path part, int64_t size, std::vector<ChunkSpan> spans,
                             std::chrono::milliseconds flushEvery, FrontHash* front)
    : part_(std::move(part)), size_(size), spans_(std::move(spans)), flushEvery_(flushEvery), front_(front) {
  std::lock_guard lock(mu_);
  moveFrontLocked();
}

void ChunkProgress::advance(size_t index, int64_t n) {
  if (n <= 0) return;
  std::unique_lock lock(mu_);
  if (index >= spans_.size()) return;
  spans_[index].start += n;
  unflushed_ += n;
  if (index == firstOpen_) moveFrontLocked();
  flushIfDue(lock);
}

void ChunkProgress::rewind(size_t index, int64_t start) {
  std::unique_lock lock(mu_);
  if (index >= spans_.size() || start >= spans_[index].start) return;
  spans_[index].start = start;
  firstOpen_ = std::min(firstOpen_, index);
  moveFrontLocked();
  auto snapshot = snapshotLocked();
  lock.unlock();
  write(snapshot);
}

// A piece takes a fraction of a second, so its end goes to the record with the next flush
// instead of a write (and fsync) of its own.
void ChunkProgress::done(size_t index) {
  std::unique_lock lock(mu_);
  if (index >= spans_.size()) return;
  spans_[index].start = spans_[index].end + 1;
  if (index == firstOpen_) moveFrontLocked();
  flushIfDue(lock);
}

void ChunkProgress::flushIfDue(std::unique_lock<std::mutex>& lock) {
  if (unflushed_ < kRecordFlushBytes && std::chrono::steady_clock::now() - saved_ < flushEvery_) return;
  auto snapshot = snapshotLocked();
  lock.unlock();
  write(snapshot);
}

void ChunkProgress::moveFrontLocked() {
  while (firstOpen_ < spans_.size() && spans_[firstOpen_].complete()) ++firstOpen_;
  if (front_) front_->moveTo(firstOpen_ < spans_.size() ? spans_[firstOpen_].start : size_);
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
