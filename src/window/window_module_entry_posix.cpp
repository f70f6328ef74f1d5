// The one symbol korval-window.so exports: its table of functions.
#include "window/gtk_window.h"
#include "window/window_module.h"

// C linkage keeps the exported name unmangled, so it matches kWindowModuleEntry. The table is
// static, so the returned pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const korval::WindowModule* korval_window_module() {
  static constexpr korval::WindowModule kModule{.runWindow = korval::runGtkWindow,
                                                .pickFolderUri = korval::gtkPickFolderUri,
                                                .portalParent = korval::gtkPortalParent};
  return &kModule;
}
