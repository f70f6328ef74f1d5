#include "config/desktop_module.h"

#include <mutex>

#include "base/log.h"
#include "config/module_loader.h"

namespace korval {

Result<const DesktopServices*> desktopServices() {
  auto module = loadModuleTable<DesktopServices>(kDesktopModuleFile, kDesktopModuleEntry, "desktop module");
  if (!module) {
    // Display modes are asked every second: one line in the log, not one a second.
    static std::once_flag logged;
    std::call_once(logged, [&] {
      logf("{} — no keyring, desktop folder chooser or display modes in this run", module.error().text());
    });
  }
  return module;
}

}  // namespace korval
