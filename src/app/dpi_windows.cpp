// Windows side of high-DPI awareness. Not built on Linux; the Windows port fills it (functions
// looked up at run time, their absence is not an error):
//   enableHiDPI(), first success wins: SetProcessDpiAwarenessContext(-4) → "per-monitor v2";
//   shcore SetProcessDpiAwareness(2) → "per-monitor (legacy)"; SetProcessDPIAware →
//   "system-wide (legacy)"; otherwise "".
//   displayScale(): GetDpiForSystem() * 100 / 96, 0 when missing or zero.
#include "app/dpi.h"

#error "the Windows port of the DPI helpers is not written yet"
