// The rules for a path inside the client folder (or any folder the launcher fills from a
// published list): relative, "/" or "\\" separated, and never leaving the folder once "." and
// ".." are resolved.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

// Returns the path cleaned and "/"-separated ("Data/./enUS/../x.MPQ" -> "Data/x.MPQ"), or
// "empty path", "path must be relative: <rel>", "path escapes install dir: <rel>".
Result<std::string> cleanClientRelative(std::string_view rel);

// The path joined onto dir with the native separator; refuses what cleanClientRelative refuses
// and an empty dir ("no install folder is configured"), which would land the file in whatever
// the working directory is.
Result<std::filesystem::path> pathInside(std::string_view dir, std::string_view rel);

}  // namespace korval
