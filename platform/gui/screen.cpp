// The display: GTK started once on X11, and the screen's monitors and work area.
#include "platform/gui/window.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace platform::gui {

namespace {
int g_display_state = -1;  // -1 not tried, 0 no display, 1 GTK running
}  // namespace

// Only the first call tries to start GTK; a failed start is remembered as 0 and later calls return
// false without retrying.
bool init() {
  if (g_display_state < 0) {
    // The backend must be chosen before GTK starts, so only X11 is ever used.
    gdk_set_allowed_backends("x11");
    g_display_state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
  }
  return g_display_state == 1;
}

bool has_display() { return g_display_state == 1; }

rect screen_work_area(int x, int y) {
  if (!has_display()) return rect{};
  GdkDisplay* display = gdk_display_get_default();
  // A point of (0,0) counts as no point and falls to the primary monitor, then to monitor 0.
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
  // Without a display the work area is empty and the centred place stands unclamped.
  if (work.width() > 0 && work.height() > 0) {
    // Example: work right 1920, width 400, centred x 1700 gives 1520; a window wider than the work
    // area ends at its left edge.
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
    // The first monitor seeds the union; with no monitors the default rect comes back.
    if (i == 0) all = rect{g.x, g.y, g.x + g.width, g.y + g.height};
    all.left = std::min(all.left, g.x);
    all.top = std::min(all.top, g.y);
    all.right = std::max(all.right, g.x + g.width);
    all.bottom = std::max(all.bottom, g.y + g.height);
  }
  return all;
}

}  // namespace platform::gui
