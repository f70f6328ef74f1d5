/*
 * Decides from the record and the bytes on disk whether a delivered file may go. removeDelivered
 * asks deliveredUnchanged before it removes anything, and forgets the entry only after the removal
 * has succeeded, so a failed one stays listed.
 */
#include "sync/delivered_files.h"

#include <filesystem>

#include "base/beneath.h"
#include "base/client_path.h"
#include "base/text.h"
#include "sync/plan.h"

namespace korval {

namespace fs = std::filesystem;

bool deliveredUnchanged(const DeliveryRecord& record, const std::string& clientDir, const std::string& path,
                        const std::string& source) {
  auto entry = record.find(clientDir, path);
  if (!entry || (!source.empty() && entry->source != source)) return false;
  auto at = pathInside(clientDir, path);
  if (!at) return false;
  std::error_code ec;
  // symlink_status does not follow links, so a link to an identical file is still refused.
  auto st = fs::symlink_status(*at, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(*at, ec);
  if (ec || int64_t(size) != entry->file.size) return false;
  // Hashing comes last, so a file is read in full only when its size already matches.
  auto digest = hashFile(*at);
  return digest && equalFold(*digest, entry->file.sha256);
}

Result<RemoveOutcome> removeDelivered(DeliveryRecord& record, const std::string& clientDir, const std::string& path,
                                const std::string& source) {
  auto at = pathInside(clientDir, path);
  if (!at) return fail(at.error());
  std::error_code ec;
  // A dangling link counts as existing here and ends as Kept, not Absent.
  if (!fs::exists(fs::symlink_status(*at, ec))) {
    if (auto entry = record.find(clientDir, path); entry && (source.empty() || entry->source == source))
      record.forget(clientDir, path);
    return RemoveOutcome::Absent;
  }
  if (!deliveredUnchanged(record, clientDir, path, source)) return RemoveOutcome::Kept;
  if (auto removed = removeBeneath(clientDir, *at); !removed) return fail(removed.error());
  record.forget(clientDir, path);
  return RemoveOutcome::Removed;
}

}  // namespace korval
