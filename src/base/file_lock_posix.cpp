#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_lock.h"

namespace korval {

// flock: the lock belongs to the open file, so a second FileLock of the same process is
// refused just like another process, and it dies with the process.
Result<std::unique_ptr<FileLock>> FileLock::tryTake(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error::fromErrno("cannot open " + file.string(), errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return fail(Error::fromErrno("cannot lock " + file.string(), err));
  }
  return std::unique_ptr<FileLock>(new FileLock(file, fd));
}

FileLock::~FileLock() { ::close(int(handle_)); }

Status FileLock::writeRecord(std::string_view record) {
  int fd = int(handle_);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.data(), record.size(), 0) != ssize_t(record.size()))
    return fail(Error::fromErrno("cannot write " + path_.string(), errno));
  return {};
}

}  // namespace korval
