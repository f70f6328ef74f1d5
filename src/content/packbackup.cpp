/*
 * Moves files between the client folder and a backup tree per pack, copying first and deleting the
 * source last, so a failed copy leaves the source in place. keepPlayerFile takes one file out of
 * the client; restorePlayerFiles walks a pack's tree and brings its files back. Both copy through
 * copyFileFresh, and a file whose place is taken stays in the backup.
 */
#include "content/packbackup.h"

#include <system_error>

#include "base/beneath.h"
#include "base/client_path.h"
#include "base/log.h"
#include "base/text.h"

namespace korval {

namespace {

namespace fs = std::filesystem;

fs::path backupOf(const fs::path& backupRoot, const std::string& id, const std::string& path) {
  // relative_path() drops a leading root, because joining an absolute path would discard
  // backupRoot and id.
  return backupRoot / id / fs::path(replaceAll(path, "\\", "/")).relative_path();
}

// Copies from (a regular file, not a link) to a new file at to, through to + ".part".
Status copyFileFresh(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto st = fs::symlink_status(from, ec);
  if (!fs::is_regular_file(st)) return fail(from.string() + " is not a plain file — it was left alone");
  fs::path part = to;
  part += ".part";
  fs::remove(part, ec);  // a leftover or a link under that name goes; it is never written through
  fs::copy_file(from, part, ec);
  // The rename shows the file under its final name only once it is complete. It may replace a file
  // already at to, so both callers first check that nothing stands there.
  if (!ec) fs::rename(part, to, ec);
  if (ec) {
    // A separate code keeps the cause in ec for the message below.
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(Error::fromErrorCode("cannot copy " + from.string() + " to " + to.string(), ec));
  }
  return {};
}

Status ensureFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::fromErrorCode("cannot create " + dir.string(), ec));
  return {};
}

}  // namespace

Status keepPlayerFile(const fs::path& backupRoot, const std::string& clientDir, const std::string& id,
                      const std::string& path) {
  auto at = pathInside(clientDir, path);
  if (!at) return fail(at.error());
  fs::path kept = backupOf(backupRoot, id, path);
  std::error_code ec;
  // symlink_status makes a dangling link count as an earlier copy too.
  if (fs::exists(fs::symlink_status(kept, ec)))
    return fail("an earlier copy of your " + path + " is already kept in " + kept.string() +
                " — put it back or remove it first");
  if (auto st = ensureFolder(backupRoot); !st) return st;
  fs::permissions(backupRoot, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (auto st = ensureFolder(kept.parent_path()); !st) return st;
  if (auto st = copyFileFresh(*at, kept); !st) return st;
  if (auto removed = removeBeneath(clientDir, *at); !removed) {
    // The original is still in place, and a copy left here would make the next attempt fail the
    // check for an earlier one.
    fs::remove(kept, ec);
    return fail(removed.error());
  }
  logf("kept your {} in {} — it goes back when the pack is unticked", path, kept.string());
  return {};
}

Restored restorePlayerFiles(const fs::path& backupRoot, const std::string& clientDir, const std::string& id) {
  Restored out;
  const fs::path root = backupRoot / id;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return out;
  // Paths are gathered before any are restored, since deleting backups during the walk would
  // disturb the iterator.
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path().extension() != ".part") files.push_back(it->path());
  for (const auto& kept : files) {
    std::string rel = kept.lexically_relative(root).generic_string();
    auto at = pathInside(clientDir, rel);
    if (!at) continue;
    if (fs::exists(fs::symlink_status(*at, ec))) {
      out.waiting.push_back(rel);
      continue;
    }
    if (auto made = createFoldersBeneath(clientDir, at->parent_path()); !made) {
      out.waiting.push_back(rel);
      continue;
    }
    if (!copyFileFresh(kept, *at)) {
      out.waiting.push_back(rel);
      continue;
    }
    // Reached only after a complete copy; the failures above leave the backup where it is.
    fs::remove(kept, ec);
    out.restored.push_back(rel);
  }
  // Folders the restored files left empty go, the pack's folder with them.
  for (bool removed = true; removed;) {
    // Each pass removes one empty folder and starts over, since that may empty its parent. For
    // a/b/c with nothing inside, three passes remove c, b and a, and a fourth finds nothing. A
    // failed removal also ends the loop.
    removed = false;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec) && fs::is_empty(it->path(), ec)) {
        removed = fs::remove(it->path(), ec);
        break;
      }
  }
  if (fs::is_empty(root, ec)) fs::remove(root, ec);
  return out;
}

}  // namespace korval
