/*
 * Turns the outcome of a chain into notification text, or nothing when the player need not be
 * told.
 */
#include "window/notice.h"

#include "base/text.h"


namespace korval {

namespace {

// Shorter runs finish while the player still looks at the page.
constexpr auto kWorthTelling = std::chrono::minutes(1);

// word must not be empty, since substr(1) would then throw; chainNotice puts "update" in place of
// an empty kind first.
std::string capitalised(std::string_view word) {
  return toUpperAscii(word.substr(0, 1)) + std::string(word.substr(1));
}

}  // namespace

std::optional<Notice> chainNotice(const ChainOutcome& outcome, bool windowFocused) {
  // A run of exactly one minute still gives no notice.
  if (windowFocused || outcome.cancelled || outcome.took <= kWorthTelling) return std::nullopt;
  std::string kind = capitalised(outcome.kind.empty() ? "update" : outcome.kind);
  if (!outcome.error.empty())
    return Notice{kind + " failed", "Korval WoW could not finish: " + outcome.error};
  return Notice{kind + " finished", "Korval WoW is ready to play."};
}

}  // namespace korval
