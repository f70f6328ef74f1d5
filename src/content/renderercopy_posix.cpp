/*
 * Copies one file to another through raw descriptors, refusing a linked source and replacing
 * whatever lies at the destination. copyRendererFile opens both ends and lets copyAll move the
 * bytes in 64 KiB blocks, then closes the output itself to learn of late write errors.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_posix.h"
#include "content/renderercopy.h"

namespace korval {

namespace {

Status copyAll(int in, int out, const std::filesystem::path& from,
               const std::filesystem::path& to) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("cannot read " + from.string(), errno));
    }
    if (n == 0) return {};
    // A write may take fewer bytes than asked: if 4096 of 65536 go out, the next call starts at
    // offset 4096 with 61440 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(Error::fromErrno("cannot write " + to.string(), errno));
      }
      done += w;
    }
  }
}

}  // namespace

Status copyRendererFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0 && errno == ELOOP) return fail("cannot read " + from.string() + ": it is a link");
  if (in.fd < 0) return fail(Error::fromErrno("cannot read " + from.string(), errno));
  // Always a new file: whatever was under the name (a leftover, a link) goes, and is never
  // written through.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT)
    return fail(Error::fromErrno("cannot replace " + to.string(), errno));
  // O_EXCL fails the open if something reappears under the name after the unlink.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return fail(Error::fromErrno("cannot write " + to.string(), errno));
  Status copied = copyAll(in.fd, out.fd, from, to);
  // release() keeps the destructor from closing the descriptor a second time.
  int closed = ::close(out.release());
  if (!copied) return copied;
  if (closed != 0) return fail(Error::fromErrno("cannot write " + to.string(), errno));
  return {};
}

}  // namespace korval
