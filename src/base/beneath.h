// Files under a folder the launcher fills (the client folder, the state folder, the renderer
// backups), reached without ever following a link below that folder. The folder itself may be
// a link (the player chose it); every element under it is opened one step at a time, and a
// link on the way, or under the final name, is refused with an error that names it. A file
// under such a folder can be replaced by someone else while the launcher runs; what the
// launcher writes still lands only where it means to write.
//
// Paths are given whole (root / rel, as the callers build them) and must lie under root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval {

// An open file or folder: a descriptor on POSIX, a HANDLE on Windows. Closed on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(intptr_t handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  intptr_t get() const { return handle_; }
  intptr_t release();
  bool isOpen() const { return handle_ != kNone; }

  static constexpr intptr_t kNone = -1;

 private:
  intptr_t handle_ = kNone;
};

enum class OpenBeneath {
  Read,    // an existing file
  Write,   // the file as it is, created when absent
  Append,  // as Write, every write going to the end
  Fresh,   // whatever is under the name is removed first, then the file is created exclusively
};

// A folder under root, held open while the object lives: the files in it are opened, renamed
// and removed by name from the held handle, so a run over many files of one folder walks the
// way to it once. No element of that way is a link (on Windows the folders stay open without
// delete sharing, so none of them can be swapped for one meanwhile). Errors name root/...
// paths as the free functions below do.
class HeldFolder {
 public:
  // The folder dir under root (root itself when dir is root); create makes each missing one,
  // a missing root as it is named.
  static Result<HeldFolder> open(const std::filesystem::path& root, const std::filesystem::path& dir,
                                 bool create = false);
  // The folder dir under this one, reached from it.
  Result<HeldFolder> subfolder(const std::filesystem::path& dir, bool create = false) const;

  const std::filesystem::path& path() const { return path_; }
  // The file name of this folder, opened as openBeneath opens it.
  Result<FileHandle> openFile(const std::string& name, OpenBeneath how, unsigned mode = 0644) const;
  // Renames from (in this folder) to to in the folder into; a link under to is replaced.
  Status rename(const std::string& from, const HeldFolder& into, const std::string& to) const;
  // Removes the file name itself; an absent file is no error.
  Status remove(const std::string& name) const;

 private:
  HeldFolder(std::filesystem::path root, std::filesystem::path path, std::vector<FileHandle> held)
      : root_(std::move(root)), path_(std::move(path)), held_(std::move(held)) {}

  std::filesystem::path root_;
  std::filesystem::path path_;
  std::vector<FileHandle> held_;  // POSIX: the folder; Windows: the folders below root down to it
};

// Opens the file at path (under root) without following a link. Write and Append refuse a
// file that has further names (a hard link): writing it would change that other file too.
// mode: the permission bits of a new file. Parent folders must exist.
Result<FileHandle> openBeneath(const std::filesystem::path& root, const std::filesystem::path& path,
                               OpenBeneath how, unsigned mode = 0644);

// Creates each missing folder from root down to dir (0755), none through a link; a missing
// root is created as it is named (the chosen folder).
Status createFoldersBeneath(const std::filesystem::path& root, const std::filesystem::path& dir);

// Renames from to to (both under root); a link under the name to is replaced, not followed.
Status renameBeneath(const std::filesystem::path& root, const std::filesystem::path& from,
                     const std::filesystem::path& to);

// Removes the file at path itself (a link is removed, not what it points to); an absent file
// is no error.
Status removeBeneath(const std::filesystem::path& root, const std::filesystem::path& path);

// Takes an exclusive lock on the folder dir under root, held until the handle closes: writers
// of one folder's temporary files take turns.
Result<FileHandle> lockFolderBeneath(const std::filesystem::path& root,
                                     const std::filesystem::path& dir);

}  // namespace korval
