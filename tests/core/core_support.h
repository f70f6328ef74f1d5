// Shared pieces of the core tests.
#pragma once

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace korval::coretest {

// Set in the child that runs inside a private D-Bus session with an unlocked keyring.
inline constexpr const char* kKeyringSessionVar = "KORVAL_TEST_KEYRING_SESSION";

// The activity log's messages (time stamps removed) logged since a marker.
class LogMarker {
 public:
  LogMarker();
  std::vector<std::string> since() const;
  bool contains(std::string_view text) const;  // any message since the marker contains text

 private:
  std::string mark_;
};

std::string fixturePath(std::string_view name);  // tests/fixtures/<name>
std::string fixtureText(std::string_view name);

}  // namespace korval::coretest
