// An advisory lock on a file, held by this process until the FileLock goes away or the
// process ends (for any reason: the system drops the lock of a dead process, so a lock file
// left behind by a crash never blocks anyone). The file itself carries a short record of the
// holder that other processes may read while the lock is held.
#pragma once

#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

class FileLock {
 public:
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock without waiting: the lock, nullptr when another process (or another
  // FileLock of this one) holds it, or an error when the file cannot be opened.
  static Result<std::unique_ptr<FileLock>> tryTake(const std::filesystem::path& file);

  // Replaces the holder's record in the file.
  Status writeRecord(std::string_view record);

 private:
  FileLock(std::filesystem::path path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::filesystem::path path_;
  intptr_t handle_;
};

}  // namespace korval
