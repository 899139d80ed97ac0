/*
 * Implements pictures and drawing with cairo and pango. An `image` owns one ARGB32 cairo surface,
 * which may carry a device scale. The free `cairo_*` functions draw on any cairo context, and
 * `cairo_canvas` and `memory_canvas` forward every method to them with their own context.
 * `memory_canvas` owns its surface and context and hands out copies of them as pictures. Text is
 * laid out with a pango layout built and freed on each call.
 */
#include "platform/gui/canvas_impl.h"

#include "platform/gui/gui_text.h"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

namespace platform::gui {

// ---- image ----

image::image(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
// An image owns its surface and destroys it once here, including a surface handed to
// `image_of_surface`.
image::~image() {
  if (impl_ && impl_->surface) cairo_surface_destroy(impl_->surface);
}

std::shared_ptr<image> image::load(const std::string& path) {
  auto i = std::make_unique<impl>();
  // With no error argument, a file that cannot be read just gives a null pixbuf. The image is
  // still made, with a null surface, which is the empty picture.
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (pb) {
    i->surface = surface_from_pixbuf(pb);
    g_object_unref(pb);
  }
  return std::make_shared<image>(std::move(i));
}

namespace {
// Returns the device scale as a whole number, truncated, with 1 for a null surface or a scale
// below 1. For example, 2.0 gives 2 and 1.5 gives 1. Only the x scale is read.
int surface_scale(cairo_surface_t* s) {
  double sx = 1, sy = 1;
  if (s) cairo_surface_get_device_scale(s, &sx, &sy);
  return sx >= 1 ? static_cast<int>(sx) : 1;
}
}  // namespace

int image::scale() const { return surface_scale(impl_->surface); }
// Sizes are in units: a surface 200 pixels wide at scale 2 is 100 wide.
int image::width() const { return impl_->surface ? cairo_image_surface_get_width(impl_->surface) / scale() : 0; }
int image::height() const { return impl_->surface ? cairo_image_surface_get_height(impl_->surface) / scale() : 0; }
bool image::empty() const { return !impl_->surface; }

// Unit coordinates are checked against the unit size, then mapped to the top left screen pixel of
// that unit.
uint32_t image::pixel(int x, int y) const {
  if (!impl_->surface || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  // The flush is needed so that drawing still pending reaches the memory read below.
  cairo_surface_flush(impl_->surface);
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
  int stride = cairo_image_surface_get_stride(impl_->surface);
  const int scale = this->scale();
  // The stride is bytes per row and each pixel takes 4 bytes, read as one native 32-bit word,
  // which is how cairo lays out ARGB32.
  uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * scale * stride + x * scale * 4);  // premultiplied ARGB32
  uint32_t a = p >> 24;
  // A fully transparent pixel answers 0 whatever its colour bytes hold.
  if (a == 0) return 0;
  // Undoes premultiplication with rounding. For example, with alpha 128 a stored 64 gives
  // (64*255+64)/128 = 128.
  auto un = [a](uint32_t c) { return a == 255 ? c : (c * 255 + a / 2) / a; };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

// The caller owns the returned surface, which has scale 1. The SOURCE operator copies the pixbuf's
// alpha as is instead of blending it onto the new surface.
cairo_surface_t* surface_from_pixbuf(GdkPixbuf* pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  gdk_cairo_set_source_pixbuf(cr, pb, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

// The image takes over `s` without adding a reference and destroys it in `~image`.
std::shared_ptr<image> image_of_surface(cairo_surface_t* s) {
  auto i = std::make_unique<image::impl>();
  i->surface = s;
  return std::make_shared<image>(std::move(i));
}

// ---- drawing on a cairo context ----

void cairo_fill_rect(cairo_t* cr, const rect& r, uint32_t rgb) {
  // SOURCE makes the fill replace the pixels, alpha included, so the result is opaque whatever lay
  // beneath. The alpha byte of `rgb` is ignored. Save and restore keep the operator and the source
  // from reaching later drawing.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
  cairo_fill(cr);
  cairo_restore(cr);
}

namespace {
// The source part stretched into the destination, smoothly unless told otherwise.
void paint_stretched(cairo_t* cr, cairo_surface_t* s, const rect& src, const rect& dst,
                     cairo_filter_t filter = CAIRO_FILTER_GOOD) {
  // The translate and scale map `src` onto `dst`. For example, a 50-wide source into a 100-wide
  // destination scales by 2, and the surface's offset of -src.left puts the source corner at the
  // destination corner. PAD repeats the edge pixels beyond the surface, so smoothing at the
  // borders does not fade into transparency.
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr);
  cairo_translate(cr, dst.left, dst.top);
  cairo_scale(cr, double(dst.width()) / src.width(), double(dst.height()) / src.height());
  cairo_set_source_surface(cr, s, -src.left, -src.top);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_paint(cr);
  cairo_restore(cr);
}
}  // namespace

void cairo_draw_image(cairo_t* cr, const image& pic, const rect& src, const rect& dst) {
  cairo_surface_t* s = pic.internals()->surface;
  if (!s || src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) return;
  // `fine` is the scale of the surface the context draws on and `coarse` that of the picture. When
  // the target is not finer than the picture, one smooth stretch is enough.
  const int fine = surface_scale(cairo_get_group_target(cr)), coarse = surface_scale(s);
  if (fine <= coarse) {
    paint_stretched(cr, s, src, dst);
    return;
  }
  // A canvas finer than the picture (a window the desktop scales): the picture is drawn as at its own grain,
  // then every pixel of that is scaled up whole. Smoothing across the finer grain would blend a colour key
  // into its neighbours, and the blend would be neither cut out nor the picture.
  cairo_surface_t* at_own_grain = nullptr;
  rect from = src;
  if (src.width() != dst.width() || src.height() != dst.height()) {
    // The intermediate has the destination's size in units, at the picture's pixel grain. For
    // example, with a picture at scale 1 on a scale-2 canvas, a 100x40 destination gives a
    // 100x40-pixel surface that NEAREST then doubles.
    at_own_grain = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dst.width() * coarse, dst.height() * coarse);
    cairo_surface_set_device_scale(at_own_grain, coarse, coarse);
    cairo_t* own = cairo_create(at_own_grain);
    // The second pass then copies the whole intermediate one to one in units.
    from = rect{0, 0, dst.width(), dst.height()};
    paint_stretched(own, s, src, from);
    cairo_destroy(own);
    s = at_own_grain;
  }
  // When the sizes already match, the picture itself is painted with NEAREST, using the unchanged
  // `src`.
  paint_stretched(cr, s, from, dst, CAIRO_FILTER_NEAREST);
  // The intermediate is destroyed only after the paint that reads it.
  if (at_own_grain) cairo_surface_destroy(at_own_grain);
}

namespace {
// The caller owns the returned layout and must unref it.
PangoLayout* make_layout(cairo_t* cr, const std::wstring& s, const std::string& family, double points, int style) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, family.c_str());
  // Points at 96 dots per inch, as the original drawing measured them.
  pango_font_description_set_absolute_size(fd, points * 96.0 / 72.0 * PANGO_SCALE);
  pango_font_description_set_weight(fd, (style & font_bold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(fd, (style & font_italic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  // An attribute list is built only when underline or strikeout is asked for.
  if (style & (font_underline | font_strikeout)) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (style & font_underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (style & font_strikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // Pango takes UTF-8, with the length given in bytes.
  std::string u = to_utf8(s);
  pango_layout_set_text(layout, u.c_str(), static_cast<int>(u.size()));
  return layout;
}

// Alpha comes from the top byte, so a plain 0xRRGGBB value, with a top byte of 0, draws fully
// transparent.
void set_argb(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

// A layout broken to the width (none for width <= 0), with the flags' alignment and ellipsis.
PangoLayout* make_box_layout(cairo_t* cr, const std::wstring& s, const std::string& family, double points, int style,
                             int width, unsigned flags) {
  PangoLayout* layout = make_layout(cr, s, family, points, style);
  // With a width of 0 or less the layout stays unbroken and no alignment is set.
  if (width > 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Ellipsis needs the width in order to cut. Without ellipsis the width is reset to -1 so that
    // nothing breaks, and then `cairo_text_in` aligns by hand and its clip cuts the line.
    if (!(flags & text_word_wrap)) {
      // One line per paragraph, cut at the box.
      pango_layout_set_ellipsize(layout, (flags & text_end_ellipsis) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
      if (!(flags & text_end_ellipsis)) pango_layout_set_width(layout, -1);
    }
    // Pango's alignment only acts within a set width.
    pango_layout_set_alignment(layout, (flags & text_center) ? PANGO_ALIGN_CENTER
                                       : (flags & text_right)  ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
  }
  return layout;
}
}  // namespace

// The gradient's end points lie on the rectangle's own edges in canvas coordinates, so the whole
// colour run fits inside it. SOURCE replaces the pixels beneath.
void cairo_gradient(cairo_t* cr, const rect& r, uint32_t from, uint32_t to, bool vertical) {
  if (r.width() <= 0 || r.height() <= 0) return;
  cairo_save(cr);
  cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, r.top, 0, r.bottom)
                                : cairo_pattern_create_linear(r.left, 0, r.right, 0);
  cairo_pattern_add_color_stop_rgb(p, 0, ((from >> 16) & 0xFF) / 255.0, ((from >> 8) & 0xFF) / 255.0,
                                   (from & 0xFF) / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 1, ((to >> 16) & 0xFF) / 255.0, ((to >> 8) & 0xFF) / 255.0, (to & 0xFF) / 255.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

void cairo_text_in(cairo_t* cr, const std::wstring& s, const std::string& family, double points, int style,
                   uint32_t argb, const rect& box, unsigned flags) {
  // Nothing is drawn for an empty text, a size of 0 or less, or an empty box.
  if (points <= 0 || s.empty() || box.width() <= 0 || box.height() <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
  cairo_clip(cr);
  PangoLayout* layout = make_box_layout(cr, s, family, points, style, box.width(), flags);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  double x = box.left;
  // The width is -1 only when neither word wrap nor ellipsis was asked for. For example, a 60-wide
  // text centred in a 100-wide box starts at left+20. A right-aligned text wider than the box
  // starts left of it, and the clip cuts it.
  if (pango_layout_get_width(layout) < 0) {  // not broken: align by hand
    if (flags & text_center) x = box.left + (box.width() - w) / 2.0;
    else if (flags & text_right) x = box.right - w;
  }
  // Vertical centring uses the height of the whole layout, all its lines included.
  double y = (flags & text_vcenter) ? box.top + (box.height() - h) / 2.0 : box.top;
  set_argb(cr, argb);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

text_size cairo_measure_wrapped(cairo_t* cr, const std::wstring& s, const std::string& family, double points,
                                int style, int width) {
  if (points <= 0 || s.empty()) return {};
  // Passing `text_word_wrap` makes the measurement match a wrapped `text_in` of the same width. A
  // width of 0 or less measures the text unbroken.
  PangoLayout* layout = make_box_layout(cr, s, family, points, style, width, text_word_wrap);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

void cairo_draw_text(cairo_t* cr, const std::wstring& s, const std::string& family, double points, int style,
                     uint32_t argb, int x, int y) {
  if (points <= 0 || s.empty()) return;
  cairo_save(cr);
  PangoLayout* layout = make_layout(cr, s, family, points, style);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
  cairo_move_to(cr, x, y - h / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

text_size cairo_measure_text(cairo_t* cr, const std::wstring& s, const std::string& family, double points,
                             int style) {
  // Measures unbroken text; an empty text or a size of 0 or less gives 0 by 0.
  if (points <= 0 || s.empty()) return {};
  PangoLayout* layout = make_layout(cr, s, family, points, style);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

// The picture is placed so that its point (sx, sy) falls on the destination's top left corner,
// unscaled and clipped to the destination. SOURCE copies its alpha as is.
void cairo_copy_image(cairo_t* cr, const image& pic, int sx, int sy, const rect& dst) {
  cairo_surface_t* s = pic.internals()->surface;
  if (!s) return;
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, s, dst.left - sx, dst.top - sy);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---- cairo_canvas ----

void cairo_canvas::fill(const rect& r, uint32_t c) { cairo_fill_rect(cr_, r, c); }
// Each `cairo_canvas` method forwards to the free function of the same kind with the canvas's
// context `cr_`.
void cairo_canvas::draw(const image& pic, const rect& src, const rect& dst) { cairo_draw_image(cr_, pic, src, dst); }
void cairo_canvas::text(const std::wstring& s, const std::string& family, double points, int style, uint32_t argb,
                        int x, int y) {
  cairo_draw_text(cr_, s, family, points, style, argb, x, y);
}
text_size cairo_canvas::measure(const std::wstring& s, const std::string& family, double points, int style) {
  return cairo_measure_text(cr_, s, family, points, style);
}
void cairo_canvas::copy(const image& pic, int sx, int sy, const rect& dst) { cairo_copy_image(cr_, pic, sx, sy, dst); }
void cairo_canvas::gradient(const rect& r, uint32_t from, uint32_t to, bool vertical) {
  cairo_gradient(cr_, r, from, to, vertical);
}
void cairo_canvas::text_in(const std::wstring& s, const std::string& family, double points, int style, uint32_t argb,
                           const rect& box, unsigned flags) {
  cairo_text_in(cr_, s, family, points, style, argb, box, flags);
}
text_size cairo_canvas::measure_wrapped(const std::wstring& s, const std::string& family, double points, int style,
                                        int width) {
  return cairo_measure_wrapped(cr_, s, family, points, style, width);
}

// ---- memory_canvas ----

memory_canvas::memory_canvas(int width, int height, int scale) : impl_(std::make_unique<impl>()) {
  // A scale below 1 is taken as 1, and a width or height of 0 or less gets a surface one unit wide
  // or high. `width()` and `height()` still answer the values given.
  if (scale < 1) scale = 1;
  impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (width > 0 ? width : 1) * scale,
                                              (height > 0 ? height : 1) * scale);
  // Drawing in units covers scale by scale pixels: a 100x50 canvas at scale 2 is 200x100 pixels.
  cairo_surface_set_device_scale(impl_->surface, scale, scale);
  impl_->cr = cairo_create(impl_->surface);
  impl_->w = width;
  impl_->h = height;
  // The SOURCE fill makes the start opaque white.
  cairo_fill_rect(impl_->cr, rect{0, 0, width, height}, 0xFFFFFF);
}

memory_canvas::~memory_canvas() {
  // The context is destroyed before the surface it draws on.
  cairo_destroy(impl_->cr);
  cairo_surface_destroy(impl_->surface);
}

int memory_canvas::width() const { return impl_->w; }
int memory_canvas::height() const { return impl_->h; }
void memory_canvas::fill(const rect& r, uint32_t c) { cairo_fill_rect(impl_->cr, r, c); }
void memory_canvas::draw(const image& pic, const rect& src, const rect& dst) {
  cairo_draw_image(impl_->cr, pic, src, dst);
}
void memory_canvas::text(const std::wstring& s, const std::string& family, double points, int style, uint32_t argb,
                         int x, int y) {
  cairo_draw_text(impl_->cr, s, family, points, style, argb, x, y);
}
text_size memory_canvas::measure(const std::wstring& s, const std::string& family, double points, int style) {
  return cairo_measure_text(impl_->cr, s, family, points, style);
}
void memory_canvas::copy(const image& pic, int sx, int sy, const rect& dst) {
  cairo_copy_image(impl_->cr, pic, sx, sy, dst);
}

void memory_canvas::gradient(const rect& r, uint32_t from, uint32_t to, bool vertical) {
  cairo_gradient(impl_->cr, r, from, to, vertical);
}
void memory_canvas::text_in(const std::wstring& s, const std::string& family, double points, int style,
                            uint32_t argb, const rect& box, unsigned flags) {
  cairo_text_in(impl_->cr, s, family, points, style, argb, box, flags);
}
text_size memory_canvas::measure_wrapped(const std::wstring& s, const std::string& family, double points, int style,
                                         int width) {
  return cairo_measure_wrapped(impl_->cr, s, family, points, style, width);
}

// The picture is a copy with the same pixel size and device scale, so later drawing on the canvas
// leaves it unchanged. The flush brings pending drawing into memory first, and the new image owns
// the copy.
std::shared_ptr<image> memory_canvas::picture() const {
  cairo_surface_flush(impl_->surface);
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(impl_->surface),
                                                     cairo_image_surface_get_height(impl_->surface));
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(impl_->surface, &sx, &sy);
  cairo_surface_set_device_scale(copy, sx, sy);
  cairo_t* cr = cairo_create(copy);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, impl_->surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return image_of_surface(copy);
}

}  // namespace platform::gui
