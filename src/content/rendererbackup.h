// The content-addressed backup of developer renderer DLLs. Every realm.dll that is replaced
// is first kept in the backup folder ("renderer-backups" beside launcher.json, owner-only)
// under its own SHA-256 (lower-case hex) + ".dll", so one step back can always restore it and
// a DLL is never stored twice. Every function takes the folders it works in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

inline constexpr std::string_view kRendererBackupFolderName = "renderer-backups";

// 64 hexadecimal digits (a SHA-256), any case.
bool isSha256Hex(std::string_view s);

// <backupDir>/<lower-case sha256>.dll; refuses anything that is not a SHA-256 digest, so a
// hash taken from a configuration file or a manifest can never name another file.
Result<std::filesystem::path> rendererBackupPath(const std::filesystem::path& backupDir,
                                                 std::string_view sha256);

// The size of the backup with this hash when it is there and hashes to it.
Result<int64_t> verifyRendererBackup(const std::filesystem::path& backupDir,
                                     std::string_view sha256);

// Keeps a copy of the file at path in backupDir (created 0700) unless an intact one is already
// there, and returns its hash; "" when there is no file. A link at path is refused with the
// player's sentence: its bytes belong to some other file. The copy is written to a fresh
// name in backupDir, hashed, and renamed to "<hash>.dll", so a link under that name is
// replaced, never followed.
Result<std::string> backupRenderer(const std::filesystem::path& backupDir,
                                   const std::filesystem::path& path);

// Puts from in place of to so that it can be undone: to is backed up, moved aside to a
// reserved ".renderer-previous-*" name, from is renamed to to, and only then is the previous
// file deleted; a failed rename puts the previous file back. Refused while the game runs.
Status installRendererFile(const std::filesystem::path& backupDir,
                           const std::filesystem::path& from, const std::filesystem::path& to,
                           bool gameRunning);

// Restores the backup with this hash over to (one step back): the backup must hash to it;
// it is copied to a ".renderer-restore-*" file beside to (removed on every way out) and
// installed with installRendererFile.
Status installRendererBackup(const std::filesystem::path& backupDir, std::string_view sha256,
                             const std::filesystem::path& to, bool gameRunning);

}  // namespace korval
