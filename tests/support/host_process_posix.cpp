/*
 * Starts host programs as children of the test process, so that waitpid can deliver their exit
 * status. A status can be collected once only: after that the process id is free for the system to
 * reuse.
 */
#include "support/host_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "base/process.h"

namespace korval::testkit {

using namespace std::chrono_literals;

Result<int> startHostProcess(const std::vector<std::string>& argv, bool quiet) {
  return startProcess(argv, {.quiet = quiet});
}

std::optional<int> hostProcessExited(int pid) {
  int status = 0;
  // 0 means still running and -1 an error, such as a child already collected; both read as not
  // ended.
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  // SIGKILL is 9, so a killed program gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stopHostProcess(int pid, HostSignal signal) {
  if (pid <= 0) return;
  ::kill(pid, signal == HostSignal::Kill ? SIGKILL : SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (hostProcessExited(pid)) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

Result<int> waitHostProcess(int pid) { return waitProcess(pid); }

std::string hostPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace korval::testkit
