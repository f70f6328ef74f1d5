// Linux: GNotification through the registered GApplication; GIO hands it to the desktop's
// notification service (the portal, GNOME's or the freedesktop one).
#include <gio/gio.h>

#include <string>

#include "window/notify.h"

namespace korval {

void showNotification(const Notice& notice, void* owner) {
  auto* app = static_cast<GApplication*>(owner);
  if (!app || !g_application_get_is_registered(app)) return;
  GNotification* n = g_notification_new(notice.title.c_str());
  g_notification_set_body(n, notice.body.c_str());
  // One at a time: a newer end replaces the older message.
  g_application_send_notification(app, "chain-end", n);
  g_object_unref(n);
}

}  // namespace korval
