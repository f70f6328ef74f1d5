#include <windows.h>

#include "support/links.h"

namespace korval::testkit {

// Wine 8 shows a Unix symbolic link as its target (no reparse point), so a link planted there
// tests nothing.
bool plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (underWine()) return false;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (std::filesystem::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace korval::testkit
