// Windows side of the files under a folder. There is no openat: each folder from root down is
// opened by its whole path with FILE_FLAG_OPEN_REPARSE_POINT (so a junction or symbolic link is
// opened itself, not followed), checked for a reparse point, and kept open without
// FILE_SHARE_DELETE until the operation is over, so none of them can be swapped for a link
// in between.
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/win32_windows.h"

namespace korval {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (isOpen()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (isOpen()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

intptr_t FileHandle::release() {
  intptr_t h = handle_;
  handle_ = kNone;
  return h;
}

namespace {

Error systemError(std::string context) { return win32::lastError(std::move(context)); }

Result<std::vector<fs::path>> elementsBelow(const fs::path& root, const fs::path& path) {
  fs::path rel = absoluteClean(path).lexically_relative(absoluteClean(root));
  if (rel.empty() || *rel.begin() == "..")
    return fail(quote(path.string()) + " is not inside " + quote(root.string()));
  std::vector<fs::path> out;
  for (const auto& el : rel)
    if (el != ".") out.push_back(el);
  return out;
}

DWORD attributesOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return 0;
  return info.FileAttributes;
}

bool isReparsePoint(HANDLE h) { return (attributesOf(h) & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

Error linkRefused(const fs::path& shown) {
  return Error("refusing the link " + quote(shown.string()) +
               ": the launcher does not follow links in the folders it fills");
}

// Files share delete access, so a writer can replace one by rename while it is being read;
// folders on the way do not, so none of them can be renamed or swapped for a link meanwhile.
Result<FileHandle> openItself(const fs::path& path, DWORD access, DWORD disposition, DWORD flags) {
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) share |= FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr,
                           disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(systemError("cannot open " + path.string()));
  FileHandle held(reinterpret_cast<intptr_t>(h));
  if (isReparsePoint(h)) return fail(linkRefused(path));
  return held;
}

// The folders from root down to the first n elements, held open; create makes missing ones.
Result<std::vector<FileHandle>> holdFolders(const fs::path& root, const std::vector<fs::path>& els,
                                            size_t n, bool create) {
  std::vector<FileHandle> held;
  std::error_code ec;
  if (create) fs::create_directories(root, ec);  // the chosen folder itself, as it is named
  fs::path at = root;
  for (size_t i = 0; i < n; ++i) {
    at /= els[i];
    if (create && !::CreateDirectoryW(at.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(systemError("cannot create " + at.string()));
    auto dir = openItself(at, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!dir) return fail(dir.error());
    // Backup semantics open a file as readily as a folder (and creating a folder over a file
    // says only that the name exists): a file on the way is refused here, as POSIX does.
    if (!(attributesOf(reinterpret_cast<HANDLE>(dir->get())) & FILE_ATTRIBUTE_DIRECTORY))
      return fail(Error::fromErrno("cannot open " + at.string(), ENOTDIR));
    held.push_back(std::move(*dir));
  }
  return held;
}

Result<FileHandle> createFresh(const fs::path& path) {
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return fail(systemError("cannot replace " + path.string()));
  return openItself(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}

// A file's folder, held, and its name.
struct Parent {
  HeldFolder dir;
  std::string name;
};

Result<Parent> parentOf(const fs::path& root, const fs::path& path) {
  auto els = elementsBelow(root, path);
  if (!els) return fail(els.error());
  if (els->empty()) return fail(quote(path.string()) + " is the folder itself, not a file in it");
  fs::path folder = root;
  for (size_t i = 0; i + 1 < els->size(); ++i) folder /= (*els)[i];
  auto dir = HeldFolder::open(root, folder);
  if (!dir) return fail(dir.error());
  return Parent{std::move(*dir), els->back().string()};
}

}  // namespace

Result<HeldFolder> HeldFolder::open(const fs::path& root, const fs::path& dir, bool create) {
  auto els = elementsBelow(root, dir);
  if (!els) return fail(els.error());
  auto held = holdFolders(root, *els, els->size(), create);
  if (!held) return fail(held.error());
  return HeldFolder(root, dir, std::move(*held));
}

// Handles cannot be shared between two holders here: the way from root is held once more.
Result<HeldFolder> HeldFolder::subfolder(const fs::path& dir, bool create) const {
  return open(root_, dir, create);
}

Result<FileHandle> HeldFolder::openFile(const std::string& name, OpenBeneath how, unsigned) const {
  const fs::path path = path_ / name;
  switch (how) {
    case OpenBeneath::Read:
      return openItself(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    case OpenBeneath::Fresh:
      return createFresh(path);
    case OpenBeneath::Write:
    case OpenBeneath::Append: {
      DWORD access = how == OpenBeneath::Append ? FILE_APPEND_DATA : GENERIC_WRITE;
      auto opened = openItself(path, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
      if (!opened && opened.error().sysErrno() == ENOENT) return createFresh(path);
      if (!opened) return opened;
      BY_HANDLE_FILE_INFORMATION info{};
      if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(opened->get()), &info))
        return fail(systemError("cannot write " + path.string()));
      if (info.nNumberOfLinks > 1)
        return fail("refusing to write " + quote(path.string()) +
                    ": it has further names (a hard link), and writing it would change those too");
      return opened;
    }
  }
  return fail("unknown way to open " + path.string());
}

namespace {

// The rename with POSIX semantics (Windows 10 1809 and later, on NTFS): it replaces a file that
// a reader holds open with delete sharing, which a classic rename refuses. False where the
// system or the file system does not offer it.
// FileRenameInfoEx; MinGW's headers name it only for a _WIN32_WINNT no compiler uses.
constexpr auto kFileRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);

bool renameReplacingOpenFile(const fs::path& from, const fs::path& target) {
  HANDLE h = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring name = target.wstring();
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  bool ok = ::SetFileInformationByHandle(h, kFileRenameInfoEx, info, DWORD(buf.size()));
  ::CloseHandle(h);
  return ok;
}

}  // namespace

Status HeldFolder::rename(const std::string& from, const HeldFolder& into, const std::string& to) const {
  const fs::path target = into.path_ / to;
  // Both replace a link under the name to; neither writes through it.
  if (renameReplacingOpenFile(path_ / from, target)) return {};
  if (!::MoveFileExW((path_ / from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(systemError("cannot replace " + target.string()));
  return {};
}

Status HeldFolder::remove(const std::string& name) const {
  const fs::path path = path_ / name;
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return fail(systemError("cannot remove " + path.string()));
  return {};
}

Result<FileHandle> openBeneath(const fs::path& root, const fs::path& path, OpenBeneath how, unsigned mode) {
  auto p = parentOf(root, path);
  if (!p) return fail(p.error());
  return p->dir.openFile(p->name, how, mode);
}

Status createFoldersBeneath(const fs::path& root, const fs::path& dir) {
  auto held = HeldFolder::open(root, dir, true);
  if (!held) return fail(held.error());
  return {};
}

Status renameBeneath(const fs::path& root, const fs::path& from, const fs::path& to) {
  auto a = parentOf(root, from);
  if (!a) return fail(a.error());
  auto b = parentOf(root, to);
  if (!b) return fail(b.error());
  return a->dir.rename(a->name, b->dir, b->name);
}

Status removeBeneath(const fs::path& root, const fs::path& path) {
  auto p = parentOf(root, path);
  if (!p) {
    if (p.error().sysErrno() == ENOENT) return {};
    return fail(p.error());
  }
  return p->dir.remove(p->name);
}

Result<FileHandle> lockFolderBeneath(const fs::path& root, const fs::path& dir) {
  auto els = elementsBelow(root, dir);
  if (!els) return fail(els.error());
  auto held = holdFolders(root, *els, els->size(), false);
  if (!held) return fail(held.error());
  // A lock file in the folder, opened without sharing: the next writer waits for it.
  fs::path lock = dir / ".korval-write.lock";
  for (;;) {
    HANDLE h = ::CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE |
                                 FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) return FileHandle(reinterpret_cast<intptr_t>(h));
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return fail(systemError("cannot lock " + dir.string()));
    ::Sleep(10);
  }
}

}  // namespace korval
