// Under Wine: the program runs below /bin/sh, which writes the program's process id to
// <folder>/<token>.pid and, when it ends, its exit status to <folder>/<pid>.status; /bin/kill
// sends the signals. Wine's own functions turn Windows paths into Unix ones and back.
#include "support/host_process.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"
#include "base/win32_windows.h"

namespace korval::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The program runs in the background so that its process id is known at once; the shell stays
// behind to wait for it. Both files are written under a .tmp name and then renamed, so a reader
// does not find half a number. If process 812 ends by SIGTERM (15), 812.status holds 143.
constexpr const char* kWrapper =
    "folder=$1 token=$2 quiet=$3\n"
    "shift 3\n"
    "if [ \"$quiet\" = 1 ]; then exec >/dev/null 2>&1; fi\n"
    "\"$@\" </dev/null &\n"
    "child=$!\n"
    "echo $child >\"$folder/$token.pid.tmp\" && mv \"$folder/$token.pid.tmp\" \"$folder/$token.pid\"\n"
    "wait $child\n"
    "echo $? >\"$folder/$child.status.tmp\" && mv \"$folder/$child.status.tmp\" \"$folder/$child.status\"\n";

// Null when kernel32.dll has no such function, which is how callers notice that they are not under
// Wine.
template <typename F>
F wineFunction(const char* name) {
  // Through void(*)(), the type that converts to any function pointer without a warning.
  auto address = reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name));
  return reinterpret_cast<F>(address);
}

// The Windows name of a Unix path ("Z:\bin\sh"); the path itself outside Wine.
std::string dosPath(const std::string& unixPath) {
  auto toDos = wineFunction<WCHAR* (*)(const char*)>("wine_get_dos_file_name");
  if (!toDos) return unixPath;
  WCHAR* name = toDos(unixPath.c_str());
  if (!name) return unixPath;
  // Copied before the free: the name lives on the process heap and is the caller's to release.
  std::string out = win32::narrow(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// Shared by all test processes with the same temporary directory, so file names in it must differ:
// tokens hold the launching process id and a counter, status files the host's process id.
fs::path folder() { return fs::temp_directory_path() / "korval-host-processes"; }

Result<fs::path> wrapper() {
  fs::path script = folder() / "run.sh";
  std::error_code ec;
  // The error code is not looked at here: a folder that could not be made shows up as the failed
  // write below.
  fs::create_directories(folder(), ec);
  if (auto st = writeFileAtomic(script, kWrapper); !st) return std::unexpected(st.error());
  return script;
}

// argv[0] a Unix path; fire and forget, as Wine gives nothing to wait on.
Status run(std::vector<std::string> argv) {
  // Only the program itself needs a Windows name, for creating the process; the other arguments
  // are read by Linux programs and stay as they are.
  argv[0] = dosPath(argv[0]);
  auto started = startProcess(argv, {.quiet = true});
  if (!started) return std::unexpected(started.error());
  return {};
}

// Whether the signal arrived is not reported; callers learn the outcome by waiting for the status
// file.
void signal(int pid, HostSignal signal) {
  (void)run({"/bin/kill", signal == HostSignal::Kill ? "-KILL" : "-TERM", std::to_string(pid)});
}

// Success uses up the status file, so a second wait for the same process id would run to its
// limit.
std::optional<int> waitFor(int pid, Clock::duration limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (auto status = hostProcessExited(pid)) return status;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

}  // namespace

std::string hostPath(const fs::path& path) {
  auto toUnix = wineFunction<char* (*)(const WCHAR*)>("wine_get_unix_file_name");
  if (!toUnix) return path.string();
  char* name = toUnix(fs::absolute(path).c_str());
  if (!name) return path.string();
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// Success means that the wrapper reported a process id, not that the program could be run: for a
// missing program the shell still reports a child, whose status is then 127.
Result<int> startHostProcess(const std::vector<std::string>& argv, bool quiet) {
  if (!wineFunction<void*>("wine_get_unix_file_name"))
    return fail("programs of the build machine can be started only under Wine");
  auto script = wrapper();
  if (!script) return std::unexpected(script.error());
  static std::atomic<int> launches{0};
  // The third launch of process 4120 gets the token 4120-2, as the counter is read before it goes
  // up.
  std::string token = fmt::format("{}-{}", currentProcessId(), launches++);
  std::vector<std::string> line = {"/bin/sh", hostPath(*script), hostPath(folder()), token, quiet ? "1" : "0"};
  line.insert(line.end(), argv.begin(), argv.end());
  if (auto st = run(line); !st) return std::unexpected(st.error());

  fs::path pidFile = folder() / (token + ".pid");
  auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    if (auto text = readFile(pidFile); text && !trimSpace(*text).empty()) {
      std::error_code ec;
      fs::remove(pidFile, ec);
      return std::stoi(trimSpace(*text));
    }
    std::this_thread::sleep_for(10ms);
  }
  return fail("the build machine did not start " + argv.at(0) + " within 30 s");
}

// Reading a status also removes its file, so it is reported once and cannot be taken for that of a
// later program with the same process id.
std::optional<int> hostProcessExited(int pid) {
  fs::path statusFile = folder() / fmt::format("{}.status", pid);
  auto text = readFile(statusFile);
  if (!text || trimSpace(*text).empty()) return std::nullopt;
  std::error_code ec;
  fs::remove(statusFile, ec);
  return std::stoi(trimSpace(*text));
}

void stopHostProcess(int pid, HostSignal how) {
  if (pid <= 0) return;
  signal(pid, how);
  // This tests whether there is a status, not its value, so a program that ended with 0 counts as
  // ended too.
  if (waitFor(pid, 5s)) return;
  signal(pid, HostSignal::Kill);
  (void)waitFor(pid, 10s);
}

Result<int> waitHostProcess(int pid) {
  if (auto status = waitFor(pid, 10min)) return *status;
  return fail(fmt::format("process {} of the build machine did not end within 10 minutes", pid));
}

}  // namespace korval::testkit
