// The XDG desktop portal's file chooser (org.freedesktop.portal.FileChooser) asked for one
// folder over the session bus. Needs no GTK loop: it waits on a main context of its own.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace korval {

// The chosen folder's URI, "" when the player cancelled, or nullopt when no portal could show
// a chooser (no session bus, no portal, or the portal failed), so another dialog may be tried.
// parentWindow: the portal's window identifier ("x11:<hex id>"), or "".
std::optional<std::string> portalPickFolderUri(const std::string& title, const std::string& parentWindow,
                                               std::stop_token stop);

}  // namespace korval
