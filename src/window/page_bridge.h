// The six functions the page finds on `window` inside the app window, and the messages that
// carry their calls to the launcher and their results back.
//
// The page calls window.kvXxx(...), which posts {"id", "name", "args"} as JSON to the script
// message handler kPageHandlerName and returns a Promise; the window runs the call and answers
// with replyScript(), which settles that Promise with the result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace korval {

inline constexpr std::string_view kPageHandlerName = "korval";

// What the window does for each page function.
struct PageActions {
  std::function<void()> drag;
  std::function<void()> minimize;
  std::function<void()> maximize;  // toggles
  std::function<void()> close;
  std::function<std::string(const std::string& title)> pickFolder;  // "" when cancelled
  std::function<void(const std::string& url)> openExternal;
};

struct PageCall {
  int64_t id = 0;
  std::string name;
  json args = json::array();
};

// The script added to every page load before the page's own: defines the six functions.
std::string bridgeScript();
// One message of the page; a clear error for anything else.
Result<PageCall> parsePageCall(std::string_view message);
// Runs the call; its result is null, or the chosen folder for kvPickFolder. An unknown
// function fails.
Result<json> runPageCall(const PageActions& actions, const PageCall& call);
// The script that settles the page's Promise of call id with result.
std::string replyScript(int64_t id, const json& result);

}  // namespace korval
