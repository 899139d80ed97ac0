// The engine takes a key in two passes: the view hands it to the web process and, when the page leaves it
// unhandled, the engine sends the same event through GTK again, counting on it to reach the view, which then lets
// it on to the window (so Tab moves the focus). Where the first pass moved the focus off the view (Tab off the
// page's last field), the second pass no longer reaches the view, and the engine lets the next key the view gets go
// by in its place: the first key typed after a click back into the page would be lost. So the view's keys are
// noted as they go to the engine, and one that comes back while the view has no focus is given to the view first.
#include "platform/gui/web_view_keys.h"

#include <algorithm>
#include <deque>

namespace platform::gui {

namespace {

struct key_mark {
  GdkEventType type;
  guint32 time;
  guint16 code;
  guint state;
};

// The keys the view handed to the engine lately. The page handles most of them and they never come back, so only
// the newest are kept: the engine answers its keys in order and soon.
struct sent_keys {
  std::deque<key_mark> keys;
  static constexpr size_t kept = 128;

  std::deque<key_mark>::iterator find(const GdkEventKey* e) {
    return std::find_if(keys.begin(), keys.end(), [e](const key_mark& k) {
      return k.type == e->type && k.time == e->time && k.code == e->hardware_keycode && k.state == e->state;
    });
  }
};

const char* const sent_keys_data = "wendra-sent-keys";

// On the view, ahead of the engine: a key seen for the first time goes to the engine; seen again, it came back.
gboolean on_view_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* s = static_cast<sent_keys*>(data);
  auto it = s->find(e);
  if (it != s->keys.end()) {
    s->keys.erase(it);
    return FALSE;
  }
  s->keys.push_back({e->type, e->time, e->hardware_keycode, e->state});
  if (s->keys.size() > sent_keys::kept) s->keys.pop_front();
  return FALSE;
}

// On the view's window, ahead of its focus handling: a key come back for a view that no longer has the focus.
gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(view), sent_keys_data));
  if (s && !gtk_widget_is_focus(view) && gtk_widget_get_realized(view) && s->find(e) != s->keys.end())
    gtk_widget_event(view, reinterpret_cast<GdkEvent*>(e));
  return FALSE;  // on to the window's focus as ever
}

}  // namespace

void follow_returned_keys(GtkWidget* view) {
  auto* s = new sent_keys;
  g_object_set_data_full(G_OBJECT(view), sent_keys_data, s, [](gpointer p) { delete static_cast<sent_keys*>(p); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), s);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_view_key), s);
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!GTK_IS_WINDOW(top)) return;
  // Gone with the view, and with the window.
  g_signal_connect_object(top, "key-press-event", G_CALLBACK(on_window_key), view, GConnectFlags(0));
  g_signal_connect_object(top, "key-release-event", G_CALLBACK(on_window_key), view, GConnectFlags(0));
}

}  // namespace platform::gui
