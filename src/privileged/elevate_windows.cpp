// The elevated child on Windows: the launcher starts it through the administrator prompt
// (ShellExecuteExW with the verb "runas") and waits for it; the child finds its settings in
// the Local AppData folder of its own process token and trusts them only when the file's
// owner is that token's user.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>

#include <fmt/format.h>

#include "base/text.h"
#include "base/win32_windows.h"
#include "privileged/elevate_platform.h"

namespace korval::platform {

bool hasAdminPrompt() { return true; }

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string pathText(const std::filesystem::path& p) { return win32::narrow(p.wstring()); }

std::string sidText(PSID sid) {
  if (!sid) return "nobody";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "nobody";
  std::string out = win32::narrow(text);
  LocalFree(text);
  return out;
}

// The Local AppData folder for token (nullptr: the current user).
Result<std::wstring> localAppData(HANDLE token) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token, &path);
  std::wstring out = SUCCEEDED(hr) && path ? std::wstring(path) : std::wstring();
  CoTaskMemFree(path);
  if (FAILED(hr)) return fail(win32::systemError("cannot locate the Local AppData folder", DWORD(hr)));
  if (out.empty()) return fail("the shell reported an empty Local AppData path");
  return out;
}

// The user of this process's token, in a buffer that holds the SID.
Result<std::unique_ptr<BYTE[]>> tokenUser() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return fail(win32::lastError("cannot determine the current user"));
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<BYTE[]>(size ? size : 1);
  if (!size || !GetTokenInformation(raw, TokenUser, buffer.get(), size, &size))
    return fail(win32::lastError("cannot determine the current user"));
  return buffer;
}

}  // namespace

ElevatedSpawn startElevated(const std::filesystem::path& exe, const std::string& argument) {
  using Start = ElevatedSpawn::Start;
  std::wstring file = exe.wstring();
  std::wstring parameters = win32::widen(argument);
  std::wstring folder = exe.parent_path().wstring();

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // 0x540
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    DWORD code = GetLastError();
    if (code == ERROR_CANCELLED)  // 1223: the player said no
      return ElevatedSpawn::notRun(Start::Dismissed, Error(kPromptDismissed));
    return ElevatedSpawn::notRun(
        Start::Failed, win32::systemError("could not start an elevated launcher", code));
  }
  if (!info.hProcess)
    return ElevatedSpawn::notRun(Start::Failed,
                                 Error("the elevated launcher started but could not be waited for"));
  UniqueHandle process(info.hProcess);

  DWORD waited = WaitForSingleObject(info.hProcess, DWORD(kElevatedWait.count()));
  if (waited == WAIT_FAILED)
    return ElevatedSpawn::notRun(
        Start::Failed, win32::lastError("waiting for the elevated launcher failed"));
  if (waited != WAIT_OBJECT_0)
    return ElevatedSpawn::notRun(
        Start::Failed, Error(fmt::format("the elevated launcher did not finish within {}",
                                         humanDuration(kElevatedWait))));
  DWORD code = 0;
  if (!GetExitCodeProcess(info.hProcess, &code))
    return ElevatedSpawn::notRun(
        Start::Failed, win32::lastError("could not read the elevated launcher's result"));
  return ElevatedSpawn::ran(int(code));
}

Result<std::filesystem::path> accountAppDataDir() {
  // The folder of the account this process runs as; asked through its own token first, then
  // for the current user without one.
  Result<std::wstring> found = fail("cannot open the process token");
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE,
                       &raw)) {
    UniqueHandle token(raw);
    found = localAppData(raw);
  }
  if (!found) found = localAppData(nullptr);
  if (!found) return fail(found.error());
  return std::filesystem::path(*found);
}

Status checkOwnedByThisAccount(const std::filesystem::path& file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                   &owner, nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS)
    return fail(win32::systemError("cannot read the owner of " + pathText(file), rc));
  std::unique_ptr<void, decltype(&LocalFree)> keep(descriptor, &LocalFree);  // owner lives in it

  auto user = tokenUser();
  if (!user) return fail(user.error());
  PSID self = reinterpret_cast<TOKEN_USER*>(user->get())->User.Sid;
  if (!owner || !EqualSid(owner, self))
    return fail(fmt::format("refusing to act on {}: it is owned by {}, not by this account ({})",
                            pathText(file), sidText(owner), sidText(self)));
  return {};
}

}  // namespace korval::platform
