// Shared pieces of the core tests.
#pragma once

#include "support/fixtures.h"
#include "support/log_marker.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

// Set in the child that runs inside a private D-Bus session with an unlocked keyring.
inline constexpr const char* kKeyringSessionVar = "KORVAL_TEST_KEYRING_SESSION";

using testkit::fixtureText;
using testkit::LogMarker;

}  // namespace korval::testkit
