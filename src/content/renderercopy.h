// The one way a renderer DLL is copied: into a file that belongs to the user alone, and never
// through a link. The source is the client's realm.dll or a backup, read only when it is not a
// link; the destination is a fresh name in the backup folder or a temporary file beside the
// client's realm.dll, and a link planted under that name is refused, not followed, so the copy
// cannot land outside its folder.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace korval {

// Copies from to to, creating or truncating to with owner-only read and write permission.
// A copy error takes precedence over a close error. Fails when from or to is a link.
Status copyRendererFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korval
