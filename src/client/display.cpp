/*
 * Turns the raw mode list from primaryDisplay into sorted choices without repeats; the three
 * functions at the end ask the display afresh on each call.
 */
#include "client/display.h"

#include <algorithm>
#include <set>
#include <utility>

namespace korval {

std::vector<std::string> resolutionsOf(const std::vector<DisplayMode>& modes) {
  std::set<std::pair<int, int>, std::greater<>> sizes;  // widest first, then tallest first
  // 1920x1080 at 60 Hz and at 144 Hz are two modes but one size, which the set keeps once.
  for (const auto& m : modes)
    if (m.width >= 800 && m.height >= 600) sizes.emplace(m.width, m.height);
  std::vector<std::string> out;
  for (const auto& [w, h] : sizes) out.push_back(std::to_string(w) + "x" + std::to_string(h));
  return out;
}

std::vector<std::string> refreshRatesOf(const std::vector<DisplayMode>& modes) {
  // Sorted as numbers: as text, "60" would come before "144".
  std::set<int, std::greater<>> rates;
  for (const auto& m : modes)
    if (m.refreshHz > 1) rates.insert(m.refreshHz);
  std::vector<std::string> out;
  for (int r : rates) out.push_back(std::to_string(r));
  return out;
}

std::vector<std::string> supportedResolutions() { return resolutionsOf(primaryDisplay().modes); }
std::vector<std::string> supportedRefreshRates() { return refreshRatesOf(primaryDisplay().modes); }
std::optional<DisplaySize> currentResolution() { return primaryDisplay().current; }

}  // namespace korval
