// The parts of the Linux window that need GTK, inside korval-window.so (window_module.h).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "window/window.h"

namespace korval {

// runWindow's work: an undecorated GTK window holding a WebKitGTK view of the page.
Status runGtkWindow(const WindowSpec& spec, WindowLink& link);

// GTK's folder dialog, run on the GTK thread: the chosen folder's URI, "" when cancelled,
// nullopt when GTK cannot be used here (no display).
std::optional<std::string> gtkPickFolderUri(const std::string& title, void* owner, std::stop_token stop);

// The portal's identifier of owner (a GtkWindow*): "x11:<hex id>" on X11, else "".
std::string gtkPortalParent(void* owner);

}  // namespace korval
