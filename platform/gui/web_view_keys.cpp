// The engine takes a key in two passes: the view hands it to the web process and, when the page leaves it
// unhandled, the engine sends the same event through GTK again, counting on it to reach the view, which then lets
// it on to the window (so Tab moves the focus). Where the first pass moved the focus off the view (Tab off the
// page's last field), the second pass no longer reaches the view, and the engine lets the next key the view gets go
// by in its place: the first key typed after a click back into the page would be lost. So the view's keys are
// noted as they go to the engine, and one that comes back while the view has no focus is given to the view first.
// So is a Tab whose first pass took the keyboard off the page, also when the page answers it late, after the
// keyboard came back (else it would move the keyboard off once more). Such a Tab has left the page, and the engine
// forgets the field it left: when the window gets the keyboard back later with the view as its focus (a tab switch
// or a restore shows the page again, not a click or Tab into it), that field has it again, or the keys typed then
// would reach no field of the page.
#include "platform/gui/web_view_keys.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>

namespace platform::gui {

namespace {

struct key_mark {
  GdkEventType type;
  guint32 time;
  guint16 code;
  guint state;
  bool tab;
  // A Tab press whose first pass took the keyboard off the page already.
  bool moved = false;
};

// The keys the view handed to the engine lately. The page handles most of them and they never come back, so only
// the newest are kept: the engine answers its keys in order and soon.
struct sent_keys {
  std::deque<key_mark> keys;
  static constexpr size_t kept = 128;
  // The keyboard left the page by Tab, and the page has not had it again since.
  bool left = false;
  // The field's return waits until the message that gave the window the keyboard is handled: one that gives it by
  // Tab moves the focus into the view next.
  guint back_soon = 0;
  // Tab took the focus into the view from outside it, this way, and goes on into the page next.
  GtkDirectionType entered_by = GTK_DIR_TAB_FORWARD;
  guint tab_in_soon = 0;
  // The window is moving the focus on from the view, in the handling under way.
  guint letting_go = 0;
  // A key come back is on its way to the view, which has not the focus.
  bool returning = false;

  // The window lets the keyboard go from the view while the engine still works on a Tab: that Tab's first pass took
  // the keyboard off the page, which the page may answer long after (its own key handlers run first).
  void tab_moved_the_keyboard() {
    auto it =
        std::find_if(keys.rbegin(), keys.rend(), [](const key_mark& k) { return k.tab && k.type == GDK_KEY_PRESS; });
    if (it == keys.rend() || it->moved) return;
    it->moved = true;
    left = true;
  }

  std::deque<key_mark>::iterator find(const GdkEventKey* e) {
    return std::find_if(keys.begin(), keys.end(), [e](const key_mark& k) {
      return k.type == e->type && k.time == e->time && k.code == e->hardware_keycode && k.state == e->state;
    });
  }
};

const char* const sent_keys_data = "wendra-sent-keys";

// In a script world of our own, apart from the page's scripts: the field that lost the keyboard to nothing in the
// page (Tab off it, or the window left), and how it gets it back.
const char* const keys_world = "wendra-keys";
const char* const field_left = R"(addEventListener("focusout", function (e) {
  if (!e.relatedTarget && e.target instanceof Element) window.wendraFieldLeft = e.target;
}, true);)";
// One Tab press moves the focus once and is never text: where the page put a field's focus back, or on another field,
// as the Tab left, the engine would type the Tab into that field. (A Tab that types nothing is left alone: the
// engine hands it back when it took the keyboard off the page.)
const char* const tab_no_text = R"((function () {
  var tab = null;
  function takes_text(t) {
    return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || (t instanceof HTMLElement && t.isContentEditable);
  }
  addEventListener("keydown", function (e) { tab = e.keyCode == 9 ? { moved: false } : null; }, true);
  addEventListener("focusout", function () { if (tab) tab.moved = true; }, true);
  addEventListener("keypress", function (e) {
    if (e.keyCode == 9 && tab && tab.moved && takes_text(e.target)) e.preventDefault();
  }, true);
  addEventListener("keyup", function () { tab = null; }, true);
})();)";
const char* const field_back = R"((function () {
  var f = window.wendraFieldLeft;
  window.wendraFieldLeft = null;
  var now = document.activeElement;
  if (f && f.isConnected && (!now || now === document.body || now === document.documentElement)) f.focus();
})();)";

bool is_tab(const GdkEventKey* e) {
  return e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_ISO_Left_Tab || e->keyval == GDK_KEY_KP_Tab;
}

// On the view, ahead of the engine: a key seen for the first time goes to the engine; seen again, it came back.
gboolean on_view_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* s = static_cast<sent_keys*>(data);
  auto it = s->find(e);
  if (it != s->keys.end()) {
    s->keys.erase(it);
    return FALSE;
  }
  s->keys.push_back({e->type, e->time, e->hardware_keycode, e->state, is_tab(e)});
  if (s->keys.size() > sent_keys::kept) s->keys.pop_front();
  return FALSE;
}

// On the view's window, ahead of its focus handling: a key come back for a view that no longer has the focus. A Tab
// so has moved the focus off the page already, in its first pass: the window's own Tab handling would move it once
// more, and an embedded window that heard meanwhile that its host took the keyboard would ask for it back.
gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(view), sent_keys_data));
  if (!s || !gtk_widget_get_realized(view)) return FALSE;
  const auto it = s->find(e);
  if (it == s->keys.end()) return FALSE;
  const bool tab = is_tab(e);
  const bool moved = it->moved;
  if (tab && e->type == GDK_KEY_PRESS && !moved) s->left = true;
  // The view has the focus again (its window got the keyboard back from the host before the key came back): the
  // key goes its usual way, and a Tab moves the keyboard off the page, unless its first pass did already.
  if (gtk_widget_is_focus(view) && !moved) return FALSE;
  // The engine would take the focus with it: the page would ask its host for the keyboard back.
  s->returning = true;
  gtk_widget_event(view, reinterpret_cast<GdkEvent*>(e));
  s->returning = false;
  return tab ? TRUE : FALSE;  // other keys on to the window's focus as ever
}

void on_view_grab(GtkWidget* view, gpointer data) {
  if (static_cast<sent_keys*>(data)->returning) g_signal_stop_emission_by_name(view, "grab-focus");
}

// The page has the keyboard again in a way of its own: a click in it, or Tab into it from the host's controls (the
// focus moves into the view from outside it; a move while the view is the focus is the window's own Tab handling
// as the page lets the keyboard go).
void on_view_entered(GtkWidget* view) {
  if (auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(view), sent_keys_data))) s->left = false;
}
gboolean on_view_press(GtkWidget* view, GdkEvent*, gpointer) {
  on_view_entered(view);
  return FALSE;
}
// Tab into the page from the host's controls: the engine takes the focus without a control of the page, a stop that
// shows nothing. The Tab goes on into the page, from its start (or end), so the engine's own order gives its first
// (or last) control the keyboard, or passes it on to the host where the page has none.
const char* const from_the_start = R"((function () {
  var a = document.activeElement;
  if (a && a !== document.body && a !== document.documentElement) a.blur();
})();)";

gboolean tab_on_into_page(gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(view), sent_keys_data));
  if (!s) return G_SOURCE_REMOVE;
  const GtkDirectionType direction = s->entered_by;
  s->tab_in_soon = 0;
  GdkWindow* window = gtk_widget_get_window(view);
  if (!gtk_widget_is_focus(view) || !window) return G_SOURCE_REMOVE;
  GdkDisplay* display = gtk_widget_get_display(view);
  const bool back = direction == GTK_DIR_TAB_BACKWARD;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &n) || n < 1)
    return G_SOURCE_REMOVE;
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(window));
  e->key.send_event = TRUE;
  e->key.time = gtk_get_current_event_time();
  e->key.state = back ? GDK_SHIFT_MASK : 0;
  e->key.keyval = back ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
  e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  e->key.group = static_cast<guint8>(keys[0].group);
  e->key.string = g_strdup("");
  g_free(keys);
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), from_the_start, -1, keys_world, nullptr, nullptr,
                                      nullptr, nullptr);
  gtk_widget_event(view, e);
  gdk_event_free(e);
  return G_SOURCE_REMOVE;
}

gboolean done_letting_go(gpointer data) {
  if (auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(data), sent_keys_data))) s->letting_go = 0;
  return G_SOURCE_REMOVE;
}

// Ahead of the keys that follow. A move from the view is the window's own Tab handling as the page lets the keyboard
// go; a move back into the view in that same handling is the window wrapping round within itself, and the view takes
// nothing then: the keyboard goes on to the host (else the page would ask for it back at once).
gboolean on_view_focus(GtkWidget* view, GtkDirectionType direction, gpointer) {
  auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(view), sent_keys_data));
  const bool by_tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
  if (gtk_widget_is_focus(view)) {
    if (s && !s->letting_go)
      s->letting_go = g_idle_add_full(G_PRIORITY_HIGH, done_letting_go, g_object_ref(view), g_object_unref);
    if (s && by_tab) s->tab_moved_the_keyboard();
    return FALSE;
  }
  if (s && s->letting_go) {
    g_signal_stop_emission_by_name(view, "focus");
    return FALSE;
  }
  on_view_entered(view);
  if (s && !s->tab_in_soon && by_tab) {
    s->entered_by = direction;
    s->tab_in_soon = g_idle_add_full(G_PRIORITY_HIGH, tab_on_into_page, g_object_ref(view), g_object_unref);
  }
  return FALSE;
}

// The window has had the keyboard back for a moment, and no click or Tab took it into the page. With the view its
// focus, or nothing, the page that the keyboard left by Tab gives it to the field it left, unless the page has put it
// elsewhere meanwhile.
gboolean give_field_back(gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(view), sent_keys_data));
  if (!s) return G_SOURCE_REMOVE;
  s->back_soon = 0;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!s->left || !GTK_IS_WINDOW(top) || !gtk_window_has_toplevel_focus(GTK_WINDOW(top))) return G_SOURCE_REMOVE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  if (focus && focus != view) return G_SOURCE_REMOVE;
  s->left = false;
  if (!focus) gtk_widget_grab_focus(view);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), field_back, -1, keys_world, nullptr, nullptr, nullptr,
                                      nullptr);
  return G_SOURCE_REMOVE;
}

// The window got the keyboard back: by Tab, the focus moves into the view next, in the handling of the same message.
// The field's return comes right after that message, ahead of the keys that follow it.
void on_window_focus(GObject* top, GParamSpec*, gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  auto* s = static_cast<sent_keys*>(g_object_get_data(G_OBJECT(view), sent_keys_data));
  if (!s || !s->left || s->back_soon || !gtk_window_has_toplevel_focus(GTK_WINDOW(top))) return;
  s->back_soon = g_idle_add_full(G_PRIORITY_HIGH, give_field_back, g_object_ref(view), g_object_unref);
}

}  // namespace

void follow_returned_keys(GtkWidget* view) {
  auto* s = new sent_keys;
  g_object_set_data_full(G_OBJECT(view), sent_keys_data, s, [](gpointer p) { delete static_cast<sent_keys*>(p); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), s);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_view_key), s);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), nullptr);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_view_press), nullptr);
  g_signal_connect(view, "focus", G_CALLBACK(on_view_focus), nullptr);
  g_signal_connect(view, "grab-focus", G_CALLBACK(on_view_grab), s);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  WebKitUserScript* script = webkit_user_script_new_for_world(field_left, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, keys_world,
                                                              nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  script = webkit_user_script_new_for_world(tab_no_text, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, keys_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!GTK_IS_WINDOW(top)) return;
  // Gone with the view, and with the window.
  g_signal_connect_object(top, "key-press-event", G_CALLBACK(on_window_key), view, GConnectFlags(0));
  g_signal_connect_object(top, "key-release-event", G_CALLBACK(on_window_key), view, GConnectFlags(0));
  g_signal_connect_object(top, "notify::has-toplevel-focus", G_CALLBACK(on_window_focus), view, GConnectFlags(0));
}

}  // namespace platform::gui
