// The display modes of this machine's primary monitor, offered as choices for the game's
// resolution and refresh rate. A machine without a display simply offers none.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korval {

struct DisplayMode {
  int width = 0;
  int height = 0;
  int refreshHz = 0;  // 0 or 1: the hardware default
};

struct DisplaySize {
  int width = 0;
  int height = 0;
};

struct DisplayInfo {
  std::vector<DisplayMode> modes;      // empty when there is no display
  std::optional<DisplaySize> current;  // absent when it cannot be asked
};

// Platform side: every mode of the primary monitor and its current size, asked in one go.
DisplayInfo primaryDisplay();

// "WxH" for modes at least 800x600, without repeats, widest first, then tallest first.
std::vector<std::string> resolutionsOf(const std::vector<DisplayMode>& modes);
// Refresh rates above 1 Hz, without repeats, highest first.
std::vector<std::string> refreshRatesOf(const std::vector<DisplayMode>& modes);

std::vector<std::string> supportedResolutions();
std::vector<std::string> supportedRefreshRates();
std::optional<DisplaySize> currentResolution();

}  // namespace korval
