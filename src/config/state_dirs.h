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
// Where a client goes when none is configured: a folder the player owns. Linux:
// $XDG_DATA_HOME/Korval/WoW, else ~/.local/share/Korval/WoW (an installed launcher sits in a
// system folder nobody may write to); Windows: the executable's folder joined with "WoW".
fs::path defaultClientDir();
// The current user's home folder ("~" in a typed path); empty when it is not known.
fs::path homeDir();

}  // namespace korval
