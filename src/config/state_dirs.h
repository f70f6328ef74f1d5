// Where the launcher lives and where it keeps its per-user state.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace korval {

namespace fs = std::filesystem;

// The running executable, links resolved.
Result<fs::path> executablePath();
// The executable's folder; the current working directory when the executable is unknown.
fs::path exeDir();
// The per-user folder that holds the launcher's "Korval" folder: LOCALAPPDATA when set,
// else the platform's per-user configuration folder. Fails when neither is known.
Result<fs::path> userStateDir();

}  // namespace korval
