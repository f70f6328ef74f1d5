// The player's own files that a content pack replaced with the player's consent. Each is kept
// in "pack-backups" beside launcher.json (owner-only), under <pack id>/<its path>, and goes
// back into the client folder when the pack is unticked. Nothing is read or written through a
// link: a link where a player's file should be is refused, not followed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval {

inline constexpr std::string_view kPackBackupFolderName = "pack-backups";

// Moves the player's file at path (a manifest path in clientDir) to <backupRoot>/<id>/<path>:
// copied there through a ".part" name, then removed from the client folder. An earlier backup
// under that name is not overwritten: the move is refused.
Status keepPlayerFile(const std::filesystem::path& backupRoot, const std::string& clientDir, const std::string& id,
                      const std::string& path);

struct Restored {
  std::vector<std::string> restored;  // back in the client folder
  std::vector<std::string> waiting;   // still in the backup folder: something stands in their place
};

// Puts every kept file of pack id back where nothing stands now, and removes its backup.
Restored restorePlayerFiles(const std::filesystem::path& backupRoot, const std::string& clientDir,
                            const std::string& id);

}  // namespace korval
