// Drawing for self-painted windows: pictures from files, filled rectangles and texts in a font.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::gui {

struct rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && y >= top && x < right && y < bottom; }
  bool operator==(const rect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// Colours: 0xRRGGBB; with alpha 0xAARRGGBB.
inline uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }

// A picture loaded from a file (PNG, JPEG, BMP, GIF, ICO). A file that cannot be read gives an empty
// picture that draws nothing and measures 0 by 0.
class image {
 public:
  static std::shared_ptr<image> load(const std::string& path);
  ~image();
  // Sizes and points are in units: a picture of a window on a desktop that scales windows holds scale()
  // screen pixels in each direction of a unit.
  int width() const;
  int height() const;
  int scale() const;
  bool empty() const;
  // The colour 0xAARRGGBB of one pixel (0 outside): the top left screen pixel of that unit.
  uint32_t pixel(int x, int y) const;

  struct impl;
  explicit image(std::unique_ptr<impl> i);
  impl* internals() const { return impl_.get(); }

 private:
  std::unique_ptr<impl> impl_;
};

// Font style bits, combinable.
enum font_style : int {
  font_regular = 0,
  font_bold = 1,
  font_italic = 2,
  font_bold_italic = 3,
  font_underline = 4,
  font_strikeout = 8,
};

// Placement of a text in a box (text_in).
enum text_flags : unsigned {
  text_left = 0,
  text_center = 1,       // horizontally centred
  text_right = 2,
  text_vcenter = 4,      // vertically centred (else from the top)
  text_word_wrap = 8,    // broken into lines at word ends to fit the box's width
  text_end_ellipsis = 16 // a line that does not fit ends in "..."
};

struct text_size {
  int width = 0;
  int height = 0;
};

class canvas {
 public:
  virtual ~canvas() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Opaque fill with 0xRRGGBB.
  virtual void fill(const rect& r, uint32_t rgb) = 0;
  // The source part of the picture stretched into the destination rectangle.
  virtual void draw(const image& pic, const rect& src, const rect& dst) = 0;
  // The whole picture stretched into the destination.
  void draw(const image& pic, const rect& dst) { draw(pic, rect{0, 0, pic.width(), pic.height()}, dst); }
  // Text starting at x with its line centred on y, colour 0xAARRGGBB, size in points.
  virtual void text(const std::wstring& s, const std::string& family, double points, int style, uint32_t argb,
                    int x, int y) = 0;
  virtual text_size measure(const std::wstring& s, const std::string& family, double points, int style) = 0;
  // Copies the part of a picture at (sx, sy) of the destination's size, unscaled (a background behind a
  // control taken from what its dialog painted).
  virtual void copy(const image& pic, int sx, int sy, const rect& dst) = 0;
  // A linear gradient from one colour to another (0xRRGGBB), top to bottom when vertical, else left to right.
  virtual void gradient(const rect& r, uint32_t from_rgb, uint32_t to_rgb, bool vertical) = 0;
  // Text inside a box, clipped to it, placed by text_flags.
  virtual void text_in(const std::wstring& s, const std::string& family, double points, int style, uint32_t argb,
                       const rect& box, unsigned flags) = 0;
  // The size a text takes when wrapped to a width (width <= 0: not wrapped).
  virtual text_size measure_wrapped(const std::wstring& s, const std::string& family, double points, int style,
                                    int width) = 0;
};

// An off-screen canvas of the given size (white at start) whose result can be kept as a picture. With a scale,
// each unit holds scale by scale pixels (a window on a desktop that scales windows): drawn in the same units,
// texts and shapes come out sharp at the finer grain, and pictures are scaled up by whole pixels.
class memory_canvas : public canvas {
 public:
  memory_canvas(int width, int height, int scale = 1);
  ~memory_canvas() override;
  int width() const override;
  int height() const override;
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
  std::shared_ptr<image> picture() const;

  struct impl;
  impl* internals() const { return impl_.get(); }

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace platform::gui
