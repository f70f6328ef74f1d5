// Programs of the machine the tests run on (the Linux test realm), started and ended from a
// test program. On Windows that machine is Wine's: Wine starts a Linux program when asked to
// create a process from its path, but hands back no handle to wait for or end it, so there a
// small shell wrapper reports the program's process id and its exit status in files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval::testkit {

enum class HostSignal { Terminate, Kill };

// Starts argv (argv[0] a path of the host; paths in it as hostPath gives them) and returns the
// host's process id. quiet: its output goes nowhere.
Result<int> startHostProcess(const std::vector<std::string>& argv, bool quiet = false);
// Its exit status once it has ended (128 + signal when killed); it is then forgotten.
std::optional<int> hostProcessExited(int pid);
// The signal, a grace period of 5 s, then a kill; returns once it has ended.
void stopHostProcess(int pid, HostSignal signal);
// Waits for it to end by itself and returns its exit status.
Result<int> waitHostProcess(int pid);

// path as programs of the host name it (under Wine: the Unix path behind a drive letter).
std::string hostPath(const std::filesystem::path& path);

}  // namespace korval::testkit
