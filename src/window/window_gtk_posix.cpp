// Linux: an undecorated GTK window holding a WebKitGTK view of the page. The page draws its
// own title bar; the window manager does the moving, minimising and maximising.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "base/log.h"
#include "base/text.h"
#include "window/external_link.h"
#include "window/folder_dialog.h"
#include "window/gtk_window.h"
#include "window/notify.h"
#include "window/page_bridge.h"
#include "window/window.h"
#include "window/window_size.h"

namespace korval {

namespace {

// A page whose web process keeps dying is not coming back; the browser takes over.
constexpr int kMaxReloads = 3;
// After the loop: enough turns for the work already posted, bounded since WebKit keeps timers.
constexpr int kDrainTurns = 100;

// What the window's callbacks share; lives on runWindow's stack for the life of the loop.
struct GtkPage {
  std::string url;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GApplication* app = nullptr;
  WindowLink* link = nullptr;
  PageActions actions;
  bool loaded = false;  // the page finished loading once
  int reloads = 0;
  std::string failure;  // why the window gave up, when it did
};

GtkPage& pageOf(gpointer data) { return *static_cast<GtkPage*>(data); }

// Work from any thread, run by the loop on this one (never at once, so never before the loop
// runs: a close posted early still finds a loop to end).
void postToLoop(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void endLoop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

// The window manager's own move, as if the title bar were dragged; only while the button is
// still down, since the call arrives after the press and a move begun without a held button
// would follow the pointer until the next click.
void beginDrag(GtkPage& page) {
  GdkWindow* root = gdk_screen_get_root_window(gtk_window_get_screen(page.window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root)));
  int x = 0, y = 0;
  GdkModifierType buttons{};
  gdk_window_get_device_position(root, pointer, &x, &y, &buttons);
  if (!(buttons & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(page.window, 1, x, y, GDK_CURRENT_TIME);
}

void toggleMaximized(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
  else gtk_window_maximize(window);
}

PageActions actionsFor(GtkPage& page) {
  return {.drag = [&page] { beginDrag(page); },
          .minimize = [&page] { gtk_window_iconify(page.window); },
          .maximize = [&page] { toggleMaximized(page.window); },
          .close = endLoop,
          .pickFolder = [&page](const std::string& title) { return pickFolder(title, page.window); },
          .openExternal = [](const std::string& url) { openExternal(url); }};
}

void reply(GtkPage& page, int64_t id, const json& result) {
  std::string script = replyScript(id, result);
  webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A call of one of the page functions. Only the launcher's own page may make one.
void onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  GtkPage& page = pageOf(data);
  const char* current = webkit_web_view_get_uri(page.view);
  if (!current || !isOwnPage(page.url, current)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto call = parsePageCall(text);
  g_free(text);
  if (!call) return logf("{}", call.error().text());
  auto result = runPageCall(page.actions, *call);
  if (!result) logf("{}", result.error().text());
  reply(page, call->id, result ? *result : json(nullptr));
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  GtkPage& page = pageOf(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download.
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  Navigation choice = navigationFor(page.url, target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                    webkit_navigation_action_is_user_gesture(action));
  if (choice == Navigation::Load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (choice == Navigation::Leave) openExternal(target);
  else logf("kept {} out of the app window", quote(target));
  return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  webkit_download_cancel(download);
  logf("refused a download in the app window: {}", quote(uri ? uri : ""));
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) pageOf(data).loaded = true;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  GtkPage& page = pageOf(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "it crashed";
  if (!page.loaded || page.reloads >= kMaxReloads) {
    page.failure = std::string("the page's web process ended (") + why + ")";
    return endLoop();
  }
  ++page.reloads;
  logf("the app window's page ended ({}) — loading it again", why);
  webkit_web_view_load_uri(view, page.url.c_str());
}

// The page gets the keyboard whenever the window comes to the front.
void onActiveChanged(GtkWindow* window, GParamSpec*, gpointer data) {
  GtkPage& page = pageOf(data);
  bool active = gtk_window_is_active(window);
  page.link->setFocused(active);
  if (active) gtk_widget_grab_focus(GTK_WIDGET(page.view));
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  endLoop();
  return TRUE;  // the window goes when runWindow is done with it
}

// No cache, cookies or storage on disk: nothing the page holds (its API token) outlives the run.
WebKitWebView* makeView(GtkPage& page) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page from the local server: the smallest caches do.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), &page);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string detail = "script-message-received::" + std::string(kPageHandlerName);
  g_signal_connect(content, detail.c_str(), G_CALLBACK(onPageMessage), &page);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kPageHandlerName).c_str());
  WebKitUserScript* bridge =
      webkit_user_script_new(bridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One flat page needs no GPU compositing; without it neither process loads the GL stack
  // (hundreds of MiB with a software renderer).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &page);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &page);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &page);
  return view;
}

GtkWindow* makeWindow(const WindowSpec& spec, GtkPage& page) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  WindowSize size = windowSizeFor(spec.displayScale);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_icon_name(window, std::string(kApplicationId).c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, size.width, size.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), &page);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), &page);
  return window;
}

// The application object the desktop knows the launcher by, for its notifications. Without a
// session bus it still registers, and notifications simply go nowhere.
GApplication* makeApplication() {
  GApplication* app = g_application_new(std::string(kApplicationId).c_str(), G_APPLICATION_NON_UNIQUE);
  GError* err = nullptr;
  if (!g_application_register(app, nullptr, &err)) {
    logf("desktop notifications are off: {}", err ? err->message : "no registration");
    g_clear_error(&err);
  }
  return app;
}

}  // namespace

Status runGtkWindow(const WindowSpec& spec, WindowLink& link) {
  // The window class and Wayland app id the desktop matches to the launcher's .desktop file.
  g_set_prgname(std::string(kApplicationId).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

  GtkPage page{.url = spec.url, .link = &link};
  page.actions = actionsFor(page);
  page.app = makeApplication();
  page.window = makeWindow(spec, page);
  page.view = makeView(page);
  gtk_container_add(GTK_CONTAINER(page.window), GTK_WIDGET(page.view));
  webkit_web_view_load_uri(page.view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(page.window));
  gtk_widget_grab_focus(GTK_WIDGET(page.view));

  link.attach(postToLoop, endLoop, [&page](const Notice& notice) { showNotification(notice, page.app); });
  gtk_main();
  link.detach();
  // Work posted before the link let go finds the window still there.
  for (int i = 0; i < kDrainTurns && g_main_context_iteration(nullptr, FALSE); ++i) {
  }

  gtk_widget_destroy(GTK_WIDGET(page.window));
  g_object_unref(page.app);
  if (!page.failure.empty()) return fail(page.failure);
  return {};
}

}  // namespace korval
