// Desktop notifications: a short message from the launcher in the desktop's notification area.
#pragma once

#include <string_view>

#include "window/notice.h"

namespace korval {

// The launcher's application id; the desktop matches it to org.korval.Launcher.desktop for
// the name and icon it shows beside the message.
inline constexpr std::string_view kApplicationId = "org.korval.Launcher";

// Shows notice; call on the window's thread. owner: the application object (Linux, a
// registered GApplication) or the window (Windows, HWND). Failures are silent: a missing
// notification service costs the player nothing but the message.
void showNotification(const Notice& notice, void* owner);

}  // namespace korval
