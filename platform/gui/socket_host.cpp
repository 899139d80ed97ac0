// A place in a window where another program's window is shown (XEmbed).
#include "platform/gui/window_impl.h"

#include <gtk/gtkx.h>
#include <gdk/gdkx.h>

namespace platform::gui {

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

// The X server hands a press to the deepest window under the pointer: the other program's window, wherever it
// lies over the frame (a sizing grip). The socket's input shape leaves the frame out, and the X server passes
// over the socket and what lies in it there, to the window itself.
void leave_frame_to_window(GtkWidget* socket, const window::impl& w) {
  GdkWindow* gw = gtk_widget_get_window(socket);
  int x = 0, y = 0;
  if (!gw || !gtk_widget_translate_coordinates(socket, w.box, 0, 0, &x, &y)) return;
  const cairo_rectangle_int_t whole{0, 0, gtk_widget_get_allocated_width(socket),
                                    gtk_widget_get_allocated_height(socket)};
  cairo_region_t* input = cairo_region_create_rectangle(&whole);
  for (const rect& a : w.frame_areas) {
    const cairo_rectangle_int_t r{a.left - x, a.top - y, a.width(), a.height()};
    cairo_region_subtract_rectangle(input, &r);
  }
  const bool cut = cairo_region_contains_rectangle(input, &whole) != CAIRO_REGION_OVERLAP_IN;
  gdk_window_input_shape_combine_region(gw, cut ? input : nullptr, 0, 0);
  cairo_region_destroy(input);
}

// The socket moved or changed its size, and the frame lies elsewhere in it.
void on_socket_allocate(GtkWidget* socket, GdkRectangle*, gpointer data) {
  leave_frame_to_window(socket, *static_cast<socket_host::impl*>(data)->parent->internals());
}
}  // namespace

// Here, beside the sockets: only where one lies over the frame do the frame areas change where a press goes.
void window::set_frame_areas(std::vector<rect> areas) {
  impl_->frame_areas = std::move(areas);
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->layer));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_SOCKET(l->data) && gtk_widget_get_realized(GTK_WIDGET(l->data)))
      leave_frame_to_window(GTK_WIDGET(l->data), *impl_);
  g_list_free(children);
}

socket_host::socket_host(window& parent, const rect& place) : impl_(std::make_unique<impl>()) {
  impl_->parent = &parent;
  impl_->socket = GTK_WIDGET(g_object_ref_sink(gtk_socket_new()));
  g_signal_connect(impl_->socket, "plug-added", G_CALLBACK(on_socket_plug_added), impl_.get());
  g_signal_connect(impl_->socket, "plug-removed", G_CALLBACK(on_socket_plug_removed), impl_.get());
  g_signal_connect(impl_->socket, "draw", G_CALLBACK(on_socket_draw), nullptr);
  g_signal_connect(impl_->socket, "size-allocate", G_CALLBACK(on_socket_allocate), impl_.get());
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
void socket_host::show() {
  gtk_widget_show(impl_->socket);
  focus();
}

void socket_host::focus() {
  // GTK makes a socket focusable only once the window in it asks for the focus; here we ask on its behalf.
  gtk_widget_set_can_focus(impl_->socket, TRUE);
  gtk_widget_grab_focus(impl_->socket);
}

void socket_host::hide() { gtk_widget_hide(impl_->socket); }
bool socket_host::has_plug() const { return gtk_socket_get_plug_window(GTK_SOCKET(impl_->socket)) != nullptr; }
void socket_host::on_plug_added(std::function<void()> f) { impl_->added = std::move(f); }
void socket_host::on_plug_removed(std::function<void()> f) { impl_->removed = std::move(f); }

}  // namespace platform::gui
