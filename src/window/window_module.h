// Linux keeps the window (GTK and WebKitGTK, with its folder dialog) in a module of its own,
// korval-window.so beside the executable, loaded only when a window or GTK's dialog is wanted:
// runs without a window (-sync, -version, the elevated child, the page in a browser) never map
// those libraries. The module uses the launcher's own functions from the executable that loads it.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "window/window.h"

namespace korval {

// Raised whenever the table below changes, so a module from another build is refused.
inline constexpr int kWindowModuleAbi = 1;
inline constexpr const char* kWindowModuleFile = "korval-window.so";
inline constexpr const char* kWindowModuleEntry = "korval_window_module";

// What the module offers, through the one function it exports (kWindowModuleEntry).
struct WindowModule {
  int abi = kWindowModuleAbi;
  size_t size = sizeof(WindowModule);
  Status (*runWindow)(const WindowSpec& spec, WindowLink& link) = nullptr;
  // GTK's folder dialog on GTK's thread: the chosen folder's URI, "" when cancelled, nullopt
  // when GTK cannot show one (no display).
  std::optional<std::string> (*pickFolderUri)(const std::string& title, void* owner, std::stop_token stop) = nullptr;
  // The desktop portal's name of a window of the module ("x11:<id>"), "" when it has none.
  std::string (*portalParent)(void* owner) = nullptr;
};

// The module beside the running executable, loaded on the first call (later calls find it
// loaded). A clear error when it is missing, cannot be loaded, or is from another build.
Result<const WindowModule*> windowModule();

}  // namespace korval
