// The primary monitor's modes through the X server's RandR extension.
#pragma once

#include "desktop/desktop_services.h"

namespace korval {

// No X server (no DISPLAY, a headless machine) means no modes.
ScreenInfo primaryScreen();

}  // namespace korval
