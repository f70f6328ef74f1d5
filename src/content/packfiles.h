// Unticking a pack deletes the files its manifest lists from the client folder, and nothing
// else: the manifest must pass the pack path rule as a whole, folders stay, and no file is
// deleted through a linked folder (it would lie outside the client folder).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "sync/manifest.h"

namespace korval {

// Deletes every listed file of the pack in manifest order; a missing file is skipped. The
// first failure ends the walk (files removed before it stay removed): "refusing to delete
// anything for this pack: <why>" for a refused manifest, "refusing to delete <quoted path>:
// <why>" for a path that cannot be placed in the client folder, "cannot remove <path>: <cause>"
// for a failed removal (a refused permission stays recognisable through isPermission()).
Status deletePackFiles(const std::filesystem::path& clientDir, const Manifest& m);

// What unticking frees: the sum of the listed sizes, whether or not the files were there.
int64_t packBytes(const Manifest& m);

}  // namespace korval
