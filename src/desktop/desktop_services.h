// Linux keeps what needs the desktop session's libraries (GLib and GIO, libsecret, Xlib with
// RandR) in a module of its own, korval-desktop.so beside the executable, loaded only when one
// of these services is wanted: -version, -sync, the elevated child and the page in a browser
// map none of those libraries. This is the module's table; config/desktop_module.h loads it.
// The module uses the launcher's own functions (base) from the executable that loads it.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval {

// Raised whenever the table below changes, so a module from another build is refused.
inline constexpr int kDesktopModuleAbi = 1;
inline constexpr const char* kDesktopModuleFile = "korval-desktop.so";
inline constexpr const char* kDesktopModuleEntry = "korval_desktop_module";

// One item of the Secret Service, found by its schema and one attribute.
struct SecretItem {
  std::string schema;     // "net.korval.launcher"
  std::string attribute;  // "purpose"
  std::string value;      // "password-key"
  std::string label;      // what keyring managers show for it once stored
};

struct ScreenMode {
  int width = 0;
  int height = 0;
  int refreshHz = 0;  // 0 or 1: the hardware default
};

struct ScreenInfo {
  std::vector<ScreenMode> modes;  // empty when there is no display
  std::optional<ScreenMode> current;  // its size only; absent when it cannot be asked
};

// What the module offers, through the one function it exports (kDesktopModuleEntry).
struct DesktopServices {
  int abi = kDesktopModuleAbi;
  size_t size = sizeof(DesktopServices);
  // The item's secret text, nullopt when the keyring answers but holds none. A keyring that has
  // not answered within timeout is given up (the call is cancelled).
  Result<std::optional<std::string>> (*lookupSecret)(const SecretItem& item, std::chrono::seconds timeout) = nullptr;
  Status (*storeSecret)(const SecretItem& item, const std::string& secret, std::chrono::seconds timeout) = nullptr;
  // The primary monitor of the X display named by DISPLAY: every mode and its current size.
  ScreenInfo (*primaryScreen)() = nullptr;
  // The XDG desktop portal's folder chooser: the chosen folder's URI, "" when the player
  // cancelled or stop was requested, nullopt when no portal could show one (no session bus, no
  // portal, or it failed). parentWindow: the portal's window identifier ("x11:<hex id>"), or "".
  std::optional<std::string> (*portalPickFolderUri)(const std::string& title, const std::string& parentWindow,
                                                    std::stop_token stop) = nullptr;
  // A folder URI as a native path: "" unless it names an existing folder on this machine.
  std::string (*localFolder)(const std::string& uri) = nullptr;
};

}  // namespace korval
