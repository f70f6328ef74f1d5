// Shared pieces of the client tests: a scratch client folder with a Config pointing at it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/fixtures.h"
#include "support/log_marker.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

namespace fs = std::filesystem;
using testkit::fixtureText;
using testkit::LogMarker;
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

// Where the realm's auto-login patch reads the account in locale's folder.
fs::path autoLoginFile(const ClientFixture& c, const char* locale);
// A saved password on a client with the realm's auto-login patch, which reads the file.
void savePasswordWithPatch(ClientFixture& c, const std::string& password);

}  // namespace korval::testkit
