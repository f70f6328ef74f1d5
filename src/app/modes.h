// Headless sync: one sync of the client without any interface; returns the exit status. The
// interactive run is App::runInteractive.
#pragma once

#include "config/config.h"
#include "app/options.h"

namespace korval {

// options: repair, and limitRate (Options::kSavedLimit: the saved speed limit).
int runHeadlessSync(Config& cfg, const Options& options);

}  // namespace korval
