// High-DPI awareness, raised once at start before any window exists, and the display scale.
#pragma once

#include <string>

namespace korval {

// Makes the process DPI-aware; the name of the mode that was set, or "" when none was.
std::string enableHiDPI();
// The system display scale in percent (100 = 96 dots per inch), 0 when unknown.
int displayScale();

}  // namespace korval
