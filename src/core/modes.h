// The ways the launcher runs after start-up: headless sync, and the interactive mode with the
// loopback server and the window. Each returns the process exit status.
#pragma once

#include "core/config.h"
#include "core/options.h"

namespace korval {

int runHeadlessSync(Config& cfg, bool repair);
int runInteractive(Config& cfg, const Options& options);

}  // namespace korval
