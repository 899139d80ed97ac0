// Inside view of the canvas and pictures (cairo types); for platform/gui sources only.
#pragma once

#include "platform/gui/canvas.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform::gui {

struct image::impl {
  cairo_surface_t* surface = nullptr;  // ARGB32, owned; null for a picture that could not be read
};

struct memory_canvas::impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  int w = 0, h = 0;
};

cairo_surface_t* surface_from_pixbuf(GdkPixbuf* pb);
std::shared_ptr<image> image_of_surface(cairo_surface_t* owned);

// A canvas over a cairo context owned by someone else (a window's paint).
class cairo_canvas : public canvas {
 public:
  cairo_canvas(cairo_t* cr, int w, int h) : cr_(cr), w_(w), h_(h) {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  void fill(const rect& r, uint32_t rgb) override;
  void draw(const image& pic, const rect& src, const rect& dst) override;
  using canvas::draw;
  void text(const std::wstring& s, const std::string& family, double points, int style, uint32_t argb, int x,
            int y) override;
  text_size measure(const std::wstring& s, const std::string& family, double points, int style) override;
  void copy(const image& pic, int sx, int sy, const rect& dst) override;
  void gradient(const rect& r, uint32_t from_rgb, uint32_t to_rgb, bool vertical) override;
  void text_in(const std::wstring& s, const std::string& family, double points, int style, uint32_t argb,
               const rect& box, unsigned flags) override;
  text_size measure_wrapped(const std::wstring& s, const std::string& family, double points, int style,
                            int width) override;

 private:
  cairo_t* cr_;
  int w_, h_;
};

}  // namespace platform::gui
