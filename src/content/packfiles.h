// Unticking a pack deletes the files the delivery record says the pack put into the client
// folder, and nothing else: not what its manifest lists now (the realm may have changed it),
// and not a file the player changed since (it is the player's now, and stays). No file is
// deleted through a linked folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/delivery_record.h"

namespace korval {

struct PackDeletion {
  int64_t freed = 0;               // the recorded sizes of the files deleted
  std::vector<std::string> kept;   // recorded, but changed since: left in place
};

// Deletes pack id's recorded files from clientDir in path order; an absent file is skipped.
// Deleted, absent and kept files leave the record. The first failure ends the walk ("cannot
// remove <path>: <cause>"; a refused permission stays recognisable through isPermission()).
Result<PackDeletion> deletePackFiles(DeliveryRecord& record, const std::string& clientDir, const std::string& id);

}  // namespace korval
