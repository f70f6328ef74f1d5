#include "updates/restart.h"

#include <windows.h>

#include <string>

namespace korval {

Status restartInto(const std::filesystem::path& path) {
  // The old launcher's arguments are not passed on: the new one starts as if opened anew.
  std::wstring commandLine = L"\"" + path.wstring() + L"\"";
  std::wstring folder = path.parent_path().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &info)) {
    DWORD code = GetLastError();
    return failWrap("the update installed but the launcher could not restart",
                    Error("Windows error " + std::to_string(code)));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

}  // namespace korval
