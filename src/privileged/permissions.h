// The one wording of refused writes, the write test used before a folder is accepted, and the
// recognition of the system's protected locations, which the launcher does not install into.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

namespace fs = std::filesystem;

// Wraps a write error: "context: err" for ordinary errors; for a permission refusal a sentence
// naming the nearest existing folder with advice, the refusal kept at the end in parentheses
// (and still recognisable through isPermission()).
Error permissionDenied(const Error& err, std::string_view context, const fs::path& path);

// The path itself or its nearest existing ancestor folder.
fs::path nearestExistingDir(const fs::path& path);

// The protected root holding path (Program Files, the Windows folder, ...), if any.
std::optional<fs::path> protectedRoot(const fs::path& path);
bool underRoot(const fs::path& path, const fs::path& root);

struct WriteProbe {
  bool writable = false;
  std::string reason;  // a sentence for the player when not writable
};

// Creates and removes a probe file in the nearest existing folder of path.
WriteProbe probeWritable(const fs::path& path);

}  // namespace korval
