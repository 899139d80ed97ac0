#include "platform/gui/window_impl.h"

#include "platform/gui/gui_text.h"

#include <gtk/gtkx.h>
#include <gdk/gdkx.h>

#include <algorithm>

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

int pixels_to_units(int pixels, int scale) {
  return pixels >= 0 ? pixels / scale : -((scale - 1 - pixels) / scale);
}

namespace {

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

// The top-left pixel of the frame the window manager put the window in (the window itself when there is none).
bool frame_corner_pixels(GdkWindow* gw, int* x, int* y) {
  Display* display = GDK_WINDOW_XDISPLAY(gw);
  Window frame = GDK_WINDOW_XID(gw), root = None, parent = None, *children = nullptr;
  unsigned count = 0, width = 0, height = 0, border = 0, depth = 0;
  GdkDisplay* gd = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(gd);  // the window manager may take its frame away meanwhile
  bool found = false;
  while (XQueryTree(display, frame, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    if (parent == root || parent == None) {
      found = XGetGeometry(display, frame, &root, x, y, &width, &height, &border, &depth);
      break;
    }
    frame = parent;
  }
  return gdk_x11_display_error_trap_pop(gd) == 0 && found;
}

// A top-level window's place as the X server has it now: the frame's corner and the client's size, the
// pair gtk_window_move and gtk_window_resize ask for.
rect server_place(window::impl* w) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(w->top), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w->top), &width, &height);
  // GDK cuts the frame's pixels to units toward zero: on a desktop that scales windows, a frame corner left of or
  // above the screen's origin would then lie a unit right of (below) the unit the pointer finds on its pixel.
  GdkWindow* gw = gtk_widget_get_window(w->top);
  const int scale = gw ? gdk_window_get_scale_factor(gw) : 1;
  int px = 0, py = 0;
  if (scale > 1 && (x <= 0 || y <= 0) && gtk_widget_get_mapped(w->top) && frame_corner_pixels(gw, &px, &py)) {
    if (x <= 0) x = pixels_to_units(px, scale);
    if (y <= 0) y = pixels_to_units(py, scale);
  }
  return rect{x, y, x + width, y + height};
}

// How long a move asked of the window manager stands for the window's place before the server's answer
// is taken as it is (a window manager may put the window elsewhere, or ignore the request).
constexpr gint64 k_ask_lifetime_us = 1000 * 1000;

bool asking(const window::impl* w) {
  return w->asked_at != 0 && g_get_monotonic_time() - w->asked_at < k_ask_lifetime_us;
}

// An ask the window manager answered with another place (it keeps a window larger than the screen on it,
// say) sends no further configure: at the end of its lifetime the handler hears the place the window has.
gboolean on_ask_ended(gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  w->ask_end_source = 0;
  if (w->asked_at && gtk_widget_get_mapped(w->top)) {
    w->asked_at = 0;
    report_place(w);
  }
  return G_SOURCE_REMOVE;
}

void ask_place(window::impl* w, const rect& r) {
  w->asked = r;
  w->asked_at = g_get_monotonic_time();
  if (w->asked_at == 0) w->asked_at = 1;
  if (w->ask_end_source) g_source_remove(w->ask_end_source);
  w->ask_end_source = g_timeout_add(k_ask_lifetime_us / 1000 + 1, on_ask_ended, w);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<window::impl*>(data);
  if (w->asked_at && w->own_top() && server_place(w) == w->asked) w->asked_at = 0;
  report_place(w);
  return FALSE;
}

// A window manager slower than the ask's lifetime places the window only after its place was read from the server
// (still where the program made it), and sends no configure for that: the place it shows the window at is read now.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  report_place(static_cast<window::impl*>(data));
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

// The first widget inside w, depth first, that can take the keyboard focus; null when none can.
GtkWidget* first_focusable(GtkWidget* w) {
  if (!gtk_widget_get_visible(w) || !gtk_widget_is_sensitive(w)) return nullptr;
  if (gtk_widget_get_can_focus(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = first_focusable(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// An embedded window its host gives the focus to, with nothing focused inside yet (a tab just opened), puts it
// on its first control, so the keys typed in the tab reach its page; one that had a focus keeps it.
void on_plug_toplevel_focus(GObject* plug, GParamSpec*, gpointer) {
  GtkWindow* win = GTK_WINDOW(plug);
  if (!gtk_window_has_toplevel_focus(win) || gtk_window_get_focus(win)) return;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(plug));
  if (GtkWidget* first = child ? first_focusable(child) : nullptr) gtk_widget_grab_focus(first);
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
  connect_painting(*w);
  connect_pointer_events(*w);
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
      g_signal_connect(w->top, "notify::has-toplevel-focus", G_CALLBACK(on_plug_toplevel_focus), w);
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
  g_signal_connect(w->top, "map-event", G_CALLBACK(on_map), w);
  connect_key_events(*w);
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
  if (impl_->ask_end_source) g_source_remove(impl_->ask_end_source);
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

bool window::impl::own_top() const { return top && !GTK_IS_PLUG(top); }

namespace {
// A window that comes on screen goes to the place it was last put (made, moved, or where it was when
// hidden), and that place stands for its own until the window manager has shown it there.
void before_showing(window::impl* w) {
  if (!w->own_top() || gtk_widget_get_visible(w->top)) return;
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
  if (w->own_top() && gtk_widget_get_visible(w->top) && !asking(w)) w->asked = server_place(w);
  gtk_widget_hide(impl_->outer());
}
bool window::visible() const { return gtk_widget_get_visible(impl_->outer()); }

void window::present() {
  if (impl_->own_top()) {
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
  if (impl_->own_top()) gtk_window_iconify(GTK_WINDOW(impl_->top));
}
void window::maximize() {
  if (impl_->own_top()) gtk_window_maximize(GTK_WINDOW(impl_->top));
}
void window::restore() {
  if (impl_->own_top()) {
    before_showing(impl_.get());
    gtk_window_deiconify(GTK_WINDOW(impl_->top));
    gtk_window_unmaximize(GTK_WINDOW(impl_->top));
    gtk_widget_show(impl_->top);
  }
}
bool window::maximized() const {
  return impl_->own_top() && gtk_window_is_maximized(GTK_WINDOW(impl_->top));
}
void window::set_topmost(bool on) {
  impl_->style.topmost = on;
  if (impl_->own_top()) gtk_window_set_keep_above(GTK_WINDOW(impl_->top), on);
}
void window::set_taskbar(bool on) {
  impl_->style.taskbar = on;
  if (impl_->own_top()) {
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
  // Told now, not when the window manager answers: a window not yet shown has no answer to wait for, and one
  // moved back to the size it was made at before it is shown would never be told of the size in between.
  report_place(w);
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

bool set_program_icon(const std::string& picture_file) {
  if (!has_display()) return false;
  // Read here, not by GTK, which warns on the error output about a picture it cannot read.
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(picture_file.c_str(), nullptr);
  if (!pb) return false;
  gtk_window_set_default_icon(pb);  // windows already made take it too
  g_object_unref(pb);
  return true;
}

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
  if (!impl_->own_top()) return;
  GdkGeometry g{};
  g.min_width = width;
  g.min_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl_->top), nullptr, &g, GDK_HINT_MIN_SIZE);
}

void window::set_opacity(uint8_t alpha) { gtk_widget_set_opacity(impl_->outer(), alpha / 255.0); }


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

}  // namespace platform::gui
