// Drawing without a display: gradients, boxed and wrapped text, underline and strike-out.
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

}  // namespace
