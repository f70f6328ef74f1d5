// The update plan: which files of a manifest are missing or wrong in the client folder, why,
// and how many bytes must be fetched. A quick plan trusts the size of large files; a deep plan
// (Repair, add-on syncs) hashes every file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "sync/manifest.h"
#include "sync/target.h"

namespace korval {


// Files from this size on are trusted by size in a quick plan.
inline constexpr int64_t kQuickHashLimit = 64ll << 20;

struct Plan {
  std::vector<ManifestFile> missing;   // nothing readable at the path, manifest order
  std::vector<ManifestFile> outdated;  // present but wrong size or checksum, manifest order
  int64_t totalSize = 0;               // published size of every planned entry
  std::map<std::string, std::string> why;  // path as the manifest spells it -> reason

  void note(const std::string& path, std::string reason);
  std::string reason(const std::string& path) const;
  bool empty() const { return missing.empty() && outdated.empty(); }
};

using KeepFilter = std::function<bool(const ManifestFile&)>;
// progress(i, n): i is the entry's index in the whole manifest, n the manifest's length.
using PlanProgress = std::function<void(size_t i, size_t n)>;

Result<Plan> buildPlan(const SyncTarget& target, const Manifest& m, bool deep,
                       const KeepFilter& keep = {},
                       const std::atomic<bool>* cancel = nullptr,
                       const PlanProgress& progress = {});

// SHA-256 of the file's contents as 64 lower-case hex digits.
Result<std::string> hashFile(const std::filesystem::path& path);

// The size-mismatch reason, exact in bytes when the human forms would read alike.
std::string sizeDiffNote(int64_t here, int64_t published);

}  // namespace korval
