// The built korval-launcher in interactive mode (no window, no browser, any free port), with
// its settings in a test's folder, and requests to it the way the page makes them.
#pragma once

#include <filesystem>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace korval::testkit {

struct Reply {
  int status = 0;
  std::string body;
};

class RunningLauncher {
 public:
  // Starts it with LOCALAPPDATA under dir and no display, plus env; null when it did not come
  // up (its standard error in *why).
  static std::unique_ptr<RunningLauncher> start(const std::filesystem::path& dir,
                                                const std::map<std::string, std::string>& env, std::string* why);

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string log() const;
  // POSTs a JSON body, with the page's token unless withToken is false.
  Reply post(const std::string& path, const std::string& body, bool withToken = true) const;
  void signal(int sig) { program_.signal(sig); }
  std::optional<int> wait(std::chrono::milliseconds limit) { return program_.wait(limit); }

 private:
  RunningLauncher(const std::filesystem::path& errFile, const std::map<std::string, std::string>& env);

  std::filesystem::path errFile_;
  BackgroundProgram program_;
  int port_ = 0;
  std::string token_;
};

}  // namespace korval::testkit
