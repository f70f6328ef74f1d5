#include "base/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/text.h"

namespace korval {

namespace {
// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("", errno));
    }
    data.remove_prefix(size_t(n));
  }
  return {};
}
}  // namespace

Result<std::string> readFile(const fs::path& path, size_t limit) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail(Error::fromErrno("cannot read " + path.string(), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("cannot read " + path.string(), errno));
    }
    if (n == 0) break;
    if (out.size() + size_t(n) > limit)
      return fail(path.string() + " is larger than " + std::to_string(limit) + " bytes");
    out.append(buf, size_t(n));
  }
  return out;
}

namespace {
// Opens name.tmp exclusively for this writer: another launcher process saving the same file at
// the same moment waits for the lock, and a temporary file that a finished writer has already
// renamed into place is never written again.
Result<int> lockTemporary(const fs::path& tmp, unsigned mode) {
  for (;;) {
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (f.fd < 0) return fail(Error::fromErrno("cannot write " + tmp.string(), errno));
    if (::flock(f.fd, LOCK_EX) != 0) return fail(Error::fromErrno("cannot lock " + tmp.string(), errno));
    struct stat held{}, named{};
    if (::fstat(f.fd, &held) == 0 && ::stat(tmp.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      return f.release();
  }
}
}  // namespace

Status writeFileAtomic(const fs::path& path, std::string_view data, unsigned mode,
                       const std::function<Status(const fs::path& tmp)>& prepare) {
  fs::path tmp = path;
  tmp += ".tmp";
  auto locked = lockTemporary(tmp, mode);
  if (!locked) return fail(locked.error());
  Fd f(*locked);  // closing it releases the lock, after the rename
  auto cleanup = [&](Error err) {
    ::unlink(tmp.c_str());
    return fail(std::move(err));
  };
  auto writeError = [&](int err) { return cleanup(Error::fromErrno("cannot write " + tmp.string(), err)); };
  if (::ftruncate(f.fd, 0) != 0) return writeError(errno);
  ::fchmod(f.fd, mode);  // the umask must not widen or narrow what the caller asked for
  if (auto st = writeAll(f.fd, data); !st)
    return cleanup(Error::wrap("cannot write " + tmp.string(), st.error()));
  if (::fsync(f.fd) != 0) return writeError(errno);
  if (prepare) {
    if (auto st = prepare(tmp); !st) return cleanup(st.error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return cleanup(Error::fromErrno("cannot replace " + path.string(), errno));
  return {};
}

fs::path absoluteClean(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path;
  abs = abs.lexically_normal();
  if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
  return abs;
}

}  // namespace korval
