// Whether the end of a long download deserves a desktop notification, and its words.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace korval {

// How one chain of downloads ended, as the window needs it.
struct ChainOutcome {
  std::string kind;  // "update" (an install is one) or "repair"
  std::chrono::steady_clock::duration took{};
  bool cancelled = false;
  std::string error;  // empty when it finished
};

struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

// A notice when the chain ran longer than a minute, ended on its own (finished or failed, not
// cancelled) and the window is not in front: the player went elsewhere while it ran.
std::optional<Notice> chainNotice(const ChainOutcome& outcome, bool windowFocused);

}  // namespace korval
