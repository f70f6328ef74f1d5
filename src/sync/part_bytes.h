// How much of a planned file an unfinished download already holds in its ".part" (and the
// resume record beside it), so that progress and the size offered for an update count only
// what is still to fetch, whichever run left the part behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "sync/manifest.h"
#include "sync/target.h"

namespace korval {

// Bytes of a file of this size the next attempt will not fetch again: a chunked part's
// completed share by its record, a single stream's part by its length (when shorter than the
// file), else 0. A link under the part's name holds nothing.
int64_t bytesInPart(const std::filesystem::path& part, int64_t size);

// The files' sizes less what their parts in target's client folder already hold.
int64_t bytesToFetch(const SyncTarget& target, const std::vector<ManifestFile>& files);

}  // namespace korval
