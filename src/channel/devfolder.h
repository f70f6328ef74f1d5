// The developer build's folder: its own, or the live client's folder shared with it. Choosing
// one moves nothing on disk; the next install or copy fills it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"

namespace korval {

// The value dev_install_dir is to take, or the player's sentence why the folder is refused.
// separate false: "" (share the live folder). separate true: path trimmed (devDirFor when
// unset), which must be absolute, apart from the live folder (not it in any case, spelling
// or through a link, not inside it, not holding it), a folder or not there yet, and writable
// at its nearest existing folder.
Result<std::string> devFolderChoice(const Config& cfg, bool separate, const std::optional<std::string>& path);

// Refuses a live and a separate developer folder of which one is the other or lies inside it
// (base/folder_overlap.h); fine when either is unset.
Status checkDevFolderApart(const std::string& live, const std::string& dev);

// Stores the choice and saves. On the developer channel a changed folder forgets the recorded
// channel paths, which describe the old one. A failed save puts both back.
Status setDevFolder(Config& cfg, const std::string& dir);

}  // namespace korval
