// What the disk holding a folder has room for, and what a file already takes on it: the
// launcher checks both before a download so a short disk is refused up front, not half-way.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace korval {

// Bytes the current user may still write on the disk that holds folder (quotas and the
// space reserved for the system left out). folder must exist; for one not created yet ask
// its nearest existing ancestor.
Result<int64_t> freeDiskSpace(const std::filesystem::path& folder);

// Bytes file occupies on its disk, which for a sparse file is less than its length; 0 when it
// does not exist or cannot be examined.
int64_t allocatedSize(const std::filesystem::path& file);

}  // namespace korval
