#include "content/rendererbackup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "content/renderercopy.h"
#include "sync/plan.h"

namespace korval {

namespace {

namespace fs = std::filesystem;

Error fsError(std::string context, const std::error_code& ec) {
  Error::Kind kind = Error::Kind::Plain;
  if (ec == std::errc::no_such_file_or_directory) kind = Error::Kind::NotFound;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    kind = Error::Kind::Permission;
  return Error::wrap(std::move(context), Error(ec.message(), kind));
}

// The backup folder, created owner-only when missing. A link or a file under its name is
// refused: the backups would land wherever it points.
Status ensureBackupFolder(const fs::path& dir) {
  std::error_code ec;
  auto st = fs::symlink_status(dir, ec);
  if (fs::is_directory(st)) return {};
  if (fs::exists(st)) return fail("renderer backup folder " + dir.string() + " is not a folder");
  fs::create_directories(dir, ec);
  if (ec) return fail(fsError("cannot create " + dir.string(), ec));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(fsError("cannot restrict " + dir.string(), ec));
  return {};
}

// A name beside path that nothing uses yet: prefix + random hex.
Result<fs::path> unusedName(const fs::path& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto bytes = secureRandomBytes(8);
    if (!bytes) return fail(bytes.error());
    fs::path candidate = dir / (std::string(prefix) + hexLower(*bytes));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return fail("cannot find an unused name in " + dir.string());
}

// The DLL in place as it is on disk: a link is refused, so that no file outside the client
// folder is read into the backups (from where a rollback would write it back).
Status refuseLinkedRenderer(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return {};
  fs::path to = fs::read_symlink(path, ec);
  return fail(fmt::format("{} is a link to {} — the launcher neither reads nor replaces a renderer "
                          "through a link; put the DLL itself there and try again",
                          path.string(), ec ? std::string("another file") : to.string()));
}

// Copies the DLL at path (opened without following a link) into the backup folder under a
// fresh name, hashes the copy, and keeps it under that hash unless an intact backup is there.
Result<std::string> storeBackup(const fs::path& backupDir, const fs::path& path) {
  auto incoming = unusedName(backupDir, ".incoming-");
  if (!incoming) return fail(incoming.error());
  std::error_code ec;
  auto discard = [&] { fs::remove(*incoming, ec); };
  if (auto st = copyRendererFile(path, *incoming); !st) {
    discard();
    return fail(st.error());
  }
  auto hash = hashFile(*incoming);
  if (!hash) {
    discard();
    return fail(Error::wrap("renderer backup verification failed", hash.error()));
  }
  if (verifyRendererBackup(backupDir, *hash)) {
    discard();
    return *hash;
  }
  fs::path backup = *rendererBackupPath(backupDir, *hash);
  fs::rename(*incoming, backup, ec);  // a link under the backup's name is replaced, not followed
  if (ec) {
    Error err = fsError("cannot store " + backup.string(), ec);
    discard();
    return fail(err);
  }
  logf("renderer rollback copy: {}", backup.string());
  return *hash;
}

}  // namespace

bool isSha256Hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

Result<fs::path> rendererBackupPath(const fs::path& backupDir, std::string_view sha256) {
  if (!isSha256Hex(sha256)) return fail("invalid renderer checksum " + quote(sha256));
  return backupDir / (toLower(sha256) + ".dll");
}

Result<int64_t> verifyRendererBackup(const fs::path& backupDir, std::string_view sha256) {
  auto path = rendererBackupPath(backupDir, sha256);
  if (!path) return fail(path.error());
  auto hash = hashFile(*path);
  if (!hash) return fail(hash.error());
  if (*hash != toLower(sha256)) return fail(path->string() + " does not match its checksum");
  std::error_code ec;
  auto size = fs::file_size(*path, ec);
  if (ec) return fail(fsError("cannot read " + path->string(), ec));
  return int64_t(size);
}

Result<std::string> backupRenderer(const fs::path& backupDir, const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::string();
  if (auto st = refuseLinkedRenderer(path); !st) return fail(st.error());
  if (auto st = ensureBackupFolder(backupDir); !st) return fail(st.error());
  return storeBackup(backupDir, path);
}

Status installRendererFile(const fs::path& backupDir, const fs::path& from, const fs::path& to,
                           bool gameRunning) {
  if (gameRunning) return fail("close World of Warcraft before replacing its renderer");
  if (auto h = backupRenderer(backupDir, to); !h) return fail(h.error());
  auto previous = unusedName(to.parent_path(), ".renderer-previous-");
  if (!previous) return fail(previous.error());

  // Asked first rather than read from the rename's error: Windows' rename does not report a
  // missing file as such.
  std::error_code ec;
  const bool moved = fs::exists(fs::symlink_status(to, ec));
  if (moved) {
    fs::rename(to, *previous, ec);
    if (ec) return fail(fsError("cannot move " + to.string() + " aside", ec));
  }

  fs::rename(from, to, ec);
  if (!ec) {
    if (moved) fs::remove(*previous, ec);
    return {};
  }
  Error first = fsError("cannot put " + to.string() + " in place", ec);
  if (!moved) return fail(first);
  fs::rename(*previous, to, ec);
  if (!ec) return fail(first);
  return fail(fmt::format("{}; restore failed: {} (copy retained at {})", first.text(),
                          fsError("cannot move it back", ec).text(), previous->string()));
}

Status installRendererBackup(const fs::path& backupDir, std::string_view sha256, const fs::path& to,
                             bool gameRunning) {
  if (!isSha256Hex(sha256)) return fail("invalid rollback checksum");
  if (!verifyRendererBackup(backupDir, sha256))
    return fail("rollback backup failed checksum verification");
  auto temp = unusedName(to.parent_path(), ".renderer-restore-");
  if (!temp) return fail(temp.error());
  Status done = copyRendererFile(*rendererBackupPath(backupDir, sha256), *temp);
  if (done) done = installRendererFile(backupDir, *temp, to, gameRunning);
  std::error_code ec;
  fs::remove(*temp, ec);  // nothing left there after a successful install
  return done;
}

}  // namespace korval
