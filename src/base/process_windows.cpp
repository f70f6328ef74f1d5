// Windows side of starting programs: one command line built with the quoting rules that
// CommandLineToArgvW (and the C runtime) undo, never through cmd.exe, and CreateProcessW.
#include "base/process.h"

#include <windows.h>

#include <mutex>
#include <unordered_map>

#include "base/text.h"
#include "base/win32_windows.h"

namespace korval {

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it has spaces, tabs or quotes
// (or is empty); backslashes are doubled only where a quote follows them.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') slashes = slashes * 2 + 1;
    line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& argv) {
  std::wstring line;
  appendQuoted(line, program);
  for (size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    appendQuoted(line, win32::widen(argv[i]));
  }
  return line;
}

// The launcher's environment with extraEnv added or replacing (names compare ignoring case,
// as Windows does), as the block CreateProcessW takes.
std::wstring environmentBlock(const std::map<std::string, std::string>& extra) {
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    std::wstring entry(e);
    size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    std::string name = win32::narrow(entry.substr(0, eq));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || equalFold(k, name);
    if (!replaced) block += entry + L'\0';
  }
  if (env) ::FreeEnvironmentStringsW(env);
  for (const auto& [k, v] : extra) block += win32::widen(k + "=" + v) + L'\0';
  block += L'\0';
  return block;
}

// Started processes by id, their handles kept open until waited for, so the id cannot be
// given to another process meanwhile.
class Children {
 public:
  void add(DWORD pid, HANDLE h) {
    std::lock_guard lock(mu_);
    handles_[pid] = h;
  }
  HANDLE take(DWORD pid) {
    std::lock_guard lock(mu_);
    auto it = handles_.find(pid);
    if (it == handles_.end()) return nullptr;
    HANDLE h = it->second;
    handles_.erase(it);
    return h;
  }

 private:
  std::mutex mu_;
  std::unordered_map<DWORD, HANDLE> handles_;
};

Children& children() {
  static Children table;
  return table;
}

}  // namespace

long long currentProcessId() { return ::GetCurrentProcessId(); }

std::string findInPath(const std::string& program) {
  if (program.find_first_of("/\\:") != std::string::npos) return program;
  std::wstring name = win32::widen(program);
  wchar_t found[MAX_PATH * 4];
  DWORD n = ::SearchPathW(nullptr, name.c_str(), L".exe", DWORD(std::size(found)), found, nullptr);
  if (n == 0 || n >= std::size(found)) return "";
  return win32::narrow(std::wstring_view(found, n));
}

Result<int> startProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return fail("no program to start");
  std::string program = findInPath(argv[0]);
  if (program.empty()) return fail(argv[0] + ": executable file not found in PATH");
  std::wstring exe = win32::widen(program);
  std::wstring line = commandLine(exe, argv);
  std::wstring env = environmentBlock(options.extraEnv);
  std::wstring dir = options.workingDir ? options.workingDir->wstring() : std::wstring();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.quiet ? CREATE_NO_WINDOW : 0);
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, flags, env.data(),
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return fail(win32::lastError("cannot start " + argv[0]));
  ::CloseHandle(pi.hThread);
  children().add(pi.dwProcessId, pi.hProcess);
  return int(pi.dwProcessId);
}

Result<int> waitProcess(int pid) {
  HANDLE h = children().take(DWORD(pid));
  if (!h) h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!h) return fail(win32::lastError("cannot wait for process"));
  DWORD code = 0;
  bool ok = ::WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(h, &code);
  Error err = ok ? Error() : win32::lastError("cannot wait for process");
  ::CloseHandle(h);
  if (!ok) return fail(err);
  return int(code);
}

}  // namespace korval
