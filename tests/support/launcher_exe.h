// The Windows build's korval-launcher.exe in interactive mode (no browser, any free port), with
// %LOCALAPPDATA% in a test's folder, driven through its page's API the way the page drives it.
// Windows tests only: on Linux, RunningLauncher does this for a forked child.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"

namespace httplib {
class Client;
}

namespace korval::testkit {

class LauncherExe {
 public:
  // Starts it; localAppData/Korval is its state folder.
  explicit LauncherExe(const std::filesystem::path& localAppData);
  // Ends it the hard way, as a crash would.
  ~LauncherExe();
  LauncherExe(const LauncherExe&) = delete;
  LauncherExe& operator=(const LauncherExe&) = delete;

  // Up once its lock file names its page's port and the page hands out its token.
  bool up();
  int pid() const { return pid_; }
  int port() const { return port_; }

  json post(const std::string& path, const json& body = json::object());
  json state();

 private:
  int pid_ = 0;
  int port_ = 0;
  std::filesystem::path lockFile_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
};

// The state folder's record of its interactive run (pid, port), or an empty object.
json launcherLockRecord(const std::filesystem::path& localAppData);

}  // namespace korval::testkit
