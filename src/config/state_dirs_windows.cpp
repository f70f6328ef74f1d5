// Windows side of the launcher's locations.
#include "config/state_dirs.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/win32_windows.h"

namespace korval {

namespace {

// The running executable's path as the loader reports it (links not resolved).
Result<fs::path> modulePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return fail(win32::lastError("cannot locate the running executable"));
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n is a
    // complete path. Otherwise the buffer doubles, from 260 to 520 characters and so on, and the
    // call is repeated.
    if (n < buf.size()) return fs::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

// The final path of the file behind path (links and junctions resolved), without the "\\?\"
// prefix where the short form names it.
Result<fs::path> finalPath(const fs::path& path) {
  // Access 0 is enough to ask for a file's name, and the full sharing mode lets others keep the
  // file open meanwhile.
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32::lastError("cannot resolve " + path.string()));
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  // When the buffer is too small, n is the needed size with the terminator; on success it is the
  // length without it.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  }
  // The error is taken before CloseHandle, which could overwrite the thread's last error.
  Error err = n == 0 ? win32::lastError("cannot resolve " + path.string()) : Error();
  ::CloseHandle(h);
  if (n == 0) return fail(err);
  buf.resize(n);
  // The prefix here has 8 characters: \\?\UNC\server\share becomes \\server\share.
  if (buf.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + buf.substr(8));
  // A path of MAX_PATH characters or more keeps its prefix, since ordinary Win32 calls may refuse
  // it without one.
  if (buf.starts_with(L"\\\\?\\") && buf.size() - 4 < MAX_PATH) return fs::path(buf.substr(4));
  return fs::path(buf);
}

}  // namespace

Result<fs::path> executablePath() {
  auto exe = modulePath();
  if (!exe) return exe;
  auto resolved = finalPath(*exe);
  // Resolving links is optional: if it fails, the path reported by the loader still serves.
  return resolved ? resolved : exe;
}

fs::path exeDir() {
  if (auto exe = executablePath()) return exe->parent_path();
  std::error_code ec;
  return fs::current_path(ec);
}

Result<fs::path> userStateDir() {
  if (auto local = win32::envValue(L"LOCALAPPDATA"); !local.empty()) return fs::path(local);
  wchar_t* roaming = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming);
  // The text is copied into out before the shell's buffer is freed, and the buffer is freed on
  // failure too.
  fs::path out = SUCCEEDED(hr) && roaming ? fs::path(roaming) : fs::path();
  ::CoTaskMemFree(roaming);
  if (out.empty()) return fail("neither LOCALAPPDATA nor the roaming application data folder is known");
  return out;
}

fs::path defaultClientDir() { return exeDir() / "WoW"; }

fs::path homeDir() {
  wchar_t* profile = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile);
  fs::path out = SUCCEEDED(hr) && profile ? fs::path(profile) : fs::path();
  ::CoTaskMemFree(profile);
  return out;
}

}  // namespace korval
