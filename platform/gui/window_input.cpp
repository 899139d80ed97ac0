// The pointer and the keys: the window's events turned into messages, the borderless window's edges and
// caption dragged by the program's hit test, and drops taken.
#include "platform/gui/window_impl.h"

#include <gtk/gtkx.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace platform::gui {

namespace {
uint64_t button_state(guint state) {
  uint64_t wp = 0;
  if (state & GDK_BUTTON1_MASK) wp |= mk::lbutton;
  if (state & GDK_BUTTON3_MASK) wp |= mk::rbutton;
  if (state & GDK_BUTTON2_MASK) wp |= mk::mbutton;
  if (state & GDK_SHIFT_MASK) wp |= mk::shift;
  if (state & GDK_CONTROL_MASK) wp |= mk::control;
  return wp;
}

// Virtual-key numbers of the keys programs look at.
uint64_t virtual_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return 0x0D;
    case GDK_KEY_Tab: return 0x09;
    case GDK_KEY_BackSpace: return 0x08;
    case GDK_KEY_Delete: return 0x2E;
    case GDK_KEY_space: return 0x20;
    case GDK_KEY_Left: return 0x25;
    case GDK_KEY_Up: return 0x26;
    case GDK_KEY_Right: return 0x27;
    case GDK_KEY_Down: return 0x28;
    default: break;
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return 0x70 + (keyval - GDK_KEY_F1);
  guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_upper(keyval));
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return c;
  return 0;
}

// The direction of the window manager's move or size (_NET_WM_MOVERESIZE) for a hit-test code; -1 for none.
long moveresize_direction(int ht_code) {
  switch (ht_code) {
    case ht::topleft: return 0;
    case ht::top: return 1;
    case ht::topright: return 2;
    case ht::right: return 3;
    case ht::bottomright: return 4;
    case ht::bottom: return 5;
    case ht::bottomleft: return 6;
    case ht::left: return 7;
    case ht::caption: return 8;
    default: return -1;
  }
}

GdkWindowEdge edge_of(int ht_code, bool* ok) {
  *ok = true;
  switch (ht_code) {
    case ht::left: return GDK_WINDOW_EDGE_WEST;
    case ht::right: return GDK_WINDOW_EDGE_EAST;
    case ht::top: return GDK_WINDOW_EDGE_NORTH;
    case ht::bottom: return GDK_WINDOW_EDGE_SOUTH;
    case ht::topleft: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ht::topright: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ht::bottomleft: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ht::bottomright: return GDK_WINDOW_EDGE_SOUTH_EAST;
    default: *ok = false; return GDK_WINDOW_EDGE_NORTH;
  }
}

const char* cursor_name(int ht_code) {
  switch (ht_code) {
    case ht::left: case ht::right: return "ew-resize";
    case ht::top: case ht::bottom: return "ns-resize";
    case ht::topleft: case ht::bottomright: return "nwse-resize";
    case ht::topright: case ht::bottomleft: return "nesw-resize";
    default: return nullptr;
  }
}

bool is_edge(int code) { return code >= ht::left && code <= ht::bottomright; }

// The unit a point lies in, also left of or above the origin.
int unit_of(double v) { return int(std::floor(v)); }

// The pointer's hit-test answer for a borderless window; the program decides through nchittest.
int hit_test(window::impl* w, GdkEvent* ev) {
  if (w->style.decorated || !w->top) return ht::client;
  gdouble x = 0, y = 0, rx = 0, ry = 0;
  gdk_event_get_coords(ev, &x, &y);
  gdk_event_get_root_coords(ev, &rx, &ry);
  GdkWindow* top = gtk_widget_get_window(w->top);
  GdkWindow* in = gdk_event_get_window(ev);
  for (; in && in != top; in = gdk_window_get_parent(in)) gdk_window_coords_to_parent(in, x, y, &x, &y);
  // The window's corner rounded down, as its place is, and the window's own unit under the pointer from there. On a
  // desktop that scales windows by 2 a window may lie at an odd pixel, half a unit off the screen's units: the
  // screen's unit under the pointer is then not always the window's own.
  const int sx = in == top ? unit_of(rx - x) + unit_of(x) : unit_of(rx);
  const int sy = in == top ? unit_of(ry - y) + unit_of(y) : unit_of(ry);
  return static_cast<int>(w->self->deliver(wm::nchittest, 0, point_lparam(sx, sy)));
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  int x = unit_of(ev->x), y = unit_of(ev->y);
  uint64_t wp = button_state(ev->state);
  if (ev->button == 1) {
    if (ev->type == GDK_BUTTON_PRESS) {
      // From where the button went down: the hand may have moved on before the press is handled here.
      w->left_press = std::make_pair(ev->x_root, ev->y_root);
      int code = hit_test(w, reinterpret_cast<GdkEvent*>(ev));
      if (is_edge(code) || code == ht::caption) {
        w->self->begin_drag(code);
        return TRUE;
      }
      w->self->deliver(wm::lbuttondown, wp | mk::lbutton, point_lparam(x, y));
    } else if (ev->type == GDK_2BUTTON_PRESS) {
      w->self->deliver(wm::lbuttondblclk, wp | mk::lbutton, point_lparam(x, y));
    }
  } else if (ev->button == 2 && ev->type == GDK_BUTTON_PRESS) {
    w->self->deliver(wm::mbuttondown, wp | mk::mbutton, point_lparam(x, y));
  } else if (ev->button == 3) {
    w->self->deliver(ev->type == GDK_2BUTTON_PRESS ? wm::rbuttondblclk : wm::rbuttondown, wp | mk::rbutton,
                     point_lparam(x, y));
  }
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  if (ev->button == 1) w->left_press.reset();
  uint32_t msg = ev->button == 1 ? wm::lbuttonup : ev->button == 3 ? wm::rbuttonup : wm::mbuttonup;
  w->self->deliver(msg, button_state(ev->state), point_lparam(unit_of(ev->x), unit_of(ev->y)));
  return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  w->pointer_inside = true;
  if (!w->style.decorated && w->top) {
    const char* name = cursor_name(hit_test(w, reinterpret_cast<GdkEvent*>(ev)));
    GdkWindow* gw = gtk_widget_get_window(widget);
    GdkCursor* c = name ? gdk_cursor_new_from_name(gdk_window_get_display(gw), name) : nullptr;
    gdk_window_set_cursor(gw, c);
    if (c) g_object_unref(c);
  }
  w->self->deliver(wm::mousemove, button_state(ev->state), point_lparam(unit_of(ev->x), unit_of(ev->y)));
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* ev, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  if (ev->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  w->pointer_inside = false;
  w->self->deliver(wm::mouseleave);
  return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* ev, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  int delta = ev->direction == GDK_SCROLL_UP ? 120 : ev->direction == GDK_SCROLL_DOWN ? -120 : 0;
  if (delta == 0) return FALSE;
  uint64_t wp = (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16) | button_state(ev->state);
  w->self->deliver(wm::mousewheel, wp, point_lparam(unit_of(ev->x_root), unit_of(ev->y_root)));
  return TRUE;
}

// The socket the window's keyboard focus lies in (an embedded window of another program has the focus), or null.
GtkWidget* focused_socket(GtkWidget* top) {
  if (!GTK_IS_WINDOW(top)) return nullptr;
  for (GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(top)); f; f = gtk_widget_get_parent(f))
    if (GTK_IS_SOCKET(f)) return f;
  return nullptr;
}

gboolean on_key(GtkWidget* top, GdkEventKey* ev, gpointer data) {
  // A key typed in an embedded window is that window's alone: it goes on to it untouched, ahead of this
  // window's own keyboard rules (Esc cancels, Enter clicks the default button, Alt with a letter a mnemonic).
  if (focused_socket(top)) {
    gtk_window_propagate_key_event(GTK_WINDOW(top), ev);
    return TRUE;
  }
  auto* w = static_cast<window::impl*>(data);
  uint64_t vk = virtual_key(ev->keyval);
  if (!vk) return FALSE;
  int64_t result = 0;
  if (!w->on_message) return FALSE;
  platform::message m;
  m.window = w->self->handle();
  m.id = ev->type == GDK_KEY_PRESS ? wm::keydown : wm::keyup;
  m.wparam = vk;
  return w->on_message(m, result) ? TRUE : FALSE;
}

}  // namespace

void connect_pointer_events(window::impl& w) {
  g_signal_connect(w.box, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.box, "button-release-event", G_CALLBACK(on_button_release), &w);
  g_signal_connect(w.box, "motion-notify-event", G_CALLBACK(on_motion), &w);
  g_signal_connect(w.box, "leave-notify-event", G_CALLBACK(on_leave), &w);
  g_signal_connect(w.box, "scroll-event", G_CALLBACK(on_scroll), &w);
}

void connect_key_events(window::impl& w) {
  g_signal_connect(w.top, "key-press-event", G_CALLBACK(on_key), &w);
  g_signal_connect(w.top, "key-release-event", G_CALLBACK(on_key), &w);
}

namespace {
// The window manager's move or size from a screen point (units). GTK's own request takes the point in whole
// units: on a desktop that scales windows by 2 it drops the half unit the pointer may lie in, and the window then
// follows the hand a pixel off, coming out a unit larger or smaller than the drag. The request goes in the X
// server's pixels here.
void start_drag(window::impl* w, int ht_code, double x, double y) {
  const long direction = moveresize_direction(ht_code);
  GdkWindow* gw = gtk_widget_get_window(w->top);
  if (direction < 0 || !gw) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  GdkScreen* screen = gdk_window_get_screen(gw);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType held = GdkModifierType(0);
  if (pointer) gdk_device_get_state(pointer, gdk_screen_get_root_window(screen), nullptr, &held);
  // A press taken in only after the button came up was a click: a drag started now would have the window follow
  // the pointer with no button held, until the next click.
  if (!(held & GDK_BUTTON1_MASK)) return;
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_MOVERESIZE"))) {
    // Without such a window manager GTK carries the drag out itself.
    bool edge = false;
    GdkWindowEdge e = edge_of(ht_code, &edge);
    guint32 time = gtk_get_current_event_time();
    if (edge)
      gtk_window_begin_resize_drag(GTK_WINDOW(w->top), e, 1, int(x), int(y), time);
    else
      gtk_window_begin_move_drag(GTK_WINDOW(w->top), 1, int(x), int(y), time);
    return;
  }
  // The button's own grab goes first, so that the window manager can take the pointer.
  gdk_seat_ungrab(seat);
  const int scale = std::max(1, gdk_window_get_scale_factor(gw));
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.window = GDK_WINDOW_XID(gw);
  m.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
  m.format = 32;
  m.data.l[0] = std::lround(x * scale);
  m.data.l[1] = std::lround(y * scale);
  m.data.l[2] = direction;
  m.data.l[3] = 1;  // the left button
  m.data.l[4] = 1;  // asked by a program
  XSendEvent(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, reinterpret_cast<XEvent*>(&m));
  gdk_display_flush(display);
}
}  // namespace

void window::begin_drag(int ht_code) {
  impl* w = impl_.get();
  if (!w->own_top()) return;
  double x = 0, y = 0;
  if (w->left_press) {
    std::tie(x, y) = *w->left_press;
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->top));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position_double(pointer, nullptr, &x, &y);
  }
  start_drag(w, ht_code, x, y);
}

namespace {
gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}
gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  gtk_drag_finish(ctx, FALSE, FALSE, time);  // taken, and nothing is done with it
  return TRUE;
}
}  // namespace

void window::accept_drops(bool on) {
  GtkWidget* box = impl_->box;
  g_signal_handlers_disconnect_by_func(box, reinterpret_cast<gpointer>(on_drag_motion), nullptr);
  g_signal_handlers_disconnect_by_func(box, reinterpret_cast<gpointer>(on_drag_drop), nullptr);
  if (!on) {
    gtk_drag_dest_unset(box);
    return;
  }
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                           {const_cast<gchar*>("text/plain"), 0, 1}};
  gtk_drag_dest_set(box, GtkDestDefaults(0), targets, 2, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(box, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

}  // namespace platform::gui
