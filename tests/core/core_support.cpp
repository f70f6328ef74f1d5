#include "core/core_support.h"

#include <cstdlib>

#include "base/log.h"

namespace korval::coretest {

namespace {
// The tests must never reach the keyring of the person running them: unless a test has set up
// a private session, the session bus points nowhere.
const bool kPrivateBus = [] {
  if (!std::getenv(kKeyringSessionVar))
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korval-test-bus", 1);
  return true;
}();
}  // namespace

// The log keeps only its newest entries, so a position would drift: a marker line finds it.
LogMarker::LogMarker() {
  static int counter = 0;
  mark_ = "(test log marker " + std::to_string(++counter) + ")";
  logMessage(mark_);
}

std::vector<std::string> LogMarker::since() const {
  auto all = logSnapshot();
  std::vector<std::string> out;
  bool seen = false;
  for (const auto& entry : all) {
    std::string message = entry.substr(10);  // "hh:mm:ss  "
    if (seen) out.push_back(message);
    if (message == mark_) seen = true;
  }
  return out;
}

bool LogMarker::contains(std::string_view text) const {
  for (const auto& m : since())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

std::string fixturePath(std::string_view name) {
  return std::string(KORVAL_SOURCE_DIR) + "/tests/fixtures/" + std::string(name);
}

std::string fixtureText(std::string_view name) { return testkit::readText(fixturePath(name)); }

}  // namespace korval::coretest
