// The activity log: every user-visible event goes through logf. It is written to standard
// error without prefix and kept, time-stamped, in a bounded list the page polls.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

namespace korval {

inline constexpr size_t kActivityLogLimit = 300;

void logMessage(std::string message);

// fmt-style: logf("install dir: {}", dir). Never fails.
template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logMessage(fmt::format(format, std::forward<Args>(args)...));
}

// A copy of the list, oldest first.
std::vector<std::string> logSnapshot();

}  // namespace korval
