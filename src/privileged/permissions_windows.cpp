// Windows side of the permission helpers.
#include <windows.h>

#include "privileged/permissions_platform.h"

namespace korval::platform {

const char* systemName() { return "Windows"; }

bool pathsIgnoreCase() { return true; }

std::vector<const char*> protectedRootVariables() {
  return {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "CommonProgramFiles", "SystemRoot"};
}

std::vector<const char*> protectedRootPaths() {
  return {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Windows"};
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
    DWORD err = ::GetLastError();
    out.push_back(err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ? RemoveOutcome::InUse
                  : err == ERROR_ACCESS_DENIED                                   ? RemoveOutcome::Denied
                                                                                 : RemoveOutcome::Failed);
  }
  return out;
}

}  // namespace korval::platform
