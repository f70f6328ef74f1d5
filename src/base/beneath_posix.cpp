/*
 * Reaches files below a chosen root through folder descriptors, so that a link swapped in below
 * the root is refused instead of followed. A path is first compared with the root as text and
 * split into elements; the root is opened as named, the folders below it without following links.
 * Each file operation then applies one name to the held descriptor of its folder. The functions
 * taking whole paths find that folder through parentOf or openFolder, while HeldFolder keeps it
 * for repeated use. Paths kept beside descriptors serve for messages and for working out relative
 * elements.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "base/fs.h"
#include "base/text.h"

namespace korval {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // Without the self-check, a self-move would close the descriptor and then keep its number, to
    // be closed again later.
    if (isOpen()) ::close(int(handle_));
    handle_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (isOpen()) ::close(int(handle_));
}

intptr_t FileHandle::release() {
  intptr_t h = handle_;
  // Ownership passes to the caller: with kNone stored, the destructor closes nothing.
  handle_ = kNone;
  return h;
}

namespace {

// The elements of path below root; empty when path is root itself.
Result<std::vector<std::string>> elementsBelow(const fs::path& root, const fs::path& path) {
  // lexically_relative compares text only. With root /g, /g/a/b gives a and b, /h gives ../h and
  // is refused, and /g gives a single dot, which the loop drops.
  fs::path rel = absoluteClean(path).lexically_relative(absoluteClean(root));
  if (rel.empty() || *rel.begin() == "..")
    return fail(quote(path.string()) + " is not inside " + quote(root.string()));
  std::vector<std::string> out;
  for (const auto& el : rel)
    if (el != ".") out.push_back(el.string());
  return out;
}

bool isLinkAt(int dir, const std::string& name) {
  struct stat st{};
  // A failed fstatat counts as no link, so failureAt then reports the error it was given.
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Error linkRefused(int dir, const std::string& name, const fs::path& shown) {
  char buf[4096];
  ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
  // readlinkat adds no terminating zero, so the length comes from n; a link that cannot be read
  // any more shows as a question mark.
  std::string target = n > 0 ? std::string(buf, size_t(n)) : std::string("?");
  return Error("refusing the link " + quote(shown.string()) + " (it points to " + quote(target) +
               "): the launcher does not follow links in the folders it fills");
}

// The error of an *at call on name in dir: the link named when a link is in the way.
Error failureAt(int dir, const std::string& name, const fs::path& shown, std::string what, int err) {
  // ENOTDIR also comes from a plain file standing where a folder is needed, so the code alone does
  // not prove a link; the name is looked at again.
  if ((err == ELOOP || err == ENOTDIR || err == EMLINK) && isLinkAt(dir, name))
    return linkRefused(dir, name, shown);
  return Error::fromErrno(what + " " + shown.string(), err);
}

// The folder rel below dir in one call where the kernel checks the whole walk (Linux 5.6 and
// later): no link anywhere on the way, nothing outside dir. -1 with errno on any failure; the
// caller then walks element by element, which also says which element is in the way.
int openFolderInOneCall(int dir, const std::string& rel) {
  struct open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  // A kernel without the call answers -1 like any other failure, which sends openBelow into its
  // own walk.
  return int(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
}

std::string joined(const std::vector<std::string>& els) {
  std::string rel;
  for (size_t i = 0; i < els.size(); ++i) rel += (i ? "/" : "") + els[i];
  return rel;
}

// The chosen folder itself, opened as it is named; create makes it, like any folder the
// player picks.
Result<FileHandle> openRoot(const fs::path& root, bool create) {
  // No O_NOFOLLOW here, unlike every open below: the root itself may be a link.
  FileHandle dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.isOpen() && errno == ENOENT && create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(Error::fromErrorCode("cannot create " + root.string(), ec));
    dir = FileHandle(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir.isOpen()) return fail(Error::fromErrno("cannot open " + root.string(), errno));
  return dir;
}

// The folder els below the open folder base (shown as baseShown), each element opened without
// following a link; create makes missing ones.
Result<FileHandle> openBelow(int base, const fs::path& baseShown, const std::vector<std::string>& els,
                             bool create) {
  if (els.empty()) {
    // An empty list means base itself. The caller gets a descriptor of its own, so closing it
    // leaves base open.
    int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(Error::fromErrno("cannot open " + baseShown.string(), errno));
    return FileHandle(fd);
  }
  // Failure here is not final: a missing folder that create should make also ends up in the loop
  // below.
  if (int fd = openFolderInOneCall(base, joined(els)); fd >= 0) return FileHandle(fd);
  FileHandle dir;
  int at = base;
  fs::path shown = baseShown;
  for (const auto& el : els) {
    shown /= el;
    int fd = ::openat(at, el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST means the name appeared since the failed open. The open that follows still refuses
      // it if it is a link or a file.
      if (::mkdirat(at, el.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(Error::fromErrno("cannot create " + shown.string(), errno));
      fd = ::openat(at, el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail(failureAt(at, el, shown, "cannot open", errno));
    // The assignment closes the previous folder, which is no longer needed once el is open. For
    // a/b, a is opened from base, b from a, and then a closes; base stays with the caller.
    dir = FileHandle(fd);
    at = fd;
  }
  return dir;
}

// The folder dir under root.
Result<FileHandle> openFolder(const fs::path& root, const fs::path& dir, bool create) {
  auto els = elementsBelow(root, dir);
  if (!els) return fail(els.error());
  auto base = openRoot(root, create);
  if (!base) return fail(base.error());
  if (els->empty()) return base;
  // The root's descriptor closes on return; the folder opened through it stays valid by itself.
  return openBelow(int(base->get()), root, *els, create);
}

// Needs a non-empty vector: here open and subfolder put exactly one descriptor in it, and a
// moved-from HeldFolder must not be used.
int fdOf(const std::vector<FileHandle>& held) { return int(held.front().get()); }

// A file's folder, held, and its name.
struct Parent {
  HeldFolder dir;
  std::string name;
};

Result<Parent> parentOf(const fs::path& root, const fs::path& path) {
  auto els = elementsBelow(root, path);
  if (!els) return fail(els.error());
  if (els->empty()) return fail(quote(path.string()) + " is the folder itself, not a file in it");
  // Copied before pop_back destroys the element. For /g/a/b.txt under /g the name is b.txt and the
  // folder /g/a; for /g/b.txt the list runs empty and the folder is the root.
  std::string name = els->back();
  els->pop_back();
  auto dir = HeldFolder::open(root, els->empty() ? root : root / joined(*els));
  if (!dir) return fail(dir.error());
  return Parent{std::move(*dir), std::move(name)};
}

Result<FileHandle> openAt(int dir, const std::string& name, const fs::path& shown, int flags, unsigned mode) {
  // O_NOFOLLOW guards only the last element, so name must be a single element without a slash.
  int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    const char* what = (flags & O_ACCMODE) == O_RDONLY ? "cannot read" : "cannot write";
    return fail(failureAt(dir, name, shown, what, errno));
  }
  return FileHandle(fd);
}

// Whatever is under the name goes first; a new file (the common case) takes one call.
Result<FileHandle> createFresh(int dir, const std::string& name, const fs::path& shown, unsigned mode) {
  // O_EXCL fails with EEXIST even on a dangling link, so nothing is ever created through one.
  auto created = openAt(dir, name, shown, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (created || created.error().sysErrno() != EEXIST) return created;
  // Removes a link itself, but not a folder. ENOENT is fine, as the name is free then; the second
  // attempt is the last, and its error goes to the caller.
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(Error::fromErrno("cannot replace " + shown.string(), errno));
  return openAt(dir, name, shown, O_WRONLY | O_CREAT | O_EXCL, mode);
}

}  // namespace

Result<HeldFolder> HeldFolder::open(const fs::path& root, const fs::path& dir, bool create) {
  auto opened = openFolder(root, dir, create);
  if (!opened) return fail(opened.error());
  std::vector<FileHandle> held;
  held.push_back(std::move(*opened));
  return HeldFolder(root, dir, std::move(held));
}

Result<HeldFolder> HeldFolder::subfolder(const fs::path& dir, bool create) const {
  auto els = elementsBelow(path_, dir);
  if (!els) return fail(els.error());
  // Starts from the held descriptor, so the root is not walked again; path_ only yields the
  // elements and the text of errors.
  auto opened = openBelow(fdOf(held_), path_, *els, create);
  if (!opened) return fail(opened.error());
  std::vector<FileHandle> held;
  held.push_back(std::move(*opened));
  return HeldFolder(root_, dir, std::move(held));
}

Result<FileHandle> HeldFolder::openFile(const std::string& name, OpenBeneath how, unsigned mode) const {
  const int dir = fdOf(held_);
  const fs::path shown = path_ / name;
  if (how == OpenBeneath::Read) return openAt(dir, name, shown, O_RDONLY, 0);
  if (how == OpenBeneath::Fresh) return createFresh(dir, name, shown, mode);

  // Neither O_CREAT nor O_TRUNC: existing content stays, and an absent file shows up as ENOENT and
  // goes to createFresh. A dangling link gives ELOOP instead and is refused.
  auto opened = openAt(dir, name, shown, how == OpenBeneath::Append ? O_WRONLY | O_APPEND : O_WRONLY, 0);
  if (!opened) {
    if (opened.error().sysErrno() == ENOENT) return createFresh(dir, name, shown, mode);
    return opened;
  }
  struct stat st{};
  // Asks the open descriptor, not the name, so the file checked is the one handed back even if the
  // name is replaced meanwhile.
  if (::fstat(int(opened->get()), &st) != 0)
    return fail(Error::fromErrno("cannot write " + shown.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail(quote(shown.string()) + " is not a regular file");
  if (st.st_nlink > 1)
    return fail("refusing to write " + quote(shown.string()) +
                ": it has further names (a hard link), and writing it would change those too");
  return opened;
}

Status HeldFolder::rename(const std::string& from, const HeldFolder& into, const std::string& to) const {
  // Both names are resolved from held folders, and renameat replaces the entry itself. It fails
  // across file systems, since nothing here falls back to copying.
  if (::renameat(fdOf(held_), from.c_str(), fdOf(into.held_), to.c_str()) != 0)
    return fail(Error::fromErrno("cannot replace " + (into.path_ / to).string(), errno));
  return {};
}

Status HeldFolder::remove(const std::string& name) const {
  if (::unlinkat(fdOf(held_), name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(Error::fromErrno("cannot remove " + (path_ / name).string(), errno));
  return {};
}

Result<FileHandle> openBeneath(const fs::path& root, const fs::path& path, OpenBeneath how,
                               unsigned mode) {
  auto p = parentOf(root, path);
  if (!p) return fail(p.error());
  return p->dir.openFile(p->name, how, mode);
}

Status createFoldersBeneath(const fs::path& root, const fs::path& dir) {
  // Only the folders made on the way matter; the descriptor closes on return.
  auto opened = openFolder(root, dir, true);
  if (!opened) return fail(opened.error());
  return {};
}

Status renameBeneath(const fs::path& root, const fs::path& from, const fs::path& to) {
  // Both folders stay open until the rename is done, and both must already exist.
  auto a = parentOf(root, from);
  if (!a) return fail(a.error());
  auto b = parentOf(root, to);
  if (!b) return fail(b.error());
  return a->dir.rename(a->name, b->dir, b->name);
}

Status removeBeneath(const fs::path& root, const fs::path& path) {
  auto p = parentOf(root, path);
  if (!p) {
    // A missing folder on the way means the file is absent too, hence success; a link or a file in
    // the way is still an error.
    if (p.error().sysErrno() == ENOENT) return {};
    return fail(p.error());
  }
  return p->dir.remove(p->name);
}

Result<FileHandle> lockFolderBeneath(const fs::path& root, const fs::path& dir) {
  auto opened = openFolder(root, dir, false);
  if (!opened) return fail(opened.error());
  // flock waits without limit and is retried when a signal interrupts it. The lock belongs to this
  // separate open of the folder, so two callers in one process exclude each other too, but it
  // binds only those who take it.
  while (::flock(int(opened->get()), LOCK_EX) != 0)
    if (errno != EINTR) return fail(Error::fromErrno("cannot lock " + dir.string(), errno));
  return opened;
}

}  // namespace korval
