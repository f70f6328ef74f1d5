/*
 * Sorts navigations into those that load in the window, leave it or are dropped, and hands to the
 * desktop's browser only what webLink accepts, in its normalised form.
 */
#include "window/external_link.h"

#include "base/desktop.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"

namespace korval {

std::optional<std::string> webLink(std::string_view url) {
  auto parsed = parseUrl(trimSpace(url));
  if (!parsed || parsed->host.empty()) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
  return parsed->str();
}

void openExternal(std::string_view url) {
  if (auto link = webLink(url)) return openBrowser(*link);
  logf("refused to open a non-web link: {}", quote(url));
}

bool isOwnPage(std::string_view page, std::string_view target) {
  auto own = parseUrl(page);
  auto other = parseUrl(target);
  return own && other && own->scheme == other->scheme && own->hostPort() == other->hostPort();
}

Navigation navigationFor(std::string_view page, std::string_view target, bool newWindow, bool userGesture) {
  // A new window is not loaded even for the launcher's own page; the user's gesture then decides
  // between leaving and being kept out.
  if (!newWindow && isOwnPage(page, target)) return Navigation::Load;
  return userGesture ? Navigation::Leave : Navigation::KeepOut;
}

}  // namespace korval
