// Windows side of the permission helpers.
#include <windows.h>

#include "base/text.h"
#include "base/win32_windows.h"
#include "privileged/permissions_platform.h"

namespace korval::platform {

const char* systemName() { return "Windows"; }

bool pathsIgnoreCase() { return true; }

// A path can appear twice, since on 64-bit Windows ProgramFiles and ProgramW6432 often name the
// same folder.
std::vector<std::filesystem::path> protectedRootCandidates() {
  std::vector<std::filesystem::path> out;
  // A variable that is unset or blank comes out empty after trimming and is skipped.
  for (const wchar_t* name :
       {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"CommonProgramFiles", L"SystemRoot"})
    if (std::string value = trimSpace(win32::envValue(name)); !value.empty())
      out.emplace_back(win32::widen(value));
  // These come last, so the environment's own folders are preferred, and they remain when it names
  // none.
  for (const wchar_t* fixed : {L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\Windows"})
    out.emplace_back(fixed);
  return out;
}

std::vector<RemoveOutcome> removeFiles(const std::vector<std::filesystem::path>& files) {
  std::vector<RemoveOutcome> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    // DeleteFileW removes a symbolic link itself, never its target.
    if (::DeleteFileW(f.c_str())) {
      out.push_back(RemoveOutcome::Removed);
      continue;
    }
    // Read straight after the failed delete, because a later system call could overwrite the
    // thread's error code.
    DWORD err = ::GetLastError();
    // The two violations mean another process has the file open or locked. Access denied also
    // comes back for a read-only file or a folder.
    out.push_back(err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ? RemoveOutcome::InUse
                  : err == ERROR_ACCESS_DENIED                                   ? RemoveOutcome::Denied
                                                                                 : RemoveOutcome::Failed);
  }
  return out;
}

}  // namespace korval::platform
