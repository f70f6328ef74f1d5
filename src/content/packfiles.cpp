/*
 * Walks the files recorded for one pack, removes each through removeDelivered and sorts the
 * outcomes into bytes freed and files kept.
 */
#include "content/packfiles.h"

#include "sync/delivered_files.h"

namespace korval {

Result<PackDeletion> deletePackFiles(DeliveryRecord& record, const std::string& clientDir, const std::string& id) {
  PackDeletion out;
  const std::string source = deliveredByPack(id);
  for (const auto& f : record.filesOf(clientDir, source)) {
    auto removed = removeDelivered(record, clientDir, f.path, source);
    // Files handled before the failure stay removed, but their totals in out are not returned.
    if (!removed) return failWrap("cannot remove " + f.path, removed.error());
    if (*removed == RemoveOutcome::Removed) out.freed += f.size;
    if (*removed == RemoveOutcome::Kept) {
      out.kept.push_back(f.path);
      record.forget(clientDir, f.path);  // the player's now
    }
  }
  return out;
}

}  // namespace korval
