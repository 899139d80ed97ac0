#include "platform/gui/window_impl.h"

#include "platform/gui/canvas_impl.h"
#include "platform/gui/gui_text.h"

#include <gtk/gtkx.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

// The layer where child windows, controls and hosted views lie. It never asks its window for more room:
// the window's size is the program's, and a child that wants more than its place is clipped, not allowed
// to grow the window (a layout that follows the window's size would otherwise chase itself).
typedef struct _WendraLayer {
  GtkFixed parent;
} WendraLayer;
typedef struct _WendraLayerClass {
  GtkFixedClass parent_class;
} WendraLayerClass;
G_DEFINE_TYPE(WendraLayer, wendra_layer, GTK_TYPE_FIXED)

static void wendra_layer_init(WendraLayer*) {}
// The children are measured as ever (a change of their wishes is what makes GTK lay them out again), but
// the layer's minimum is nothing: the window is never forced to grow.
static void wendra_layer_width(GtkWidget* w, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(wendra_layer_parent_class)->get_preferred_width(w, minimum, natural);
  *minimum = 0;
}
static void wendra_layer_height(GtkWidget* w, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(wendra_layer_parent_class)->get_preferred_height(w, minimum, natural);
  *minimum = 0;
}
static void wendra_layer_class_init(WendraLayerClass* k) {
  GTK_WIDGET_CLASS(k)->get_preferred_width = wendra_layer_width;
  GTK_WIDGET_CLASS(k)->get_preferred_height = wendra_layer_height;
}

namespace platform::gui {
namespace {

int g_display_state = -1;  // -1 not tried, 0 no display, 1 GTK running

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

// The pointer's hit-test answer for a borderless window; the program decides through nchittest.
int hit_test(window::impl* w, GdkEvent* ev) {
  if (w->style.decorated || !w->top) return ht::client;
  gdouble rx = 0, ry = 0;
  gdk_event_get_root_coords(ev, &rx, &ry);
  return static_cast<int>(w->self->deliver(wm::nchittest, 0, point_lparam(int(rx), int(ry))));
}

// GDK does not pass a toplevel's shape on to the X server when the toplevel holds child windows of its
// own, so the shape goes to the server directly: outline and input alike.
void set_x_shape(GtkWidget* top, cairo_region_t* region) {
  GdkWindow* gw = gtk_widget_get_window(top);
  if (!gw) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  ::Window xid = GDK_WINDOW_XID(gw);
  if (!region) {
    XShapeCombineMask(dpy, xid, ShapeBounding, 0, 0, None, ShapeSet);
    XShapeCombineMask(dpy, xid, ShapeInput, 0, 0, None, ShapeSet);
    return;
  }
  int n = cairo_region_num_rectangles(region);
  std::vector<XRectangle> rects(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects[i] = XRectangle{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                          static_cast<unsigned short>(r.height)};
  }
  XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, rects.data(), n, ShapeSet, Unsorted);
  XShapeCombineRectangles(dpy, xid, ShapeInput, 0, 0, rects.data(), n, ShapeSet, Unsorted);
}

gboolean apply_shape(gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  w->shape_source = 0;
  if (w->top && w->shape && w->color_key) set_x_shape(w->top, w->shape);
  return G_SOURCE_REMOVE;
}

// Paints through the program's handler off screen, so the colour key can shape the window and the
// picture can be kept.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  if (!w->on_paint || width <= 0 || height <= 0) return FALSE;
  memory_canvas mem(width, height);
  w->on_paint(mem);
  w->last_picture = mem.picture();
  cairo_surface_t* pic = w->last_picture->internals()->surface;
  if (w->color_key && w->top) {
    uint32_t key = *w->color_key & 0xFFFFFF;
    cairo_region_t* region = cairo_region_create();
    cairo_surface_flush(pic);
    const unsigned char* data = cairo_image_surface_get_data(pic);
    int stride = cairo_image_surface_get_stride(pic);
    for (int y = 0; y < height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      int x = 0;
      while (x < width) {
        while (x < width && (row[x] & 0xFFFFFF) == key) ++x;
        int start = x;
        while (x < width && (row[x] & 0xFFFFFF) != key) ++x;
        if (x > start) {
          cairo_rectangle_int_t r{start, y, x - start, 1};
          cairo_region_union_rectangle(region, &r);
        }
      }
    }
    if (!w->shape || !cairo_region_equal(region, w->shape)) {
      // A shape set while the window paints does not take; it is applied right after.
      if (w->shape) cairo_region_destroy(w->shape);
      w->shape = region;
      if (!w->shape_source) w->shape_source = g_idle_add(apply_shape, w);
    } else {
      cairo_region_destroy(region);
    }
  }
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, pic, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // children (hosted views, sockets) draw over it
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  int x = int(ev->x), y = int(ev->y);
  uint64_t wp = button_state(ev->state);
  if (ev->button == 1) {
    if (ev->type == GDK_BUTTON_PRESS) {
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
  uint32_t msg = ev->button == 1 ? wm::lbuttonup : ev->button == 3 ? wm::rbuttonup : wm::mbuttonup;
  w->self->deliver(msg, button_state(ev->state), point_lparam(int(ev->x), int(ev->y)));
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
  w->self->deliver(wm::mousemove, button_state(ev->state), point_lparam(int(ev->x), int(ev->y)));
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
  w->self->deliver(wm::mousewheel, wp, point_lparam(int(ev->x_root), int(ev->y_root)));
  return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<window::impl*>(data)->self->deliver(wm::close);
  return TRUE;  // the window stays until its owner destroys it
}

void report_place(window::impl* w) {
  rect now = w->self->window_rect();
  rect before = w->last_place;
  w->last_place = now;
  if (now.left != before.left || now.top != before.top)
    w->self->deliver(wm::move, 0, point_lparam(now.left, now.top));
  if (now.width() != before.width() || now.height() != before.height())
    w->self->deliver(wm::size, 0, point_lparam(now.width(), now.height()));
}

// A top-level window's place as the X server has it now: the frame's corner and the client's size, the
// pair gtk_window_move and gtk_window_resize ask for.
rect server_place(window::impl* w) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(w->top), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w->top), &width, &height);
  return rect{x, y, x + width, y + height};
}

// How long a move asked of the window manager stands for the window's place before the server's answer
// is taken as it is (a window manager may put the window elsewhere, or ignore the request).
constexpr gint64 k_ask_lifetime_us = 1000 * 1000;

bool asking(const window::impl* w) {
  return w->asked_at != 0 && g_get_monotonic_time() - w->asked_at < k_ask_lifetime_us;
}

void ask_place(window::impl* w, const rect& r) {
  w->asked = r;
  w->asked_at = g_get_monotonic_time();
  if (w->asked_at == 0) w->asked_at = 1;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  if (w->asked_at && w->top && !GTK_IS_PLUG(w->top) && server_place(w) == w->asked) w->asked_at = 0;
  report_place(w);
  return FALSE;
}

void on_child_allocate(GtkWidget*, GdkRectangle*, gpointer data) { report_place(static_cast<window::impl*>(data)); }

// The host of an embedded window went away (the socket's window was destroyed or the plug was taken out
// of it): the window is told as if its owner had destroyed it.
void on_embedded_changed(GObject* plug, GParamSpec*, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  if (!gtk_plug_get_embedded(GTK_PLUG(plug)) && !w->destroyed) {
    w->destroyed = true;
    w->self->deliver(wm::destroy);
  }
}

gboolean on_plug_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  if (!w->destroyed) {
    w->destroyed = true;
    w->self->deliver(wm::destroy);
  }
  return TRUE;
}

}  // namespace

bool init() {
  if (g_display_state < 0) {
    gdk_set_allowed_backends("x11");
    g_display_state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
  }
  return g_display_state == 1;
}

bool has_display() { return g_display_state == 1; }

rect screen_work_area(int x, int y) {
  if (!has_display()) return rect{};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = (x || y) ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return rect{};
  GdkRectangle a;
  gdk_monitor_get_workarea(monitor, &a);
  return rect{a.x, a.y, a.x + a.width, a.y + a.height};
}

rect centred_place(const rect& area, int width, int height) {
  int x = area.left + (area.width() - width) / 2, y = area.top + (area.height() - height) / 2;
  rect work = screen_work_area(area.left + area.width() / 2, area.top + area.height() / 2);
  if (work.width() > 0 && work.height() > 0) {
    x = std::max(work.left, std::min(x, work.right - width));
    y = std::max(work.top, std::min(y, work.bottom - height));
  }
  return rect{x, y, x + width, y + height};
}

rect screen_rect() {
  if (!has_display()) return rect{};
  GdkDisplay* display = gdk_display_get_default();
  rect all;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    if (i == 0) all = rect{g.x, g.y, g.x + g.width, g.y + g.height};
    all.left = std::min(all.left, g.x);
    all.top = std::min(all.top, g.y);
    all.right = std::max(all.right, g.x + g.width);
    all.bottom = std::max(all.bottom, g.y + g.height);
  }
  return all;
}

void put_in_layer(window& parent, GtkWidget* w, const rect& place) {
  gtk_widget_set_size_request(w, place.width() > 0 ? place.width() : 1, place.height() > 0 ? place.height() : 1);
  gtk_fixed_put(parent.internals()->fixed(), w, place.left, place.top);
}

void move_in_layer(window& parent, GtkWidget* w, const rect& place) {
  gtk_widget_set_size_request(w, place.width() > 0 ? place.width() : 1, place.height() > 0 ? place.height() : 1);
  gtk_fixed_move(parent.internals()->fixed(), w, place.left, place.top);
}

std::map<platform::window_handle, window*>& live_windows() {
  static std::map<platform::window_handle, window*> m;  // window thread only
  return m;
}

window::window(std::unique_ptr<impl> i) : impl_(std::move(i)) { impl_->self = this; }

window* window::from_handle(platform::window_handle h) {
  auto it = live_windows().find(h);
  return it == live_windows().end() ? nullptr : it->second;
}

platform::window_handle window::handle() const { return impl_->endpoint ? impl_->endpoint->handle() : 0; }

std::unique_ptr<window> window::create(const window_style& style) {
  if (!init()) return nullptr;
  if (style.kind == window_kind::child && !style.parent) return nullptr;
  auto i = std::make_unique<impl>();
  i->style = style;
  impl* w = i.get();
  std::unique_ptr<window> win(new window(std::move(i)));
  window* self = win.get();
  w->endpoint = std::make_unique<platform::endpoint>(to_utf8(style.title), [self](const platform::message& m) {
    return self->dispatch(m);
  });
  live_windows()[w->endpoint->handle()] = self;

  // Our own reference: a child's box may be destroyed with its parent before this object goes.
  w->box = GTK_WIDGET(g_object_ref_sink(gtk_event_box_new()));
  gtk_widget_set_app_paintable(w->box, TRUE);
  gtk_widget_add_events(w->box, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_KEY_RELEASE_MASK);
  w->layer = GTK_WIDGET(g_object_new(wendra_layer_get_type(), nullptr));
  gtk_container_add(GTK_CONTAINER(w->box), w->layer);
  g_signal_connect(w->box, "draw", G_CALLBACK(on_draw), w);
  g_signal_connect(w->box, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->box, "button-release-event", G_CALLBACK(on_button_release), w);
  g_signal_connect(w->box, "motion-notify-event", G_CALLBACK(on_motion), w);
  g_signal_connect(w->box, "leave-notify-event", G_CALLBACK(on_leave), w);
  g_signal_connect(w->box, "scroll-event", G_CALLBACK(on_scroll), w);
  gtk_widget_show_all(w->box);

  const rect& p = style.place;
  switch (style.kind) {
    case window_kind::child:
      put_in_layer(*style.parent, w->box, p);
      g_signal_connect(w->box, "size-allocate", G_CALLBACK(on_child_allocate), w);
      w->last_place = p;
      return win;
    case window_kind::plug:
      w->top = gtk_plug_new(static_cast<Window>(style.socket_id));
      g_signal_connect(w->top, "notify::embedded", G_CALLBACK(on_embedded_changed), w);
      g_signal_connect(w->top, "delete-event", G_CALLBACK(on_plug_delete), w);
      gtk_widget_set_size_request(w->box, p.width(), p.height());
      break;
    case window_kind::top_level:
    case window_kind::popup:
      w->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      g_signal_connect(w->top, "delete-event", G_CALLBACK(on_delete), w);
      gtk_window_set_decorated(GTK_WINDOW(w->top), style.kind == window_kind::popup ? FALSE : style.decorated);
      if (style.kind == window_kind::popup) w->style.decorated = false;
      gtk_window_set_default_size(GTK_WINDOW(w->top), p.width(), p.height());
      // An explicit size: what the children would like never resizes the window afterwards.
      gtk_window_resize(GTK_WINDOW(w->top), p.width() > 0 ? p.width() : 1, p.height() > 0 ? p.height() : 1);
      gtk_window_move(GTK_WINDOW(w->top), p.left, p.top);
      if (style.kind == window_kind::popup || !style.taskbar) {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->top), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(w->top), TRUE);
      }
      if (style.kind == window_kind::popup) gtk_window_set_type_hint(GTK_WINDOW(w->top), GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_keep_above(GTK_WINDOW(w->top), style.topmost);
      ask_place(w, p);
      if (!style.accept_focus) {
        gtk_window_set_accept_focus(GTK_WINDOW(w->top), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(w->top), FALSE);
      }
      if (style.parent && style.parent->impl_->top && GTK_IS_WINDOW(style.parent->impl_->top)) {
        gtk_window_set_transient_for(GTK_WINDOW(w->top), GTK_WINDOW(style.parent->impl_->top));
        // A window of an owner is its dialog (a window manager gives an owned window the focus so).
        if (style.kind == window_kind::top_level)
          gtk_window_set_type_hint(GTK_WINDOW(w->top), GDK_WINDOW_TYPE_HINT_DIALOG);
      }
      break;
  }
  gtk_window_set_title(GTK_WINDOW(w->top), to_utf8(style.title).c_str());
  gtk_container_add(GTK_CONTAINER(w->top), w->box);
  gtk_widget_add_events(w->top, GDK_STRUCTURE_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  g_signal_connect(w->top, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->top, "key-press-event", G_CALLBACK(on_key), w);
  g_signal_connect(w->top, "key-release-event", G_CALLBACK(on_key), w);
  gtk_widget_realize(w->top);
  if (style.kind == window_kind::top_level && style.decorated &&
      !(style.resizable && style.minimize_box && style.maximize_box)) {
    // Only the frame's own functions the window has (Motif hints, which window managers honour).
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (style.resizable) functions |= GDK_FUNC_RESIZE;
    if (style.minimize_box) functions |= GDK_FUNC_MINIMIZE;
    if (style.maximize_box) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(w->top), GdkWMFunction(functions));
    // Some window managers draw the buttons from the decoration hints alone.
    int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
    if (style.resizable) decorations |= GDK_DECOR_RESIZEH;
    if (style.minimize_box) decorations |= GDK_DECOR_MINIMIZE;
    if (style.maximize_box) decorations |= GDK_DECOR_MAXIMIZE;
    gdk_window_set_decorations(gtk_widget_get_window(w->top), GdkWMDecoration(decorations));
  }
  w->last_place = p;
  return win;
}

window::~window() {
  if (impl_->endpoint) live_windows().erase(impl_->endpoint->handle());
  impl_->endpoint.reset();  // no message reaches this window from here on
  if (impl_->shape_source) g_source_remove(impl_->shape_source);
  GtkWidget* outer = impl_->outer();
  if (outer) {
    g_signal_handlers_disconnect_matched(outer, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_.get());
    g_signal_handlers_disconnect_matched(impl_->box, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_.get());
    gtk_widget_destroy(outer);
  }
  g_object_unref(impl_->box);
  if (impl_->shape) cairo_region_destroy(impl_->shape);
}

void window::set_handler(handler h) { impl_->on_message = std::move(h); }

int64_t window::deliver(uint32_t msg, uint64_t wparam, int64_t lparam) {
  platform::message m;
  m.window = handle();
  m.id = msg;
  m.wparam = wparam;
  m.lparam = lparam;
  return dispatch(m);
}

int64_t window::dispatch(const platform::message& m) {
  int64_t result = 0;
  if (impl_->on_message && impl_->on_message(m, result)) return result;
  const uint32_t msg = m.id;
  const uint64_t wparam = m.wparam;
  switch (msg) {
    case wm::nchittest: return ht::client;
    case wm::close:
      hide();
      if (!impl_->destroyed) {
        impl_->destroyed = true;
        deliver(wm::destroy);
      }
      return 0;
    case wm::syscommand:
      switch (wparam & 0xFFF0) {
        case sc::minimize: minimize(); break;
        case sc::maximize: maximize(); break;
        case sc::restore: restore(); break;
        case sc::close: deliver(wm::close); break;
        default: break;
      }
      return 0;
    default: return 0;
  }
}

namespace {
bool own_top(const window::impl* w) { return w->top && GTK_IS_WINDOW(w->top) && !GTK_IS_PLUG(w->top); }

// A window that comes on screen goes to the place it was last put (made, moved, or where it was when
// hidden), and that place stands for its own until the window manager has shown it there.
void before_showing(window::impl* w) {
  if (!own_top(w) || gtk_widget_get_visible(w->top)) return;
  gtk_window_move(GTK_WINDOW(w->top), w->asked.left, w->asked.top);
  ask_place(w, w->asked);
}
}  // namespace

void window::show() {
  before_showing(impl_.get());
  gtk_widget_show(impl_->outer());
}

void window::hide() {
  impl* w = impl_.get();
  if (own_top(w) && gtk_widget_get_visible(w->top) && !asking(w)) w->asked = server_place(w);
  gtk_widget_hide(impl_->outer());
}
bool window::visible() const { return gtk_widget_get_visible(impl_->outer()); }

void window::present() {
  if (own_top(impl_.get())) {
    before_showing(impl_.get());
    gtk_window_deiconify(GTK_WINDOW(impl_->top));
    // A window manager that guards the focus gives it only to a window asking later than the user last
    // touched another one; outside an input event there is no event time, and inside one the event's
    // time is that very touch. The server's time now is later than both.
    GdkWindow* gw = gtk_widget_get_window(impl_->top);
    guint32 time = gw ? gdk_x11_get_server_time(gw) : gtk_get_current_event_time();
    gtk_window_present_with_time(GTK_WINDOW(impl_->top), time);
  } else {
    show();
  }
}

void window::minimize() {
  if (impl_->top && !GTK_IS_PLUG(impl_->top)) gtk_window_iconify(GTK_WINDOW(impl_->top));
}
void window::maximize() {
  if (impl_->top && !GTK_IS_PLUG(impl_->top)) gtk_window_maximize(GTK_WINDOW(impl_->top));
}
void window::restore() {
  if (impl_->top && !GTK_IS_PLUG(impl_->top)) {
    before_showing(impl_.get());
    gtk_window_deiconify(GTK_WINDOW(impl_->top));
    gtk_window_unmaximize(GTK_WINDOW(impl_->top));
    gtk_widget_show(impl_->top);
  }
}
bool window::maximized() const {
  return impl_->top && !GTK_IS_PLUG(impl_->top) && gtk_window_is_maximized(GTK_WINDOW(impl_->top));
}
void window::set_topmost(bool on) {
  impl_->style.topmost = on;
  if (impl_->top && !GTK_IS_PLUG(impl_->top)) gtk_window_set_keep_above(GTK_WINDOW(impl_->top), on);
}
void window::set_taskbar(bool on) {
  impl_->style.taskbar = on;
  if (impl_->top && !GTK_IS_PLUG(impl_->top)) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(impl_->top), !on);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(impl_->top), !on);
  }
}

void window::move(const rect& r) {
  impl* w = impl_.get();
  if (!w->top) {
    move_in_layer(*w->style.parent, w->box, r);
    return;
  }
  if (GTK_IS_PLUG(w->top)) {
    // The socket decides where the plug lies; the plug only asks for its size.
    gtk_widget_set_size_request(w->box, r.width(), r.height());
    return;
  }
  gtk_window_move(GTK_WINDOW(w->top), r.left, r.top);
  gtk_window_resize(GTK_WINDOW(w->top), r.width() > 0 ? r.width() : 1, r.height() > 0 ? r.height() : 1);
  ask_place(w, rect{r.left, r.top, r.left + std::max(r.width(), 1), r.top + std::max(r.height(), 1)});
}

rect window::window_rect() const {
  impl* w = impl_.get();
  if (!w->top) {
    GtkAllocation a;
    gtk_widget_get_allocation(w->box, &a);
    if (!gtk_widget_get_realized(w->box)) return w->last_place;
    return rect{a.x, a.y, a.x + a.width, a.y + a.height};
  }
  int x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gw = gtk_widget_get_window(w->top);
  if (!GTK_IS_PLUG(w->top)) return asking(w) ? w->asked : server_place(w);
  if (gw) gdk_window_get_origin(gw, &x, &y);
  width = gtk_widget_get_allocated_width(w->top);
  height = gtk_widget_get_allocated_height(w->top);
  return rect{x, y, x + width, y + height};
}

rect window::client_rect() const {
  rect r = window_rect();
  return rect{0, 0, r.width(), r.height()};
}

void window::set_title(const std::wstring& title) {
  impl_->style.title = title;
  impl_->endpoint->set_title(to_utf8(title));
  if (impl_->top) gtk_window_set_title(GTK_WINDOW(impl_->top), to_utf8(title).c_str());
}

std::wstring window::title() const { return impl_->style.title; }

bool window::set_icon(const std::string& picture_file) {
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(picture_file.c_str(), nullptr);
  if (!pb) return false;
  if (impl_->top && GTK_IS_WINDOW(impl_->top)) gtk_window_set_icon(GTK_WINDOW(impl_->top), pb);
  g_object_unref(pb);
  return true;
}

void window::center_on(const window* other) {
  rect me = window_rect();
  move(centred_place(other ? other->window_rect() : screen_work_area(), me.width(), me.height()));
}

void window::set_min_size(int width, int height) {
  if (!impl_->top || GTK_IS_PLUG(impl_->top)) return;
  GdkGeometry g{};
  g.min_width = width;
  g.min_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl_->top), nullptr, &g, GDK_HINT_MIN_SIZE);
}

void window::set_opacity(uint8_t alpha) { gtk_widget_set_opacity(impl_->outer(), alpha / 255.0); }

void window::set_color_key(std::optional<uint32_t> key) {
  impl_->color_key = key;
  if (!key && impl_->top && impl_->shape) {
    set_x_shape(impl_->top, nullptr);
    cairo_region_destroy(impl_->shape);
    impl_->shape = nullptr;
  }
  invalidate();
}

void window::set_paint(std::function<void(canvas&)> paint) {
  impl_->on_paint = std::move(paint);
  invalidate();
}

void window::invalidate() { gtk_widget_queue_draw(impl_->box); }

std::shared_ptr<image> window::snapshot() const { return impl_->last_picture; }

void window::begin_drag(int ht_code) {
  impl* w = impl_.get();
  if (!w->top || GTK_IS_PLUG(w->top)) return;
  GdkDisplay* display = gtk_widget_get_display(w->top);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = gtk_get_current_event_time();
  bool edge = false;
  GdkWindowEdge e = edge_of(ht_code, &edge);
  if (edge)
    gtk_window_begin_resize_drag(GTK_WINDOW(w->top), e, 1, x, y, time);
  else if (ht_code == ht::caption)
    gtk_window_begin_move_drag(GTK_WINDOW(w->top), 1, x, y, time);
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

void window::set_timer(uint32_t id, uint32_t interval_ms) {
  impl_->endpoint->set_timer(id, std::chrono::milliseconds(interval_ms ? interval_ms : 1));
}

void window::kill_timer(uint32_t id) { impl_->endpoint->kill_timer(id); }

window* window::parent() const { return impl_->style.parent; }
window_kind window::kind() const { return impl_->style.kind; }

unsigned long window::native_id() const {
  GtkWidget* widget = impl_->top ? impl_->top : impl_->box;
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  GdkWindow* gw = gtk_widget_get_window(widget);
  return gw ? gdk_x11_window_get_xid(gw) : 0;
}

// ---- socket_host ----

struct socket_host::impl {
  window* parent = nullptr;
  GtkWidget* socket = nullptr;
  std::function<void()> added, removed;
};

namespace {
void on_socket_plug_added(GtkSocket*, gpointer data) {
  auto* s = static_cast<socket_host::impl*>(data);
  if (s->added) s->added();
}
// While the other window is hidden or gone, the socket's area is white (the tab area's colour), never
// the stale picture of the window that left.
gboolean on_socket_draw(GtkWidget* w, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  return FALSE;
}

gboolean on_socket_plug_removed(GtkSocket*, gpointer data) {
  auto* s = static_cast<socket_host::impl*>(data);
  if (s->removed) s->removed();
  return TRUE;  // keep the socket: the tab stays and may get a new window
}
}  // namespace

socket_host::socket_host(window& parent, const rect& place) : impl_(std::make_unique<impl>()) {
  impl_->parent = &parent;
  impl_->socket = GTK_WIDGET(g_object_ref_sink(gtk_socket_new()));
  g_signal_connect(impl_->socket, "plug-added", G_CALLBACK(on_socket_plug_added), impl_.get());
  g_signal_connect(impl_->socket, "plug-removed", G_CALLBACK(on_socket_plug_removed), impl_.get());
  g_signal_connect(impl_->socket, "draw", G_CALLBACK(on_socket_draw), nullptr);
  put_in_layer(parent, impl_->socket, place);
  gtk_widget_show(impl_->socket);
  gtk_widget_realize(impl_->socket);
}

socket_host::~socket_host() {
  g_signal_handlers_disconnect_matched(impl_->socket, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_.get());
  gtk_widget_destroy(impl_->socket);
  g_object_unref(impl_->socket);
}

unsigned long socket_host::id() const {
  if (!gtk_widget_get_realized(impl_->socket)) gtk_widget_realize(impl_->socket);
  return static_cast<unsigned long>(gtk_socket_get_id(GTK_SOCKET(impl_->socket)));
}

bool socket_host::adopt(unsigned long plug_id) {
  if (!plug_id) return false;
  GdkDisplay* display = gtk_widget_get_display(impl_->socket);
  // An id of a window that is gone (its program ended) must not bring the X error handler down on us.
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  Status found = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), static_cast<Window>(plug_id), &attributes);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!found) return false;
  if (!gtk_widget_get_realized(impl_->socket)) gtk_widget_realize(impl_->socket);
  gdk_x11_display_error_trap_push(display);
  gtk_socket_add_id(GTK_SOCKET(impl_->socket), static_cast<Window>(plug_id));
  return gdk_x11_display_error_trap_pop(display) == 0;
}

void socket_host::move(const rect& place) { move_in_layer(*impl_->parent, impl_->socket, place); }
void socket_host::show() { gtk_widget_show(impl_->socket); }
void socket_host::hide() { gtk_widget_hide(impl_->socket); }
bool socket_host::has_plug() const { return gtk_socket_get_plug_window(GTK_SOCKET(impl_->socket)) != nullptr; }
void socket_host::on_plug_added(std::function<void()> f) { impl_->added = std::move(f); }
void socket_host::on_plug_removed(std::function<void()> f) { impl_->removed = std::move(f); }

}  // namespace platform::gui
