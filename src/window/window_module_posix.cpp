#include "window/window_module.h"

#include "config/module_loader.h"

namespace korval {

// It stays loaded for the process's life (GTK cannot be unloaded).
Result<const WindowModule*> windowModule() {
  return loadModuleTable<WindowModule>(kWindowModuleFile, kWindowModuleEntry, "window module");
}

}  // namespace korval
