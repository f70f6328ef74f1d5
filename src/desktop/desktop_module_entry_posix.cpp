// The one symbol korval-desktop.so exports: its table of functions.
#include "desktop/desktop_services.h"
#include "desktop/keyring.h"
#include "desktop/portal.h"
#include "desktop/screen.h"

// Returns a pointer to one constant table of keyring, screen and portal functions; the table is
// static, so the pointer outlives the call, and extern "C" keeps the symbol name unmangled so that
// a lookup by kDesktopModuleEntry can find it.
extern "C" __attribute__((visibility("default"))) const korval::DesktopServices* korval_desktop_module() {
  static constexpr korval::DesktopServices kModule{.lookupSecret = korval::lookupSecret,
                                                   .storeSecret = korval::storeSecret,
                                                   .primaryScreen = korval::primaryScreen,
                                                   .portalPickFolderUri = korval::portalPickFolderUri,
                                                   .localFolder = korval::localFolder};
  return &kModule;
}
