// The portal's chooser where the session bus has one (any desktop, also sandboxed), else GTK's
// own folder dialog from the window module, loaded only then.
#include "window/folder_dialog.h"

#include <glib.h>

#include <optional>

#include "base/desktop.h"
#include "base/log.h"
#include "window/folder_portal.h"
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

// A chosen URI as a native path: only an existing folder on this machine is taken.
std::string localFolder(const std::string& uri) {
  if (uri.empty()) return "";
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::string folder;
  bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0;
  if (path && local && g_file_test(path, G_FILE_TEST_IS_DIR)) folder = path;
  g_free(path);
  g_free(host);
  return folder;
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
