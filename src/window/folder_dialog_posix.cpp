// The portal's chooser where the session bus has one (any desktop, also sandboxed), from the
// desktop module; else GTK's own folder dialog from the window module, loaded only then.
#include "window/folder_dialog.h"

#include <optional>

#include "base/desktop.h"
#include "base/log.h"
#include "config/desktop_module.h"
#include "window/folder_title.h"
#include "window/window_module.h"

namespace korval {

namespace {

// An owner is a window of the module, so the module is loaded already when there is one.
std::string portalParent(void* owner) {
  if (!owner) return "";
  auto module = windowModule();
  return module ? (*module)->portalParent(owner) : "";
}

std::optional<std::string> gtkPickFolderUri(const std::string& title, void* owner, std::stop_token stop) {
  if (!hasDisplay()) return std::nullopt;  // GTK could show nothing: not worth loading it
  auto module = windowModule();
  if (!module) {
    logf("no folder dialog: {}", module.error().text());
    return std::nullopt;
  }
  return (*module)->pickFolderUri(title, owner, stop);
}

std::optional<std::string> portalPickFolderUri(const std::string& title, const std::string& parentWindow,
                                               std::stop_token stop) {
  auto desktop = desktopServices();
  if (!desktop) return std::nullopt;  // logged once by the loader
  return (*desktop)->portalPickFolderUri(title, parentWindow, stop);
}

// A chosen URI as a native path: only an existing folder on this machine is taken.
std::string localFolder(const std::string& uri) {
  if (uri.empty()) return "";
  auto desktop = desktopServices();
  return desktop ? (*desktop)->localFolder(uri) : "";
}

}  // namespace

std::string pickFolder(const std::string& title, void* owner) { return pickFolder(title, owner, {}); }

std::string pickFolder(const std::string& title, void* owner, std::stop_token stop) {
  return pickFolderIfShown(title, owner, stop).value_or("");
}

std::optional<std::string> pickFolderIfShown(const std::string& title, void* owner, std::stop_token stop) {
  std::string shown = folderDialogTitle(title);
  std::optional<std::string> uri = portalPickFolderUri(shown, portalParent(owner), stop);
  if (!uri && !stop.stop_requested()) uri = gtkPickFolderUri(shown, owner, stop);
  if (!uri && !stop.stop_requested()) return std::nullopt;
  return localFolder(uri.value_or(""));
}

}  // namespace korval
