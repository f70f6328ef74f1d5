/*
 * Starts a child with posix_spawn and later collects its exit status. The program is resolved
 * first, then the environment, argument arrays and spawn settings are built in the parent, and the
 * pid handed back is what waitProcess takes.
 */
#include "base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

extern char** environ;

namespace korval {

long long currentProcessId() { return ::getpid(); }

std::string findInPath(const std::string& program) {
  // A name with a slash is returned as it stands, without checking that it exists, so a bad path
  // only shows up as a spawn error.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  for (const auto& dir : split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    // An empty PATH entry means the current directory: "/bin::/opt" also tries "./program" between
    // the two.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

Result<int> startProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return fail("no program to start");
  std::string program = findInPath(argv[0]);
  if (program.empty()) return fail(argv[0] + ": executable file not found in PATH");

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Entries that extraEnv overrides are left out here and appended below, so no name it sets
    // appears twice.
    if (eq != std::string_view::npos && options.extraEnv.count(std::string(entry.substr(0, eq))))
      continue;
    env.emplace_back(entry);
  }
  for (const auto& [k, v] : options.extraEnv) env.push_back(k + "=" + v);

  // These arrays only point into argv and env, so both must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.workingDir)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir->c_str());
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child must not inherit the launcher's blocked signals or its process group's fate.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The mask and group set on attr take effect only through these flags. Group 0 gives the child a
  // new group whose id is its own pid.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno, hence rc here.
  if (rc != 0) return fail(Error::fromErrno("cannot start " + argv[0], rc));
  return int(pid);
}

Result<int> waitProcess(int pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    // A signal handled by this process can interrupt the wait; the child is still uncollected
    // then, so wait again.
    if (errno != EINTR) return fail(Error::fromErrno("cannot wait for process", errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137, as in a shell.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace korval
