// The desktop around the launcher: the user's default browser and file manager, and whether
// there is a display to show anything on at all.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace korval {

// Opens the URL in the default browser without waiting for it. When no browser can be
// started, logs "could not open a browser automatically — go to <url>".
void openBrowser(const std::string& url);

// Opens a folder in the file manager without waiting for it.
Status openFolder(const std::filesystem::path& dir);

// Whether a graphical session is available to open windows in.
bool hasDisplay();

}  // namespace korval
