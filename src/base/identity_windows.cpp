#include <windows.h>

#include <string>

#include "base/identity.h"

namespace korval {

namespace {

// The names as the game client and Windows itself print them in paths and logs.
std::string environmentValue(const wchar_t* name) {
  wchar_t buf[512];
  DWORD n = GetEnvironmentVariableW(name, buf, 512);
  if (n == 0 || n >= 512) return "";
  int bytes = WideCharToMultiByte(CP_UTF8, 0, buf, int(n), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, int(n), out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

LocalIdentity localIdentity() {
  return {"Windows", environmentValue(L"USERNAME"), environmentValue(L"COMPUTERNAME")};
}

}  // namespace korval
