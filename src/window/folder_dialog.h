// The desktop's folder chooser.
#pragma once

#include <string>

namespace korval {

// Shows the desktop's folder chooser; returns the chosen folder, or "" when cancelled or when
// no dialog could be shown. owner: the GtkWindow* (Linux) / HWND (Windows) to be modal to, or null.
std::string pickFolder(const std::string& title, void* owner = nullptr);

}  // namespace korval
