// Starting other programs (the game through wine, xdg-open, ...). Arguments are passed as a
// vector and never through a shell.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval {

struct ProcessOptions {
  std::optional<std::filesystem::path> workingDir;
  std::map<std::string, std::string> extraEnv;  // added to (or replacing in) the environment
  bool quiet = false;                           // standard output and error to /dev/null
};

// Starts argv[0] (looked up in PATH when it has no slash) and returns its process id.
// Fails when the program cannot be found or started.
Result<int> startProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Waits for a process started by startProcess; returns its exit status (128 + signal when killed).
Result<int> waitProcess(int pid);

// The id of this process.
long long currentProcessId();

// Finds a program in PATH; empty when absent.
std::string findInPath(const std::string& program);

}  // namespace korval
