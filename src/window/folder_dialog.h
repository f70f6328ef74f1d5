// The desktop's own folder chooser, for the app window's page function and for the page in a
// plain browser (through the launcher's API).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace korval {

// Shows the desktop's folder chooser; returns the chosen folder, or "" when cancelled or when
// no dialog could be shown. owner: the GtkWindow* (Linux) / HWND (Windows) to be modal to, or null.
// Callable from any thread; a blank title shows "Choose a folder".
std::string pickFolder(const std::string& title, void* owner = nullptr);

// The same, closed as if cancelled when stop is requested: a dialog asked for by a request must
// not keep the launcher from ending.
std::string pickFolder(const std::string& title, void* owner, std::stop_token stop);

// The same, telling apart a dialog that could not be shown at all (nullopt: no display and no
// desktop portal) from one the player cancelled ("").
std::optional<std::string> pickFolderIfShown(const std::string& title, void* owner, std::stop_token stop);

}  // namespace korval
