// Linux: the desktop services (the keyring, the desktop portal's folder chooser, the display's
// modes) from korval-desktop.so beside the executable (desktop/desktop_services.h), so that runs
// which need none of them never map GLib, libsecret or Xlib.
#pragma once

#include "base/error.h"
#include "desktop/desktop_services.h"

namespace korval {

// The module's table, loaded on the first call. When it cannot be loaded, the first failure is
// logged once with what goes missing, and every call answers the error: each service then fails
// as it does without a keyring, a portal or a display.
Result<const DesktopServices*> desktopServices();

}  // namespace korval
