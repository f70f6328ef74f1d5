// The one wording of refused writes, the write test used before a folder is accepted, the
// recognition of the system's protected locations, which the launcher does not install into,
// and the clearing of the client's realm-record cache (Cache/WDB).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"

namespace korval {

namespace fs = std::filesystem;

// Wraps a write error: "context: err" for ordinary errors; for a permission refusal a sentence
// naming the nearest existing folder with advice, the refusal kept at the end in parentheses
// (and still recognisable through isPermission()).
Error permissionDenied(const Error& err, std::string_view context, const fs::path& path);

// The path itself or its nearest existing ancestor folder.
fs::path nearestExistingDir(const fs::path& path);

// The protected root holding path (Program files, the Windows folder, ...), if any.
std::optional<fs::path> protectedRoot(const fs::path& path);
bool underRoot(const fs::path& path, const fs::path& root);

struct WriteProbe {
  bool writable = false;
  std::string reason;  // a sentence for the player when not writable
};

// Creates and removes a probe file in the nearest existing folder of path.
WriteProbe probeWritable(const fs::path& path);

// What clearing the cache did; the cache endpoint and the elevated child report it.
struct CacheSweep {
  int files = 0;      // removed
  int64_t bytes = 0;  // freed by the removed files
  int locked = 0;     // left because another process has them open (the game)
  int denied = 0;     // left because the permission was refused
  int failed = 0;     // left for any other reason

  bool complete() const { return locked == 0 && denied == 0 && failed == 0; }
  bool operator==(const CacheSweep&) const = default;
};
void to_json(json& j, const CacheSweep& s);    // keys files, bytes, locked, denied, failed
void from_json(const json& j, CacheSweep& s);  // a missing or mistyped key counts as 0

// Removes every file under the client's Cache/WDB (folders stay), counting what could not be
// removed, and logs the counts. No client folder or no cache folder: all zeros, nothing logged.
// Fails only when the cache folder's path cannot be formed.
Result<CacheSweep> clearClientCache(const Config& cfg);

}  // namespace korval
