/*
 * Carries calls between the page and the window as text. The injected script numbers each call and
 * keeps its Promise's resolver in a map. parsePageCall reads the posted JSON, runPageCall picks
 * the matching action, and replyScript builds the script that hands the result back under the same
 * id. Until that reply runs, the Promise stays pending.
 */
#include "window/page_bridge.h"

#include <fmt/format.h>

#include "base/text.h"

namespace korval {

namespace {

constexpr std::string_view kDefaultFolderTitle = "Choose a folder";

// The page function's text argument; "" when the page passed none or something else.
std::string textArg(const PageCall& call) {
  if (call.args.empty() || !call.args[0].is_string()) return {};
  return call.args[0].get<std::string>();
}

std::string folderTitle(const PageCall& call) {
  std::string title = trimSpace(textArg(call));
  return title.empty() ? std::string(kDefaultFolderTitle) : title;
}

}  // namespace

// fmt fills {0} with kPageHandlerName, so the script's own braces are doubled. Without that
// message handler the script defines nothing. An entry leaves the map before it settles, so a
// second reply with the same id does nothing.
std::string bridgeScript() {
  // The reply hook is not writable, so the page cannot settle another call's Promise by
  // mistake; ids are unique per page load.
  return fmt::format(R"js((() => {{
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{0};
  if (!handler) return;
  const pending = new Map();
  let nextId = 0;
  Object.defineProperty(window, '__korvalReply', {{
    value: (id, result) => {{
      const settle = pending.get(id);
      if (!settle) return;
      pending.delete(id);
      settle(result);
    }},
  }});
  const call = (name, args) => new Promise((resolve) => {{
    const id = ++nextId;
    pending.set(id, resolve);
    handler.postMessage(JSON.stringify({{ id, name, args }}));
  }});
  for (const name of ['kvDrag', 'kvMinimize', 'kvMaximize', 'kvClose', 'kvPickFolder', 'kvOpenExternal']) {{
    Object.defineProperty(window, name, {{ value: (...args) => call(name, args) }});
  }}
}})();
)js",
                     kPageHandlerName);
}

Result<PageCall> parsePageCall(std::string_view message) {
  auto parsed = parseJSON(message);
  if (!parsed) return failWrap("bad page call", parsed.error());
  auto id = jsonInt(*parsed, "id");
  auto name = jsonString(*parsed, "name");
  if (!id || !name) return fail("bad page call: it needs an id and a name");
  PageCall call{.id = *id, .name = *name};
  // Missing or non-array args leave the default empty array, which textArg reads as "".
  if (auto args = parsed->find("args"); args != parsed->end() && args->is_array()) call.args = *args;
  return call;
}

Result<json> runPageCall(const PageActions& actions, const PageCall& call) {
  const std::string& n = call.name;
  if (n == "kvDrag") actions.drag();
  else if (n == "kvMinimize") actions.minimize();
  else if (n == "kvMaximize") actions.maximize();
  else if (n == "kvClose") actions.close();
  else if (n == "kvPickFolder") return json(actions.pickFolder(folderTitle(call)));
  else if (n == "kvOpenExternal") actions.openExternal(textArg(call));
  else return fail("no page function " + quote(n));
  // Actions without a result answer null, which gives the caller something to settle the Promise
  // with.
  return json(nullptr);
}

// Id 7 with a null result gives window.__korvalReply(7, null); and invalid UTF-8 in a result is
// replaced, where the default handler would throw.
std::string replyScript(int64_t id, const json& result) {
  // ASCII-only JSON is a valid script literal whatever the text holds.
  return fmt::format("window.__korvalReply({}, {});", id, result.dump(-1, ' ', true, json::error_handler_t::replace));
}

}  // namespace korval
