// Headless sync: one sync of the client without any interface; returns the exit status. The
// interactive run is App::runInteractive.
#pragma once

#include "config/config.h"
#include "app/options.h"

namespace korval {

int runHeadlessSync(Config& cfg, bool repair);

}  // namespace korval
