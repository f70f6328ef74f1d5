/*
 * Works out how much of a download is still to fetch: a readable chunk record decides first, and
 * without one the length of a plain file does.
 */
#include "sync/part_bytes.h"

#include <algorithm>
#include <system_error>

#include "sync/chunkresume.h"
#include "sync/transfer.h"

namespace korval {

int64_t bytesInPart(const std::filesystem::path& part, int64_t size) {
  if (size <= 0) return 0;
  // The spans are what is still missing: size 100 with 30 bytes in spans gives 70 held.
  if (auto spans = loadChunkSpans(part, size)) return std::clamp<int64_t>(size - spanBytes(*spans), 0, size);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(part, ec))) return 0;
  auto have = std::filesystem::file_size(part, ec);
  // A part of full length without a record is a chunked download's whose progress is unknown.
  if (ec || int64_t(have) >= size) return 0;
  return int64_t(have);
}

int64_t bytesToFetch(const SyncTarget& target, const std::vector<ManifestFile>& files) {
  int64_t need = 0;
  for (const ManifestFile& f : files) {
    int64_t held = 0;
    // When no path can be formed, held stays 0 and the full size counts.
    if (auto path = target.pathOf(f.path)) held = bytesInPart(partPath(*path), f.size);
    need += std::max<int64_t>(0, f.size - held);
  }
  return need;
}

}  // namespace korval
