// Drawing without a display: gradients, boxed and wrapped text, underline and strike-out, and a canvas of a
// window the desktop scales.
#include "platform/gui/canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace gui = platform::gui;

namespace {

int red(uint32_t p) { return int((p >> 16) & 0xFF); }
int blue(uint32_t p) { return int(p & 0xFF); }

// Pixels that are not white.
int ink(const gui::image& pic, const gui::rect& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += (pic.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
  return n;
}

TEST(canvas, a_gradient_runs_from_one_colour_to_the_other_in_its_direction) {
  gui::memory_canvas c(100, 100);
  c.gradient({0, 0, 100, 50}, 0xFF0000, 0x0000FF, false);
  c.gradient({0, 50, 100, 100}, 0xFF0000, 0x0000FF, true);
  auto pic = c.picture();
  EXPECT_GT(red(pic->pixel(1, 10)), 240);
  EXPECT_GT(blue(pic->pixel(98, 10)), 240);
  EXPECT_LT(std::abs(red(pic->pixel(50, 10)) - blue(pic->pixel(50, 10))), 12) << "half way: both halves";
  EXPECT_EQ(pic->pixel(1, 10), pic->pixel(1, 40)) << "horizontal: the same down a column";
  EXPECT_GT(red(pic->pixel(50, 51)), 240);
  EXPECT_GT(blue(pic->pixel(50, 98)), 240);
  EXPECT_EQ(pic->pixel(10, 75), pic->pixel(90, 75)) << "vertical: the same along a row";
}

TEST(canvas, text_in_a_box_wraps_at_its_width_and_stays_inside) {
  const std::wstring text = L"Wendra小闹钟在此继续为您服务！按 [Alt+Q] 呼叫我吧! ^_^";
  gui::memory_canvas c(400, 200);
  gui::text_size one_line = c.measure_wrapped(text, "Sans", 10, gui::font_regular, 0);
  gui::text_size wrapped = c.measure_wrapped(text, "Sans", 10, gui::font_regular, 120);
  EXPECT_LE(wrapped.width, 120);
  EXPECT_GE(wrapped.height, one_line.height * 3) << "several lines";

  gui::rect box{10, 10, 130, 190};
  c.text_in(text, "Sans", 10, gui::font_regular, 0xFF000000, box, gui::text_word_wrap | gui::text_center);
  auto pic = c.picture();
  EXPECT_GT(ink(*pic, box), 100);
  EXPECT_EQ(ink(*pic, {0, 0, 400, 200}), ink(*pic, box)) << "nothing outside the box";

  // Without wrapping, one line cut at the box.
  gui::memory_canvas cut(400, 50);
  cut.text_in(text, "Sans", 10, gui::font_regular, 0xFF000000, {0, 0, 60, 50}, gui::text_vcenter);
  auto line = cut.picture();
  EXPECT_EQ(ink(*line, {60, 0, 400, 50}), 0);
  EXPECT_EQ(ink(*line, {0, 0, 60, 12}), 0) << "centred down the box, not at its top";
}

TEST(canvas, underline_and_strike_out_add_their_lines) {
  auto draw = [](int style) {
    gui::memory_canvas c(200, 40);
    c.text(L"收菜 farm", "Sans", 12, style, 0xFF000000, 5, 20);
    return c.picture();
  };
  auto plain = draw(gui::font_regular), under = draw(gui::font_underline), struck = draw(gui::font_strikeout),
       both = draw(gui::font_bold | gui::font_underline | gui::font_strikeout);
  gui::rect all{0, 0, 200, 40};
  EXPECT_GT(ink(*under, all), ink(*plain, all));
  EXPECT_GT(ink(*struck, all), ink(*plain, all));
  EXPECT_GT(ink(*both, all), ink(*under, all));
  // The underline lies lower than the strike-out line.
  auto lowest = [&](const gui::image& pic) {
    for (int y = 39; y >= 0; --y)
      if (ink(pic, {0, y, 200, y + 1}) > 0) return y;
    return -1;
  };
  EXPECT_GT(lowest(*under), lowest(*struck));
}

// A window on a desktop that scales windows by 2: the same units, twice the pixels each way. A picture drawn there
// shows as it does at scale 1 with every pixel made 2 by 2, at its own size and stretched alike: smoothed at the
// finer grain, a colour key would blend into its neighbours and be neither cut out nor the picture.
TEST(canvas, a_scaled_canvas_keeps_its_units_and_scales_pictures_up_by_whole_pixels) {
  // A 4 by 2 picture: a colour key column, then red, green and blue.
  gui::memory_canvas source(4, 2);
  const uint32_t colours[] = {0xFF00FF, 0xFF0000, 0x00FF00, 0x0000FF};
  for (int x = 0; x < 4; ++x) source.fill({x, 0, x + 1, 2}, colours[x]);
  auto pic = source.picture();
  auto paint = [&](int scale) {
    gui::memory_canvas c(30, 10, scale);
    EXPECT_EQ(c.width(), 30);
    EXPECT_EQ(c.height(), 10);
    c.fill({0, 0, 30, 10}, 0x000000);
    c.draw(*pic, {0, 0, 4, 2});                   // at its own size
    c.draw(*pic, {10, 0, 18, 6});                 // twice as wide, three times as high
    c.draw(*pic, {1, 0, 3, 2}, {20, 3, 29, 10});  // a part, stretched unevenly
    return c.picture();
  };
  auto one = paint(1), two = paint(2);
  EXPECT_EQ(two->width(), 30);
  EXPECT_EQ(two->height(), 10);
  EXPECT_EQ(two->scale(), 2);
  EXPECT_EQ(one->pixel(0, 0) & 0xFFFFFF, 0xFF00FFu);
  // The scaled picture drawn at twice its units into a canvas of one pixel a unit: each of its pixels shows. Each
  // unit is 2 by 2 pixels of one colour, the colour at scale 1 (but for rounding), and the key exactly where it is
  // there.
  gui::memory_canvas pixels(60, 20);
  pixels.draw(*two, {0, 0, 60, 20});
  auto seen = pixels.picture();
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
    return true;
  };
  int differ = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) {
      const uint32_t p = seen->pixel(x, y) & 0xFFFFFF, block = seen->pixel(x & ~1, y & ~1) & 0xFFFFFF,
                     want = one->pixel(x / 2, y / 2) & 0xFFFFFF;
      if ((p != block || !near(p, want) || (p == colours[0]) != (want == colours[0])) && differ++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << p << " in a unit that starts with "
                      << block << " where scale 1 shows " << want;
    }
  EXPECT_EQ(differ, 0);
}

}  // namespace
