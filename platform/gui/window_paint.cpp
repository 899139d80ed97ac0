// The window's painting: through the program's paint handler off screen, the picture kept, and the
// window shaped by the colour key.
#include "platform/gui/window_impl.h"

#include "platform/gui/canvas_impl.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

namespace platform::gui {

namespace {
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
  // In the window's units, at the grain of its screen pixels: a desktop that scales windows by 2 gives the
  // window twice as many pixels each way as it has units.
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  memory_canvas mem(width, height, scale);
  w->on_paint(mem);
  w->last_picture = mem.picture();
  cairo_surface_t* pic = w->last_picture->internals()->surface;
  if (w->color_key && w->top) {
    // The shape goes to the X server, which counts screen pixels.
    uint32_t key = *w->color_key & 0xFFFFFF;
    cairo_region_t* region = cairo_region_create();
    cairo_surface_flush(pic);
    const unsigned char* data = cairo_image_surface_get_data(pic);
    int stride = cairo_image_surface_get_stride(pic);
    const int pixels_wide = cairo_image_surface_get_width(pic), pixels_high = cairo_image_surface_get_height(pic);
    for (int y = 0; y < pixels_high; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      int x = 0;
      while (x < pixels_wide) {
        while (x < pixels_wide && (row[x] & 0xFFFFFF) == key) ++x;
        int start = x;
        while (x < pixels_wide && (row[x] & 0xFFFFFF) != key) ++x;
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
}  // namespace

void connect_painting(window::impl& w) {
  g_signal_connect(w.box, "draw", G_CALLBACK(on_draw), &w);
}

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

}  // namespace platform::gui
