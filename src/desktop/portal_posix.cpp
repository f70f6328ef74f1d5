// The XDG desktop portal's file chooser (org.freedesktop.portal.FileChooser) asked for one
// folder over the session bus. Needs no GTK loop: it waits on a main context of its own.
#include "desktop/portal.h"

#include <gio/gio.h>

#include <atomic>

#include "base/log.h"

namespace korval {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Response codes of org.freedesktop.portal.Request.Response.
constexpr guint32 kResponseChosen = 0;
constexpr guint32 kResponseCancelled = 1;

struct Answer {
  bool done = false;
  guint32 response = 2;
  std::string uri;
};

// A connection of its own: the shared session connection would end the whole process when the
// bus goes away, and its signals would go to whichever context subscribed first.
GDBusConnection* openSessionBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return bus;
}

// The path the portal gives the request for this token: the sender's unique name without its
// ':' and with '.' as '_' (documented by org.freedesktop.portal.Request).
std::string requestPath(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  const gchar** uris = nullptr;
  if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) answer->uri = uris[0];
  g_free(uris);
  g_variant_unref(results);
  answer->done = true;
}

guint subscribe(GDBusConnection* bus, const std::string& path, Answer& answer) {
  return g_dbus_connection_signal_subscribe(bus, kPortalName, kRequestInterface, "Response", path.c_str(),
                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse,
                                            &answer, nullptr);
}

GVariant* openFileArguments(const std::string& title, const std::string& parentWindow,
                            const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  return g_variant_new("(ssa{sv})", parentWindow.c_str(), title.c_str(), &options);
}

// Asks the portal to show the chooser; the request's object path, or "" when it could not.
std::string callOpenFile(GDBusConnection* bus, GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kChooserInterface, "OpenFile",
                                                arguments, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                                nullptr, &error);
  if (!reply) {
    logf("the desktop portal has no folder chooser: {}", error->message);
    g_clear_error(&error);
    return "";
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  std::string path = handle;
  g_variant_unref(reply);
  return path;
}

// Closes a chooser still open when the wait was given up.
void closeRequest(GDBusConnection* bus, const std::string& path) {
  g_dbus_connection_call(bus, kPortalName, path.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

std::string nextToken() {
  static std::atomic<unsigned> counter{0};  // tokens of one process must differ per request
  return "korval" + std::to_string(++counter);
}

// Waits for the answer on ctx, which must be the thread-default context of this thread.
std::optional<std::string> askPortal(GMainContext* ctx, GDBusConnection* bus, const std::string& title,
                                     const std::string& parentWindow, std::stop_token stop) {
  std::string token = nextToken();
  std::string expected = requestPath(bus, token);
  Answer answer;
  // Subscribed before the call, so an answer that comes at once is not missed.
  guint subscription = subscribe(bus, expected, answer);
  std::string handle = callOpenFile(bus, openFileArguments(title, parentWindow, token));
  if (handle.empty()) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    return std::nullopt;
  }
  if (handle != expected) {  // portals older than version 0.9 choose the path themselves
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = subscribe(bus, handle, answer);
  }
  {
    std::stop_callback wake(stop, [ctx] { g_main_context_wakeup(ctx); });
    while (!answer.done && !stop.stop_requested()) g_main_context_iteration(ctx, TRUE);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (!answer.done) {
    closeRequest(bus, handle);
    return "";
  }
  if (answer.response == kResponseCancelled) return "";
  if (answer.response != kResponseChosen) return std::nullopt;
  return answer.uri;
}

}  // namespace

std::optional<std::string> portalPickFolderUri(const std::string& title, const std::string& parentWindow,
                                               std::stop_token stop) {
  // On the thread that runs the default context (the app window's) the wait iterates that
  // context, so the window keeps drawing; any other thread waits on a context of its own.
  GMainContext* ctx = g_main_context_default();
  bool own = !g_main_context_is_owner(ctx);
  if (own) {
    ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
  }
  std::optional<std::string> uri;
  if (GDBusConnection* bus = openSessionBus()) {
    uri = askPortal(ctx, bus, title, parentWindow, stop);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (own) {
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  return uri;
}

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

}  // namespace korval
