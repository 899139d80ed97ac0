// The windows the programs paint themselves, on the test desktop as a player has it, and on one that scales
// every window by 2 (Dense*: 2560x1600 with GDK_SCALE=2): each window's picture covers all of it on the screen,
// at its size in units times the scale, and a click where the picture shows a thing reaches that thing.
#include "clock/clock_app.h"
#include "clock/clock_forms.h"
#include "clock/test_util.h"
#include "corvel/main_dlg.h"
#include "corvel/skin/main_dialog.h"
#include "corvel/skin/skin_manager.h"
#include "corvel/skin/window_chain.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace gui = platform::gui;
using gui_test::run_until;

// The desktop's scale: the X server's pixels to a unit of the windows.
int desktop_scale() {
  const char* s = std::getenv("GDK_SCALE");
  return s && std::atoi(s) > 1 ? std::atoi(s) : 1;
}

// A painted window of one kind, made and shown on the test desktop.
struct painted {
  virtual ~painted() = default;
  virtual gui::window& window() = 0;
  virtual std::string title() const = 0;
  // Closes the window as a player does, through what its picture shows in its right half (screen: a point of
  // the window in units to the screen's pixels); answers false when that did not close it.
  virtual bool close_by_hand(const std::function<std::pair<int, int>(int, int)>& screen) = 0;
};

std::string skins_folder() {
  const char* src = std::getenv("WENDRA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/data/res/skins/";
}

// The main program's window in the default theme: title band, buttons, tab strip and frame. Its close button
// closes it.
struct main_window : painted {
  wui_skin::skin_manager* skin = wui_skin::skin_manager::ins();
  std::unique_ptr<gui::dialog> dlg;
  bool closed = false;

  main_window() {
    skin->load(gui::to_wide(skins_folder()), L"default");
    wui_skin::main_dialog* d = skin->find(129);
    if (!d) return;
    dlg = std::make_unique<gui::dialog>(wdra::main_dialog_spec(gui::to_wide(title())));
    wui_skin::set_window_proc(*dlg, [this](const platform::message& m, int64_t&) {
      if (m.id != gui::wm::command || gui::command_id(m.wparam) != wdra::main_cmd::close) return false;
      closed = true;
      dlg->host()->deliver(gui::wm::close);
      return true;
    });
    if (!dlg->create()) return;
    d->attach(*dlg);
    d->attach_buttons(*dlg);
    d->attach_tab_list(*dlg);
    dlg->show();
  }
  ~main_window() override {
    if (dlg && dlg->host()) wui_skin::restore_window(*dlg);
    dlg.reset();
    skin->clear();
  }
  gui::window& window() override { return *dlg->host(); }
  std::string title() const override { return "painted main window"; }
  bool close_by_hand(const std::function<std::pair<int, int>(int, int)>& screen) override {
    const gui::rect close = dlg->place(wdra::main_cmd::close), client = window().client_rect();
    EXPECT_EQ(close.right, client.right - 6) << "the close button lies at the right edge";
    const auto [x, y] = screen((close.left + close.right) / 2, (close.top + close.bottom) / 2);
    // As a hand does, the pointer goes onto ✕ and the click follows once it lights up (the window repainted and
    // shaped for the pointer over it).
    const auto [corner_x, corner_y] = screen(close.left + 2, close.top + 2);
    EXPECT_TRUE(gui_test::click_when_lit(x, y, corner_x, corner_y)) << "✕ did not light up under the pointer";
    return run_until([&] { return closed && !window().visible(); });
  }
};

// The alarm clock's floating window with its LED line: its menu's 悬浮窗 closes it.
struct floating_clock : painted {
  wclk::testing::temp_folder dir;
  wclk::TFixedClock clock{wclk::TSystemClock().NowMs() / 60000 * 60000 + 5000};
  std::unique_ptr<wclk::TClockApp> app;

  floating_clock() {
    wclk::testing::write_bytes(dir.file("ClockCfg.ini"),
                               "[Option]\nEnableSSForm=1\nSSLEDTime=1\nSSAlpha=255\nSS_FontColor=clYellow\n"
                               "SS_LED_FontColor=clLime\nSS_LED_DarkColor=clGreen\nSS_LED_BGColor=clNavy\n"
                               "SS_BGCOLOR_From=clMaroon\nSS_BGCOLOR_To=clTeal\n");
    wclk::TClockApp::options o;
    o.paths = wclk::testing::paths_in(dir);
    o.app_dir = dir.path();
    o.program_file = dir.file("wen_clock");
    o.clock = &clock;
    app = std::make_unique<wclk::TClockApp>(o);
    if (!app->Start() || !app->floating) return;
    app->floating->Timer1Timer();
  }
  gui::window& window() override { return app->floating->Window(); }
  std::string title() const override { return "SSForm"; }
  bool close_by_hand(const std::function<std::pair<int, int>(int, int)>& screen) override {
    const gui::rect client = window().client_rect();
    const auto [x, y] = screen(client.right - 10, client.bottom - 10);
    gui_test::menu_pick pick(L"悬浮窗");
    gui_test::click(x, y, 3);
    return run_until([&] { return !app->floating; });
  }
};

struct kind {
  const char* name;
  std::function<std::unique_ptr<painted>()> make;
};

class PaintedWindow : public ::testing::TestWithParam<kind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    platform::set_message_box_service(std::make_shared<platform::recorded_message_boxes>());
  }
  void TearDown() override { platform::set_message_box_service(nullptr); }
  platform::message_loop loop;
};

// The window's picture at the screen's grain (w by h pixels), row by row.
std::vector<uint32_t> at_grain(const gui::image& picture, int w, int h) {
  gui::memory_canvas grain(w, h);
  grain.draw(picture, gui::rect{0, 0, w, h});
  const auto pixels = grain.picture();
  std::vector<uint32_t> out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = pixels->pixel(x, y) & 0xFFFFFF;
  return out;
}

// Where the screen (the window's pixels at `place`) differs from the picture (at_grain), in each quarter of the
// window; the colour key's cut-outs are left out.
std::vector<double> differing_quarters(const std::vector<uint32_t>& wanted, const gui::rect& place) {
  const std::vector<uint32_t> seen = gui_test::screen_pixels(place);
  std::vector<double> out(4, 1.0);
  if (seen.size() != wanted.size()) return out;
  int differ[4] = {}, counted[4] = {};
  for (int y = 0; y < place.height(); ++y)
    for (int x = 0; x < place.width(); ++x) {
      const size_t i = size_t(y) * place.width() + x;
      if (wanted[i] == wui_skin::color_key) continue;
      const int q = (x >= place.width() / 2 ? 1 : 0) + (y >= place.height() / 2 ? 2 : 0);
      ++counted[q];
      differ[q] += seen[i] != wanted[i];
    }
  for (int q = 0; q < 4; ++q) out[q] = counted[q] ? double(differ[q]) / counted[q] : 1.0;
  return out;
}

TEST_P(PaintedWindow, ItsPictureCoversTheWindowAndAClickOnWhatItShowsActs) {
  std::unique_ptr<painted> w = GetParam().make();
  gui::window& win = w->window();
  const int scale = desktop_scale();
  // On the screen at the scale: the X window is as many pixels as its units times the scale.
  const auto placed = gui_test::placed_on_screen(win);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, win.window_rect());
  const auto place = gui_test::titled_window_place(w->title());
  ASSERT_TRUE(place);
  EXPECT_EQ(*place, (gui::rect{placed->left * scale, placed->top * scale, placed->right * scale,
                               placed->bottom * scale}));

  // The picture shows in every quarter of the window: outside the controls over it (the buttons) and the edges
  // of text, the screen is the picture, and stays so over 5 looks and a fifth of a second of the main loop's
  // events (the shape its painting gives the window takes a moment after). A look reads the whole window from the
  // X server: in a slow (sanitized) build each takes a good part of a second, so the bound is wide.
  std::vector<double> differ;
  std::shared_ptr<gui::image> picture;
  std::vector<uint32_t> wanted;
  int looks = 0;
  std::chrono::steady_clock::time_point since;
  const bool covered = run_until([&] {
    if (win.snapshot() != picture && (picture = win.snapshot())) wanted = at_grain(*picture, place->width(), place->height());
    differ = differing_quarters(wanted, *place);
    if (std::any_of(differ.begin(), differ.end(), [](double d) { return d > 0.05; })) {
      looks = 0;
      return false;
    }
    if (looks++ == 0) since = std::chrono::steady_clock::now();
    return looks >= 5 && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(200);
  }, 60000);
  std::ostringstream quarters;
  for (double d : differ) quarters << int(d * 100) << "% ";
  EXPECT_TRUE(covered) << "the screen differs from the picture in the quarters (top left, top right, bottom left, "
                          "bottom right): "
                       << quarters.str();

  // Closed as a player closes it, by a click on what its picture shows in its right half.
  EXPECT_TRUE(w->close_by_hand([&](int x, int y) {
    return std::make_pair(place->left + x * scale + scale / 2, place->top + y * scale + scale / 2);
  })) << "the click did not close it";
}

// What happens to the main window before the press on its frame.
enum class before {
  nothing,
  // Moved by hand, by its caption, off the screen's left and top edges to an odd pixel (off_x, off_y), or right of
  // and below its origin to one (odd_x, odd_y): a desktop that scales windows by 2 has it half a unit off its units.
  dragged_off_the_top_left,
  dragged_to_an_odd_place,
  // Moved by the window manager while minimized, and the window manager's note of the move lost on the way: the
  // program learns where the window stands only when it comes back on the screen.
  moved_unheard,
  // Made smaller by a drag from its grip: the page area moved with the window's corner.
  sized,
};

// A place on the main window's frame, in units from its left and top edge (a negative one counts from its right
// or bottom edge: -1 is the last column or row), and the sides of the window a drag from there moves. The hand
// presses at the unit's middle, or at its left pixel column. A game tab shows a window of another process over the
// page area, as the main program shows a game.
struct frame_place {
  const char* name;
  int x, y;
  bool left, top, right, bottom;
  bool left_column = false;
  before first = before::nothing;
  bool game_tab = false;
};

// The screen pixels of the window's top-left corner it is dragged to first.
constexpr int off_x = -91, off_y = -23, odd_x = 91, odd_y = 23;

// Moves the main window as a hand does, by its caption, until its top-left pixel lies at (x, y) on the screen;
// answers whether it got there.
bool dragged_by_its_caption_to(const std::string& title, int x, int y) {
  const int scale = desktop_scale();
  const auto at = gui_test::titled_window_place(title);
  if (!at) return false;
  // On the caption between the title and the buttons; far enough from the window's edges that the pointer stays
  // on the screen when the window goes off it.
  const int px = at->left + 400 * scale, py = at->top + 28 * scale, dx = x - at->left, dy = y - at->top;
  gui_test::move_pointer(px, py);
  gui_test::press_button(1);
  for (int step = 1; step <= 4; ++step) gui_test::move_pointer(px + dx * step / 4, py + dy * step / 4);
  // The window manager follows the hand's next move once it took the drag over.
  auto wiggled = std::chrono::steady_clock::now();
  const bool there = run_until([&] {
    const auto now = gui_test::titled_window_place(title);
    if (now && now->left == x && now->top == y) return true;
    if (std::chrono::steady_clock::now() - wiggled < std::chrono::milliseconds(100)) return false;
    wiggled = std::chrono::steady_clock::now();
    gui_test::move_pointer(px + dx - 1, py + dy);
    gui_test::move_pointer(px + dx, py + dy);
    return false;
  });
  gui_test::release_button(1);
  return there;
}

// A tab of the main window's strip that shows, as a game tab does, a window of another process (the helper's plug)
// in the page area through a socket, and keeps it there when the window is sized.
struct game_tab : wui_skin::tab_def {
  wui_skin::tab_list& strip;
  gui::socket_host socket;
  gui_test::helper_process game;

  explicit game_tab(main_window& w)
      : tab_def(L"QQ农场", L"", true),
        strip(*w.skin->find(129)->tabs),
        socket(w.window(), strip.client_content_rect()),
        game({gui_test::helper_path(), "--plug=" + std::to_string(socket.id())}) {
    strip.add(this);
  }
  ~game_tab() override { strip.close(id()); }
  void open(gui::rect) override { shown(gui::rect{}); }
  void shown(gui::rect) override {
    socket.move(strip.client_content_rect());
    socket.show();
  }
  void hidden() override { socket.hide(); }
  void close() override { socket.hide(); }
  void resized(gui::rect) override { socket.move(strip.client_content_rect()); }

  // Whether the game's window covers the page area of the window that lies at `screen` (the X server's pixels).
  bool covers_the_page_area(const gui::rect& screen) const {
    const int scale = desktop_scale();
    const gui::rect area = strip.client_content_rect();
    return gui_test::titled_window_place("helper") ==
           gui::rect{screen.left + area.left * scale, screen.top + area.top * scale, screen.left + area.right * scale,
                     screen.top + area.bottom * scale};
  }
};

// Presses the left button on the unit (x, y) of the window (a negative one counts from the right or bottom edge),
// at its middle or across at its left pixel column, and drags by (dx, dy) units as a hand does; answers whether
// the window then has the place `want`.
::testing::AssertionResult sized_by_a_drag(main_window& w, int x, int y, bool left_column, int dx, int dy,
                                           const gui::rect& want) {
  gui::window& win = w.window();
  const int scale = desktop_scale();
  const gui::rect was = win.window_rect();
  const auto screen = gui_test::titled_window_place(w.title());
  if (!screen) return ::testing::AssertionFailure() << "the window is not on the screen";
  if (x < 0) x += was.width();
  if (y < 0) y += was.height();
  // Painted and shaped: the frame shows the theme's background, and the corner it rounds off what lies below.
  const gui::rect pixels{screen->left, screen->top, screen->left + was.width() * scale,
                         screen->top + was.height() * scale};
  if (!run_until([&] {
        return gui_test::screen_pixel(pixels.right - 1, pixels.bottom - 1 - 4 * scale) == gui::rgb(214, 227, 242) &&
               gui_test::screen_pixel(pixels.right - 1, pixels.bottom - 1) != wui_skin::color_key;
      }))
    return ::testing::AssertionFailure() << "the frame was not painted";
  // At the middle of the unit (on a desktop that scales by 2, half a unit from its top left pixel), or across at its
  // left column.
  const int px = pixels.left + x * scale + (left_column ? 0 : scale / 2), py = pixels.top + y * scale + scale / 2;
  gui_test::move_pointer(px, py);
  // The hand presses and moves on before the program has taken the press in, as when it is busy.
  gui_test::press_button(1);
  for (int step = 1; step <= 4; ++step) gui_test::move_pointer(px + dx * scale * step / 4, py + dy * scale * step / 4);
  // The window manager takes the drag over when the request reaches it, after the hand moved: it follows the
  // hand's next move, so the hand wiggles at its last place now and then until the window is there.
  auto wiggled = std::chrono::steady_clock::now();
  const bool sized = run_until([&] {
    if (win.window_rect() == want) return true;
    if (std::chrono::steady_clock::now() - wiggled < std::chrono::milliseconds(100)) return false;
    wiggled = std::chrono::steady_clock::now();
    gui_test::move_pointer(px + dx * scale - 1, py + dy * scale);
    gui_test::move_pointer(px + dx * scale, py + dy * scale);
    return false;
  });
  gui_test::release_button(1);
  if (sized) return ::testing::AssertionSuccess();
  const gui::rect now = win.window_rect();
  return ::testing::AssertionFailure() << "after a drag from " << x << "," << y << " the window was at " << was.left
                                       << "," << was.top << " " << was.width() << "x" << was.height() << ", is at "
                                       << now.left << "," << now.top << " " << now.width() << "x" << now.height()
                                       << ", wanted " << want.left << "," << want.top << " " << want.width() << "x"
                                       << want.height();
}

class PaintedFrame : public ::testing::TestWithParam<frame_place> {
 protected:
  void SetUp() override { ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop"; }
};

// A drag from any place of the frame sizes the window by the drag, at the desktop's scale as at 1: the sides the
// place holds follow the hand, the others stay.
TEST_P(PaintedFrame, ADragFromItSizesTheWindowByTheDrag) {
  const frame_place& at = GetParam();
  main_window w;
  ASSERT_TRUE(w.dlg && w.dlg->host());
  gui::window& win = w.window();
  const int scale = desktop_scale();
  // Where the window manager has settled it: a place read while it still moves the window would put the press on
  // the caption.
  gui::rect was;
  const auto settled = [&] { return gui_test::settled_place([&] { return gui_test::placed_on_screen(win); }, &was); };
  ASSERT_TRUE(settled());
  std::unique_ptr<game_tab> game;
  const auto game_shown = [&] {
    return run_until([&] {
      const auto screen = gui_test::titled_window_place(w.title());
      return screen && game->covers_the_page_area(*screen);
    });
  };
  if (at.game_tab) {
    game = std::make_unique<game_tab>(w);
    ASSERT_TRUE(game->game.saw("ready"));
    ASSERT_TRUE(game_shown()) << "the game's window does not cover the page area";
  }
  std::unique_ptr<gui_test::place_notes_lost> unheard;
  switch (at.first) {
    case before::nothing: break;
    case before::dragged_off_the_top_left:
    case before::dragged_to_an_odd_place: {
      const bool off = at.first == before::dragged_off_the_top_left;
      ASSERT_TRUE(dragged_by_its_caption_to(w.title(), off ? off_x : odd_x, off ? off_y : odd_y));
      ASSERT_TRUE(settled());
      break;
    }
    case before::moved_unheard: {
      unheard = std::make_unique<gui_test::place_notes_lost>(win);
      const int x = (was.left - 20) * scale, y = (was.top - 12) * scale;
      gui_test::move_by_window_manager(win, x, y);
      ASSERT_TRUE(run_until([&] {
        const auto now = gui_test::titled_window_place(w.title());
        return now && now->left == x && now->top == y;
      })) << "the window manager did not move the window";
      win.minimize();
      ASSERT_TRUE(run_until([&] { return !gui_test::titled_window_place(w.title()); })) << "not minimized";
      win.restore();
      ASSERT_TRUE(settled());
      ASSERT_EQ(was.left * scale, x);
      break;
    }
    case before::sized: {
      const gui::rect smaller{was.left, was.top, was.right - 40, was.bottom - 12};
      ASSERT_TRUE(sized_by_a_drag(w, -5, -5, false, -40, -12, smaller));
      ASSERT_TRUE(settled());
      ASSERT_TRUE(!game || game_shown()) << "the game's window does not cover the page area once sized";
      break;
    }
  }
  // The window's place in units holds its top-left pixel, as the unit the pointer finds there does.
  const auto screen = gui_test::titled_window_place(w.title());
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->left >= was.left * scale && screen->left < (was.left + 1) * scale &&
              screen->top >= was.top * scale && screen->top < (was.top + 1) * scale)
      << "at " << screen->left << "," << screen->top << " on the screen, in units " << was.left << "," << was.top;
  // Outwards, by units, inside the screen's work area.
  const int dx = 40 * (int(at.right) - int(at.left)), dy = 12 * (int(at.bottom) - int(at.top));
  const gui::rect want{was.left + (at.left ? dx : 0), was.top + (at.top ? dy : 0), was.right + (at.right ? dx : 0),
                       was.bottom + (at.bottom ? dy : 0)};
  EXPECT_TRUE(sized_by_a_drag(w, at.x, at.y, at.left_column, dx, dy, want));
}

// The outermost unit of each side, the outermost one the window shows of each corner (the default theme rounds
// the corners off in its colour key), and the grip.
const frame_place frame_places[] = {
    {"top", 500, 0, false, true, false, false},          {"bottom", 500, -1, false, false, false, true},
    {"left", 0, 300, true, false, false, false},          {"right", -1, 300, false, false, true, false},
    {"top_left", 1, 1, true, true, false, false},         {"top_right", -2, 1, false, true, true, false},
    {"bottom_left", 1, -2, true, false, false, true},     {"bottom_right", -2, -2, false, false, true, true},
    {"grip", -5, -5, false, false, true, true},
    // The grip's lowest units, where the bottom border runs beside it.
    {"grip_lowest_left", -10, -1, false, false, true, true},
    {"grip_lowest_right", -4, -3, false, false, true, true},
    // Off the screen's left and top at an odd pixel, the grip's lowest left unit at its left column: at scale 2 the
    // window's units lie half a unit off the screen's, and the screen's unit under that pixel, counted from the
    // window's place rounded either way, is a unit off the window's own across or down.
    {"grip_off_the_top_left", -10, -1, false, false, true, true, true, before::dragged_off_the_top_left},
    // At an odd pixel right of and below the screen's origin, the outermost unit of the right and bottom side at its
    // middle across: at scale 2 the screen's unit there, or the window's place rounded to the nearest unit, is a
    // unit past the window's own.
    {"right_at_an_odd_place", -1, 300, false, false, true, false, false, before::dragged_to_an_odd_place},
    {"bottom_at_an_odd_place", 500, -1, false, false, false, true, false, before::dragged_to_an_odd_place},
    // Moved where the program did not hear of it: the grip is where the window shows once it is back.
    {"grip_after_an_unheard_move", -5, -5, false, false, true, true, false, before::moved_unheard},
    // A game's window over the page area, which reaches into the grip's top-left units: the grip's top-left unit and
    // the page area's last one, there and once the grip has sized the window.
    {"grip_top_left_on_a_game_tab", -10, -10, false, false, true, true, false, before::nothing, true},
    {"grip_under_the_page_corner_on_a_game_tab", -8, -9, false, false, true, true, false, before::nothing, true},
    {"grip_top_left_on_a_game_tab_once_sized", -10, -10, false, false, true, true, false, before::sized, true},
};
std::string frame_place_name(const ::testing::TestParamInfo<frame_place>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Plain, PaintedFrame, ::testing::ValuesIn(frame_places), frame_place_name);
INSTANTIATE_TEST_SUITE_P(Dense, PaintedFrame, ::testing::ValuesIn(frame_places), frame_place_name);

const kind kinds[] = {
    {"main_window", [] { return std::unique_ptr<painted>(new main_window()); }},
    {"floating_clock", [] { return std::unique_ptr<painted>(new floating_clock()); }},
};
std::string kind_name(const ::testing::TestParamInfo<kind>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Plain, PaintedWindow, ::testing::ValuesIn(kinds), kind_name);
INSTANTIATE_TEST_SUITE_P(Dense, PaintedWindow, ::testing::ValuesIn(kinds), kind_name);

}  // namespace
