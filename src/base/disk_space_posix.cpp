#include "base/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace korval {

Result<int64_t> freeDiskSpace(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0)
    return fail(Error::fromErrno("cannot ask the free space of " + folder.string(), errno));
  // f_bavail: blocks an unprivileged user may use; f_frsize is their size.
  return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

int64_t allocatedSize(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return int64_t(st.st_blocks) * 512;  // st_blocks counts 512-byte units on every POSIX system
}

}  // namespace korval
