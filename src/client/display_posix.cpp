// Linux: the display's modes come from the desktop module (Xlib with RandR), loaded only when
// they are asked for. Without the module, as without an X server, there are none.
#include "client/display.h"

#include "config/desktop_module.h"

namespace korval {

DisplayInfo primaryDisplay() {
  DisplayInfo out;
  auto desktop = desktopServices();
  if (!desktop) return out;
  ScreenInfo screen = (*desktop)->primaryScreen();
  for (const ScreenMode& m : screen.modes) out.modes.push_back({m.width, m.height, m.refreshHz});
  if (screen.current) out.current = DisplaySize{screen.current->width, screen.current->height};
  return out;
}

}  // namespace korval
