// Display modes of the primary display through EnumDisplaySettingsW.
#include "client/display.h"

#include <windows.h>

namespace korval {

namespace {
bool readMode(DWORD number, DEVMODEW& mode) {
  ZeroMemory(&mode, sizeof mode);
  mode.dmSize = 220;  // the classic DEVMODEW size every Windows version accepts
  return EnumDisplaySettingsW(nullptr, number, &mode) != FALSE;
}
}  // namespace

DisplayInfo primaryDisplay() {
  DisplayInfo out;
  DEVMODEW mode;
  for (DWORD i = 0; readMode(i, mode); ++i)
    out.modes.push_back({int(mode.dmPelsWidth), int(mode.dmPelsHeight), int(mode.dmDisplayFrequency)});
  if (readMode(ENUM_CURRENT_SETTINGS, mode))
    out.current = DisplaySize{int(mode.dmPelsWidth), int(mode.dmPelsHeight)};
  return out;
}

}  // namespace korval
