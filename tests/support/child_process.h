// Running things in other processes from a test (header-only, for any test program):
// another program with its output captured, or a piece of the test in a forked child, if
// need be as an unprivileged user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korval::testkit {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
  std::string out, err;
  bool timedOut = false;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // set (or, with an empty value, unset) in the child
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Checked whenever standard error grows; true kills the program (status 128 + SIGKILL).
  std::function<bool(const std::string& err)> stopWhen;
};

inline int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

inline ProgramRun runProgram(const std::vector<std::string>& argv, const RunOptions& opts = {}) {
  ProgramRun run;
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return run;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    for (const auto& [k, v] : opts.env) {
      if (v.empty()) ::unsetenv(k.c_str());
      else ::setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    if (::poll(fds, 2, int(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, size_t(n));
      if (i == 1 && opts.stopWhen && !killed && opts.stopWhen(run.err)) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
  }
  if (run.timedOut) ::kill(pid, SIGKILL);
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = statusOf(wstatus);
  return run;
}

// The user that unprivileged children run as when the test runs as root.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Runs fn in a forked child and returns what it returned, or nullopt when the child died or
// could not drop its rights. With unprivileged, a root test drops to nobody first, so that
// permissions are enforced as they are for a player (a non-root test already has them).
inline std::optional<std::string> inChild(const std::function<std::string()>& fn,
                                          bool unprivileged = false) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    if (unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyGid, kNobodyGid, kNobodyGid) != 0 ||
          ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0)
        ::_exit(3);
    }
    std::string result = fn();
    const char* data = result.data();
    size_t left = result.size();
    while (left > 0) {
      ssize_t n = ::write(p[1], data, left);
      if (n <= 0) ::_exit(4);
      data += n;
      left -= size_t(n);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(p[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return std::nullopt;
  return out;
}

// A child process that holds something (a file open, a mapping) until the object goes away.
// setup runs in the child and returns true when the hold is in place.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& setup) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(p[0]);
      char ok = setup() ? '1' : '0';
      (void)::write(p[1], &ok, 1);
      ::close(p[1]);
      for (;;) ::pause();
    }
    ::close(p[1]);
    char ok = 0;
    ready_ = ::read(p[0], &ok, 1) == 1 && ok == '1';
    ::close(p[0]);
  }
  ~HoldingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Another program running beside the test, its standard error in a file the test can read
// while it runs; killed at the end if it is still running.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& errFile,
                    const std::map<std::string, std::string>& env = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = ::open("/dev/null", O_RDWR);
      if (fd < 0 || null < 0) ::_exit(127);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(fd, 2);
      for (const auto& [k, v] : env) {
        if (v.empty()) ::unsetenv(k.c_str());
        else ::setenv(k.c_str(), v.c_str(), 1);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~BackgroundProgram() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  // The exit status (128 + signal when killed), or nullopt when it still runs after limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        exited_ = true;
        return statusOf(wstatus);
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      ::usleep(20000);
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace korval::testkit
