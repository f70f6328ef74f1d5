/*
 * Reads files whole up to a limit and replaces them through a temporary file. Both readers open in
 * their own way and share readAll; writeFileAtomic is the Beneath form with the file's parent as
 * root. A write goes lock, fresh temporary, data, flush, prepare, rename, and the order matters
 * because the rename is what makes the new content visible.
 */
#include "base/fd_posix.h"
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/beneath.h"
#include "base/text.h"

namespace korval {

namespace {
Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The empty context leaves only the system's reason; the caller adds the file name.
      return fail(Error::fromErrno("", errno));
    }
    // write may accept only part of the data, so the loop goes on with the rest.
    data.remove_prefix(size_t(n));
  }
  return {};
}

Result<std::string> readAll(int fd, const fs::path& path, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("cannot read " + path.string(), errno));
    }
    if (n == 0) break;
    // Checked before appending, so out never exceeds limit; a file of exactly limit bytes is
    // accepted.
    if (out.size() + size_t(n) > limit)
      return fail(path.string() + " is larger than " + std::to_string(limit) + " bytes");
    out.append(buf, size_t(n));
  }
  return out;
}
}  // namespace

Result<std::string> readFile(const fs::path& path, size_t limit) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail(Error::fromErrno("cannot read " + path.string(), errno));
  return readAll(f.fd, path, limit);
}

Result<std::string> readFileBeneath(const fs::path& root, const fs::path& path, size_t limit) {
  auto opened = openBeneath(root, path, OpenBeneath::Read);
  if (!opened) return fail(opened.error());
  return readAll(int(opened->get()), path, limit);
}

Status writeFileAtomic(const fs::path& path, std::string_view data, unsigned mode,
                       const std::function<Status(const fs::path& tmp)>& prepare) {
  return writeFileAtomicBeneath(path.parent_path(), path, data, mode, prepare);
}

Status writeFileAtomicBeneath(const fs::path& root, const fs::path& path, std::string_view data,
                              unsigned mode,
                              const std::function<Status(const fs::path& tmp)>& prepare) {
  fs::path tmp = path;
  tmp += ".tmp";
  // Held until the rename is done: another writer would remove this temporary file under us.
  auto lock = lockFolderBeneath(root, path.parent_path());
  if (!lock) return fail(lock.error());
  auto opened = openBeneath(root, tmp, OpenBeneath::Fresh, mode);
  if (!opened) return fail(opened.error());
  int fd = int(opened->get());
  // Steps that fail once the temporary file is open go through here, so it is removed and the
  // original error is returned even if the removal fails.
  auto cleanup = [&](Error err) {
    (void)removeBeneath(root, tmp);
    return fail(std::move(err));
  };
  ::fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked for
  if (auto st = writeAll(fd, data); !st)
    return cleanup(Error::wrap("cannot write " + tmp.string(), st.error()));
  // Flushed before the rename, or a crash could leave the final name on data that never reached
  // the disk.
  if (::fsync(fd) != 0) return cleanup(Error::fromErrno("cannot write " + tmp.string(), errno));
  // Runs while the file still has its temporary name, so a refusal leaves the existing file at
  // path untouched.
  if (prepare) {
    if (auto st = prepare(tmp); !st) return cleanup(st.error());
  }
  if (auto st = renameBeneath(root, tmp, path); !st) return cleanup(st.error());
  return {};
}

fs::path absoluteClean(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path;
  abs = abs.lexically_normal();
  // "/a/b/" keeps its trailing slash when normalised and so has an empty filename; its parent is
  // "/a/b". A bare root "/" has no relative part and stays as it is.
  if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
  return abs;
}

}  // namespace korval
