// Linux: GTK scales the window by itself; there is no process-wide mode to raise.
#include "app/dpi.h"

namespace korval {

std::string enableHiDPI() { return {}; }

int displayScale() { return 0; }

}  // namespace korval
