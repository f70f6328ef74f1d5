/*
 * Carries out PartFile on one Linux file descriptor, which the object owns until it is closed or
 * moved from; handle_ is then -1. Rooted and folder opens go through the beneath helpers, and
 * release() hands their descriptor over. read, write and copyFrom move the descriptor's single
 * file position, while writeAt leaves it alone, so spans can be filled in any order. copyFrom
 * tries a clone, then a copy in the kernel, then a buffer.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/beneath.h"
#include "sync/partfile.h"

namespace korval {

namespace {

// Reads errno, so it has to come straight after the failed call, before another one can overwrite
// it.
Error systemError() { return Error::fromErrno("", errno); }

OpenBeneath openingFor(PartFile::Mode mode) {
  return mode == PartFile::Mode::Truncate ? OpenBeneath::Fresh
         : mode == PartFile::Mode::Append ? OpenBeneath::Append
                                          : OpenBeneath::Write;
}

// Read-ahead for the whole file: it is read start to end.
int sequential(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The advice is only a hint: its result is dropped, and a refusal leaves the descriptor just as
  // readable.
  return fd;
}

}  // namespace

Result<PartFile> PartFile::openWrite(const std::filesystem::path& path, Mode mode) {
  return openWrite(path.parent_path(), path, mode);
}

Result<PartFile> PartFile::openWrite(const std::filesystem::path& root,
                                     const std::filesystem::path& path, Mode mode) {
  auto opened = openBeneath(root, path, openingFor(mode), 0644);
  if (!opened) return fail(opened.error());
  return PartFile(opened->release());
}

Result<PartFile> PartFile::openWrite(const HeldFolder& dir, const std::string& name, Mode mode) {
  auto opened = dir.openFile(name, openingFor(mode), 0644);
  if (!opened) return fail(opened.error());
  return PartFile(opened->release());
}

Result<PartFile> PartFile::openRead(const std::filesystem::path& path) {
  // A plain open follows a link under this name, unlike the two forms below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError());
  return PartFile(sequential(fd));
}

Result<PartFile> PartFile::openRead(const std::filesystem::path& root,
                                    const std::filesystem::path& path) {
  auto opened = openBeneath(root, path, OpenBeneath::Read);
  if (!opened) return fail(opened.error());
  return PartFile(sequential(int(opened->release())));
}

Result<PartFile> PartFile::openRead(const HeldFolder& dir, const std::string& name) {
  auto opened = dir.openFile(name, OpenBeneath::Read);
  if (!opened) return fail(opened.error());
  return PartFile(sequential(int(opened->release())));
}

PartFile::PartFile(PartFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// A close error is lost here; a caller that must know of it calls close() first.
PartFile::~PartFile() { (void)close(); }

Result<int64_t> PartFile::size() const {
  struct stat st {};
  if (::fstat(int(handle_), &st) != 0) return fail(systemError());
  return int64_t(st.st_size);
}

Status PartFile::setLength(int64_t size) {
  if (::ftruncate(int(handle_), off_t(size)) != 0) return fail(systemError());
  return {};
}

// ext4 takes the file's lock for every buffered write, and threads waiting for it spin on the
// processor; waiting asleep in the launcher instead leaves the processor to receiving and hashing.
bool PartFile::concurrentWritesTakeTurns() { return true; }

Status PartFile::writeAt(int64_t offset, const char* data, size_t len) {
  while (len > 0) {
    // May take fewer bytes than asked: if 4 of 10 are written at offset 100, the next turn writes
    // the other 6 at 104.
    ssize_t n = ::pwrite(int(handle_), data, len, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError());
    }
    data += n;
    len -= size_t(n);
    offset += n;
  }
  return {};
}

Status PartFile::write(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(int(handle_), data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError());
    }
    data += n;
    len -= size_t(n);
  }
  return {};
}

Result<size_t> PartFile::read(char* buffer, size_t len) {
  for (;;) {
    ssize_t n = ::read(int(handle_), buffer, len);
    // A short count is not the end of the file; only 0 is.
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return fail(systemError());
  }
}

namespace {

// Errors of copy_file_range that mean "not between these two files": fall back to a buffer.
bool kernelCopyUnsupported(int err) {
  return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL;
}

}  // namespace

Result<int64_t> PartFile::copyFrom(PartFile& source) {
  const int in = int(source.handle_);
  const int out = int(handle_);
  struct stat st {};
  if (::fstat(in, &st) != 0) return fail(systemError());
  // From the start, also when the source was read before (hashed).
  if (::lseek(in, 0, SEEK_SET) != 0) return fail(systemError());
  // Any refusal of a clone (another file system, no support) leaves the target untouched.
  if (::ioctl(out, FICLONE, in) == 0) return int64_t(st.st_size);

  int64_t copied = 0;
  for (;;) {
    // Null offsets make both descriptors' own positions advance, so each turn, of at most 1 GiB,
    // goes on where the last one stopped.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) return copied;
    if (errno == EINTR) continue;
    // Falling back is sound only before the first byte: both positions are then unmoved, and the
    // buffer loop starts from the beginning. A later error ends the copy.
    if (copied == 0 && kernelCopyUnsupported(errno)) break;
    return fail(systemError());
  }

  std::vector<char> buffer(size_t(1) << 20);
  for (;;) {
    auto n = source.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) return copied;
    if (auto written = write(buffer.data(), *n); !written) return fail(written.error());
    copied += int64_t(*n);
  }
}

Status PartFile::close() {
  if (handle_ < 0) return {};
  int fd = int(handle_);
  // Cleared before the call because Linux frees the descriptor even when close reports an error; a
  // second close could hit a file another thread has just opened under that number.
  handle_ = -1;
  if (::close(fd) != 0) return fail(systemError());
  return {};
}

}  // namespace korval
