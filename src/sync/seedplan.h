// What seeding copies from one install's folder: its regular files, in a fixed order, without
// what belongs to that install only (its logs, error dumps and caches) or leftovers of
// interrupted transfers. The walk never follows a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korval {

// Whether a path relative to the source folder ("/" or "\" between elements) stays behind:
// a first element "logs", "errors" or "cache", or an ending ".part" or ".tmp" (any case).
bool seedSkipped(std::string_view rel);

struct SeedPlan {
  std::vector<std::string> files;  // relative, "/" between elements, in walk order
  int64_t bytes = 0;
};

// Walks root in lexical order within each folder without following links; skipped paths
// (a folder with everything in it) and anything but regular files are left out. The first
// error of the walk ends it.
Result<SeedPlan> planSeed(const std::filesystem::path& root);

}  // namespace korval
