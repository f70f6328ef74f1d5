// Windows side of protectFile: the file's access list is replaced by one entry granting the
// process token's user full control, and marked protected so that nothing is inherited from
// the folder.
#include "base/protect_file.h"

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>

#include "base/win32_windows.h"

namespace korval {

namespace {

// The TOKEN_USER record of this process; its Sid is the current user.
Result<std::vector<unsigned char>> tokenUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return fail(win32::lastError(""));
  std::unique_ptr<void, decltype(&::CloseHandle)> held(token, &::CloseHandle);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size))
    return fail(win32::lastError(""));
  return buf;
}

}  // namespace

Status protectFile(const std::filesystem::path& path) {
  auto user = tokenUser();
  if (!user) return failWrap("cannot determine the current user", user.error());
  PSID sid = reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid;

  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL acl = nullptr;
  if (DWORD rc = ::SetEntriesInAclW(1, &entry, nullptr, &acl); rc != ERROR_SUCCESS)
    return fail(win32::systemError("cannot build an access list", rc));
  std::unique_ptr<void, decltype(&::LocalFree)> heldAcl(acl, &::LocalFree);

  std::wstring name = path.wstring();
  DWORD rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, acl, nullptr);
  if (rc != ERROR_SUCCESS)
    return fail(win32::systemError("cannot restrict access to " + path.string(), rc));
  return {};
}

}  // namespace korval
