// GTK's own folder dialog, for a session without the desktop portal's chooser.
#include "window/gtk_window.h"

#include <gdk/gdkx.h>  // after the launcher's headers: X11 defines Status as a macro
#include <gtk/gtk.h>

#include <fmt/format.h>

#include "window/gtk_thread.h"

namespace korval {

namespace {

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

// Runs on the GTK thread. The chosen folder's URI, or "".
std::string runFolderDialog(const std::string& title, void* owner, std::stop_token stop) {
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

}  // namespace

std::optional<std::string> gtkPickFolderUri(const std::string& title, void* owner, std::stop_token stop) {
  std::string chosen;
  if (!runOnGtkThread([&] { chosen = runFolderDialog(title, owner, stop); })) return std::nullopt;
  return chosen;
}

// Read only on the GTK thread, where the window lives; on X11 only, since a Wayland handle must
// be exported asynchronously.
std::string gtkPortalParent(void* owner) {
  if (!owner || !g_main_context_is_owner(g_main_context_default())) return "";
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(owner));
  if (!window || !GDK_IS_X11_WINDOW(window)) return "";
  return fmt::format("x11:{:x}", gdk_x11_window_get_xid(window));
}

}  // namespace korval
