// Shared pieces of the client tests: a scratch client folder with a Config pointing at it,
// the fixtures, and a wait for activity-log lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "support/scratch_dir.h"

namespace korval::testing {

namespace fs = std::filesystem;
using testkit::modeOf;
using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

// A client folder with the given locale folders (and Wow.exe when installed), and a Config
// whose install_dir is that folder, realm list "logon.test", account "Player".
struct ClientFixture {
  explicit ClientFixture(std::vector<std::string> locales = {"enUS"}, bool installed = true);
  ScratchDir scratch;
  fs::path dir;  // the client folder
  std::unique_ptr<Config> cfg;
  void set(void (*change)(ConfigData&));
};

std::string fixture(std::string_view name);  // tests/fixtures/<name>

// Log messages (without the time stamp) logged after the marker.
class LogMarker {
 public:
  LogMarker();
  std::vector<std::string> since() const;
  // Waits until a message containing text was logged since the marker.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::string mark_;
};

}  // namespace korval::testing
