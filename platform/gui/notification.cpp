/*
 * Shows a notice through libnotify when some client owns the notification name on the session bus,
 * and through the tray icon's tip otherwise. The desktop notification shown last is kept in
 * current(), so the next notice, or close_notice, closes and releases it first. A click's callback
 * is moved into a heap function that the notification's action owns, and free_action deletes it.
 */
#include "platform/gui/notification.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/shell.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <memory>

namespace platform::gui {
namespace {

// Returns a reference so that callers can both read and replace the kept notification, whose one
// reference close_notice releases.
NotifyNotification*& current() {
  static NotifyNotification* n = nullptr;  // window thread only
  return n;
}

void on_action(NotifyNotification*, char*, gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  // An empty function is skipped rather than called.
  if (*f) (*f)();
}

void free_action(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool notification_server_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Asked without starting one: a server that is only activatable would keep the caller waiting.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  // Stays FALSE when the call fails or times out after 1000 ms, so a bus that does not answer
  // counts as having no server.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

void close_notice() {
  if (!current()) return;
  notify_notification_close(current(), nullptr);
  g_object_unref(current());
  current() = nullptr;
}

notice_shown show_notice(const std::wstring& title, const std::wstring& text, tray_icon* tray,
                         std::function<void()> on_click, const std::string& app_name) {
  // notify_init runs once per process, and later calls find it initted. With no server, or when
  // init fails, the notice falls through to the tray.
  if (notification_server_running() && (notify_is_initted() || notify_init(app_name.c_str()))) {
    // Closing first keeps at most one desktop notification from here open.
    close_notice();
    NotifyNotification* n = notify_notification_new(to_utf8(title).c_str(), to_utf8(text).c_str(), nullptr);
    if (on_click)
      notify_notification_add_action(n, "default", "Open", on_action, new std::function<void()>(std::move(on_click)),
                                     free_action);
    // On success the reference from notify_notification_new passes to current(). On failure it is
    // dropped below and the tray is tried.
    if (notify_notification_show(n, nullptr)) {
      current() = n;
      return notice_shown::desktop;
    }
    g_object_unref(n);
  }
  // With no tray icon the notice is lost, and the caller learns this as nowhere.
  if (!tray) return notice_shown::nowhere;
  tray->show_balloon(title, text);
  return notice_shown::tray_tip;
}

}  // namespace platform::gui
