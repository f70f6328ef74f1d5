// Windows entry point. The program is a windowed one (no console of its own); started from a
// console without redirection, it writes to that console. The command line arrives as UTF-16
// and is handed on as UTF-8, as everywhere else in the launcher.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/win32_windows.h"

namespace {

bool hasHandle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

void useParentConsole() {
  if (hasHandle(STD_ERROR_HANDLE) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  useParentConsole();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(korval::win32::narrow(wargv[i]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return korval::runLauncher(argc, argv.data());
}
