/*
 * Acts as an X11 system tray for tests. The constructor shows a small window holding a GtkSocket,
 * takes the _NET_SYSTEM_TRAY_S<screen> selection and announces it to the root window with a
 * MANAGER message, so tray icons send dock requests. An event filter on that window catches each
 * request, counts it, records and embeds the icon window and calls the on_dock callback.
 * release_icons sends the recorded icons back to the root window, and the destructor removes the
 * filter and destroys the window, ending the selection.
 */
#include "platform/gui/fake_tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <vector>

namespace gui_test {

// docked counts dock requests and release_icons does not lower it. icons holds only the windows
// not yet released.
struct fake_tray::impl {
  GtkWidget* window = nullptr;
  GtkWidget* socket = nullptr;
  Atom opcode = 0;
  int docked = 0;
  std::vector<Window> icons;
  std::function<void()> on_dock;
};

namespace {
// Matching requests are taken out of GDK's processing with GDK_FILTER_REMOVE. All other events go
// on. The icon's window is read from data.l[2].
GdkFilterReturn on_event(GdkXEvent* xev, GdkEvent*, gpointer data) {
  auto* t = static_cast<fake_tray::impl*>(data);
  auto* e = static_cast<XEvent*>(xev);
  // SYSTEM_TRAY_REQUEST_DOCK (opcode 0) names the icon's window.
  if (e->type == ClientMessage && e->xclient.message_type == t->opcode && e->xclient.data.l[1] == 0) {
    ++t->docked;
    t->icons.push_back(static_cast<Window>(e->xclient.data.l[2]));
    gtk_socket_add_id(GTK_SOCKET(t->socket), static_cast<Window>(e->xclient.data.l[2]));
    if (t->on_dock) t->on_dock();
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}
}  // namespace

fake_tray::fake_tray() : impl_(std::make_unique<impl>()) {
  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(impl_->window), 1200, 0);
  gtk_window_set_default_size(GTK_WINDOW(impl_->window), 64, 32);
  impl_->socket = gtk_socket_new();
  gtk_container_add(GTK_CONTAINER(impl_->window), impl_->socket);
  gtk_widget_show_all(impl_->window);
  // The window is shown first so it has an X window to own the selection and to filter on.
  GdkWindow* gw = gtk_widget_get_window(impl_->window);
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  Window manager = GDK_WINDOW_XID(gw);
  int screen = DefaultScreen(dpy);
  gchar* name = g_strdup_printf("_NET_SYSTEM_TRAY_S%d", screen);
  Atom selection = XInternAtom(dpy, name, False);
  g_free(name);
  impl_->opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
  // The filter is in place before the selection is taken, so a request that follows the
  // announcement at once is not missed.
  gdk_window_add_filter(gw, on_event, impl_.get());
  XSetSelectionOwner(dpy, selection, manager, CurrentTime);
  XClientMessageEvent ev{};
  ev.type = ClientMessage;
  ev.window = RootWindow(dpy, screen);
  ev.message_type = XInternAtom(dpy, "MANAGER", False);
  ev.format = 32;
  ev.data.l[0] = CurrentTime;
  ev.data.l[1] = static_cast<long>(selection);
  ev.data.l[2] = static_cast<long>(manager);
  // The message carries the time, the selection atom and the owning window, and is sent to the
  // root window with StructureNotifyMask.
  XSendEvent(dpy, RootWindow(dpy, screen), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&ev));
  XFlush(dpy);
}

fake_tray::~fake_tray() {
  gdk_window_remove_filter(gtk_widget_get_window(impl_->window), on_event, impl_.get());
  gtk_widget_destroy(impl_->window);  // the selection goes with its owner window: the tray has stopped
  gdk_display_flush(gdk_display_get_default());
}

int fake_tray::docked() const { return impl_->docked; }

void fake_tray::release_icons() {
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  // An icon window may already be gone. The trap ignores its X errors, and XSync makes them arrive
  // before the trap is popped.
  gdk_x11_display_error_trap_push(display);
  for (Window icon : impl_->icons) {
    XUnmapWindow(dpy, icon);
    XReparentWindow(dpy, icon, DefaultRootWindow(dpy), 0, 0);
  }
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(display);
  // The list is emptied, but the docked count stays as it was.
  impl_->icons.clear();
}
void fake_tray::on_dock(std::function<void()> f) { impl_->on_dock = std::move(f); }

}  // namespace gui_test
