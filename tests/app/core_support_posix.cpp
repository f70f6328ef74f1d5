#include "app/core_support.h"

#include <cstdlib>

namespace korval::testkit {

namespace {
// The tests must never reach the keyring of the person running them: unless a test has set up
// a private session, the session bus points nowhere.
const bool kPrivateBus = [] {
  if (!std::getenv(kKeyringSessionVar))
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korval-test-bus", 1);
  return true;
}();
}  // namespace

}  // namespace korval::testkit
