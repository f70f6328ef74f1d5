// Windows side of the file helpers. Readers share delete access, so a writer can replace the
// file by rename while it is being read; the temporary file is flushed (FlushFileBuffers)
// before the rename, which replaces the old file with MOVEFILE_WRITE_THROUGH.
#include "base/fs.h"

#include <windows.h>

#include "base/beneath.h"
#include "base/text.h"
#include "base/win32_windows.h"

namespace korval {

namespace {

Status writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return fail(win32::lastError(""));
    data.remove_prefix(written);
  }
  return {};
}

Result<std::string> readAll(HANDLE h, const fs::path& path, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr))
      return fail(win32::lastError("cannot read " + path.string()));
    if (n == 0) break;
    if (out.size() + n > limit)
      return fail(path.string() + " is larger than " + std::to_string(limit) + " bytes");
    out.append(buf, n);
  }
  return out;
}

}  // namespace

Result<std::string> readFile(const fs::path& path, size_t limit) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32::lastError("cannot read " + path.string()));
  FileHandle held(reinterpret_cast<intptr_t>(h));
  return readAll(h, path, limit);
}

Result<std::string> readFileBeneath(const fs::path& root, const fs::path& path, size_t limit) {
  auto opened = openBeneath(root, path, OpenBeneath::Read);
  if (!opened) return fail(opened.error());
  return readAll(reinterpret_cast<HANDLE>(opened->get()), path, limit);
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
  auto cleanup = [&](Error err) {
    *opened = FileHandle();
    (void)removeBeneath(root, tmp);
    return fail(std::move(err));
  };
  HANDLE h = reinterpret_cast<HANDLE>(opened->get());
  if (auto st = writeAll(h, data); !st)
    return cleanup(Error::wrap("cannot write " + tmp.string(), st.error()));
  if (!::FlushFileBuffers(h)) return cleanup(win32::lastError("cannot write " + tmp.string()));
  // The restriction and the rename need the file closed: no other handle may block them.
  *opened = FileHandle();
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
  if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
  return abs;
}

}  // namespace korval
