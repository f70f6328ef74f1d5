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
    spans.push_back(s);
  }
  return spans;
}

ChunkProgress::ChunkProgress(fs::path part, int64_t size, std::vector<ChunkSpan> spans)
    : part_(std::move(part)), size_(size), spans_(std::move(spans)) {}

void ChunkProgress::advance(size_t index, int64_t n) {
  if (n <= 0) return;
  std::lock_guard lock(mu_);
  if (index >= spans_.size()) return;
  spans_[index].start += n;
  unflushed_ += n;
  if (unflushed_ >= kRecordFlushBytes) saveLocked();
}

void ChunkProgress::done(size_t index) {
  std::lock_guard lock(mu_);
  if (index >= spans_.size()) return;
  spans_[index].start = spans_[index].end + 1;
  saveLocked();
}

void ChunkProgress::save() {
  std::lock_guard lock(mu_);
  saveLocked();
}

std::vector<ChunkSpan> ChunkProgress::spans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

void ChunkProgress::saveLocked() {
  unflushed_ = 0;
  // The record only saves refetching: a failed write leaves the previous record (or none),
  // and writeFileAtomic removes its temporary file.
  (void)writeFileAtomic(spansPath(part_), encodeChunkState(size_, spans_));
}

}  // namespace korval
