// The update plan: which files of a manifest are missing or wrong in the client folder, why,
// and how many bytes must be fetched. A quick plan trusts the size of large files and hashes
// the rest, so a damaged small file is found whatever its times say; a deep plan (Repair,
// add-on syncs) hashes every file. The files are looked at, and hashed, on as many threads as
// the machine has cores (hashed largest first, so that the last big file does not run alone).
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
#include "sync/partfile.h"
#include "sync/target.h"

namespace korval {


// Files from this size on are trusted by size in a quick plan.
inline constexpr int64_t kQuickHashLimit = 64ll << 20;

struct Plan {
  std::vector<ManifestFile> missing;   // nothing readable at the path, manifest order
  std::vector<ManifestFile> outdated;  // present but wrong size or checksum, manifest order
  int64_t totalSize = 0;               // published size of every planned entry
  size_t wrongSize = 0;                // outdated entries whose size on disk is not the published one
  std::map<std::string, std::string> why;  // path as the manifest spells it -> reason
  // Manifest indexes of the entries this plan hashed and found to hold the published bytes
  // (links left out): the delivery record may adopt them.
  std::vector<size_t> hashedMatches;

  void note(const std::string& path, std::string reason);
  std::string reason(const std::string& path) const;
  bool empty() const { return missing.empty() && outdated.empty(); }
  // Files known broken without hashing anything: missing, or of another size than published.
  size_t broken() const { return missing.size() + wrongSize; }
};

using KeepFilter = std::function<bool(const ManifestFile&)>;

// How far a plan is. While the entries are looked at, checked is the index of the entry in
// the whole manifest; while the files are hashed, the count of entries whose check is over.
// hashed and toHash count the bytes of the files that are hashed (0 before hashing starts).
struct PlanStatus {
  size_t checked = 0;
  size_t entries = 0;
  int64_t hashed = 0;
  int64_t toHash = 0;
  bool operator==(const PlanStatus&) const = default;
};
// Called from the hashing threads too, one call at a time.
using PlanProgress = std::function<void(const PlanStatus&)>;

Result<Plan> buildPlan(const SyncTarget& target, const Manifest& m, bool deep,
                       const KeepFilter& keep = {},
                       const std::atomic<bool>* cancel = nullptr,
                       const PlanProgress& progress = {});

// Only what can be seen without reading a file: every entry present with its published size.
// Fast enough to run before each start of the game (no hashing, one stat per entry).
Result<Plan> buildSizePlan(const SyncTarget& target, const Manifest& m);

// SHA-256 of the file's contents as 64 lower-case hex digits.
Result<std::string> hashFile(const std::filesystem::path& path);
// The same, telling onRead the size of every block read; false from it stops the hashing
// with the cancellation error.
using HashProgress = std::function<bool(int64_t bytes)>;
Result<std::string> hashFile(const std::filesystem::path& path, const HashProgress& onRead);
// The same for a file already open, read from where it stands to its end.
Result<std::string> hashOpenFile(PartFile& file, const HashProgress& onRead = {});

// The size-mismatch reason, exact in bytes when the human forms would read alike.
std::string sizeDiffNote(int64_t here, int64_t published);

}  // namespace korval
