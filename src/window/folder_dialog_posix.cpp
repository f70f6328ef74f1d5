// The portal's chooser where the session bus has one (any desktop, also sandboxed), else GTK's
// own folder dialog on the GTK thread.
#include "window/folder_dialog.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <optional>

#include "window/folder_portal.h"
#include "window/folder_title.h"
#include "window/gtk_thread.h"

namespace korval {

namespace {

// The portal's identifier of the owner window. Read only on the GTK thread, where the window
// lives; on X11 only, since a Wayland handle must be exported asynchronously.
std::string portalParent(void* owner) {
  if (!owner || !g_main_context_is_owner(g_main_context_default())) return "";
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(owner));
  if (!window || !GDK_IS_X11_WINDOW(window)) return "";
  return fmt::format("x11:{:x}", gdk_x11_window_get_xid(window));
}

// Queued, never run at once: called on the GTK thread itself it must reach the dialog's loop.
void respondCancel(GtkDialog* dialog) {
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, [](gpointer p) -> gboolean {
    gtk_dialog_response(GTK_DIALOG(p), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }, g_object_ref(dialog), g_object_unref);
  g_source_attach(idle, g_main_context_default());
  g_source_unref(idle);
}

// GTK's folder dialog; runs on the GTK thread. The chosen folder's URI, or "".
std::string gtkPickFolderUri(const std::string& title, void* owner, std::stop_token stop) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), owner ? GTK_WINDOW(owner) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  std::string uri;
  {
    std::stop_callback cancel(stop, [dialog] { respondCancel(GTK_DIALOG(dialog)); });
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      gchar* chosen = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
      if (chosen) uri = chosen;
      g_free(chosen);
    }
  }
  gtk_widget_destroy(dialog);
  return uri;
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
  if (!uri && !stop.stop_requested()) {
    std::string chosen;
    if (runOnGtkThread([&] { chosen = gtkPickFolderUri(shown, owner, stop); })) uri = chosen;
  }
  if (!uri && !stop.stop_requested()) return std::nullopt;
  return localFolder(uri.value_or(""));
}

}  // namespace korval
