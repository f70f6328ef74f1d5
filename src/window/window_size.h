// The window's size on screen, from the display scale.
#pragma once

namespace korval {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// 1120 by 720 times the scale in percent, rounded down; 1120 by 720 when the scale is unknown
// (0 or below).
WindowSize windowSizeFor(int scalePercent);

}  // namespace korval
