// Windows side of the launcher's locations. Not built on Linux; the Windows port fills it:
//   executablePath: GetModuleFileNameW, then GetFinalPathNameByHandleW to resolve links.
//   exeDir:         its folder, else the unresolved path's folder, else the working directory.
//   userStateDir:   LOCALAPPDATA, else SHGetKnownFolderPath(FOLDERID_RoamingAppData).
//   defaultClientDir: exeDir() / "WoW".
//   homeDir:        SHGetKnownFolderPath(FOLDERID_Profile), empty when it fails.
#include "config/state_dirs.h"

#error "the Windows port of state_dirs is not written yet"
