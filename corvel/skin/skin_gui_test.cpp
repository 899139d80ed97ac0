// The default theme on screen under Xvfb: a main window with three tabs, its pixels, real clicks on its
// tabs and buttons, a drag by its caption, a double click on it, and the tray icon in the project's test tray.
#include "corvel/skin/main_dialog.h"
#include "corvel/skin/skin_manager.h"
#include "corvel/skin/window_chain.h"
#include "corvel/skin/wui_tray.h"

#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace gui = platform::gui;
using gui_test::run_until;
using gui_test::screen_pixel;
using wui_skin::rect;

namespace {

std::string skins_folder() {
  const char* src = std::getenv("WENDRA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/data/res/skins/";
}

uint32_t picture_pixel(const std::string& file, int x, int y) {
  return gui::image::load(skins_folder() + file)->pixel(x, y) & 0xFFFFFF;
}

struct recorded_tab : wui_skin::tab_def {
  recorded_tab(std::vector<std::string>* log, const std::string& name)
      : tab_def(gui::to_wide(name + "号账号"), gui::to_wide(skins_folder() + "common/wendra.png"), true),
        log(log), name(name) {}
  void open(rect) override { log->push_back(name + " open"); }
  void close() override { log->push_back(name + " close"); }
  void shown(rect) override { log->push_back(name + " shown"); }
  void hidden() override {}
  void resized(rect) override {}
  std::vector<std::string>* log;
  std::string name;
};

class SkinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs a display";
    skin->load(gui::to_wide(skins_folder()), L"default");
    d = skin->find(129);
    ASSERT_NE(d, nullptr) << "the default theme dresses dialog 129";

    gui::window_style style;
    style.title = L"skin test";
    style.place = rect{0, 0, 1020, 740};
    style.decorated = false;
    win = gui::window::create(style);
    ASSERT_NE(win, nullptr);
    wui_skin::set_window_proc(*win, [this](const platform::message& m, int64_t&) {
      if (m.id == gui::wm::lbuttondown) ++presses;
      if (m.id == gui::wm::lbuttondblclk) ++double_clicks;
      if (m.id == gui::wm::lbuttonup) ++releases;
      if (m.id == tray_router::callback_message) tray_calls.push_back(m.lparam);
      return false;
    });
    d->attach(*win);
    strip = d->attach_tab_list(*win);
    ASSERT_NE(strip, nullptr);
    win->show();
    for (const char* n : {"一", "二", "三"}) {
      tabs.push_back(std::make_unique<recorded_tab>(&log, n));
      strip->select(strip->add(tabs.back().get()));
    }
    host = win.get();
    place = host->window_rect();
    // Painted and on screen: the content area shows white.
    ASSERT_TRUE(run_until([&] { return host->snapshot() && screen_pixel(place.left + 500, place.top + 400) == 0xFFFFFF; }));
  }
  void TearDown() override {
    if (win) wui_skin::restore_window(*win);
    win.reset();
    skin->clear();
  }
  // A point of a tab-strip rectangle on the screen.
  std::pair<int, int> on_screen(const rect& r) const {
    return {place.left + (r.left + r.right) / 2, place.top + (r.top + r.bottom) / 2};
  }

  wui_skin::skin_manager* skin = wui_skin::skin_manager::ins();
  wui_skin::main_dialog* d = nullptr;
  std::unique_ptr<gui::window> win;
  wui_skin::tab_list_def* strip = nullptr;
  gui::window* host = nullptr;
  rect place;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<recorded_tab>> tabs;
  int presses = 0;  // left presses that reached the window's own handler
  int double_clicks = 0;  // left double clicks that did
  int releases = 0;  // left releases that did (a window manager's move takes the release)
  std::vector<int64_t> tray_calls;  // the tray icon's mouse messages that reached it
};

TEST_F(SkinWindowTest, DefaultThemeShowsItsColoursWhereItPutsThem) {
  // Centred at the designed size in the screen's work area, and shown there by the window manager.
  const rect area = gui::screen_work_area();
  const int left = area.left + (area.width() - 1020) / 2, top = area.top + (area.height() - 740) / 2;
  EXPECT_EQ(place, (rect{left, top, left + 1020, top + 740}));
  EXPECT_EQ(gui_test::placed_on_screen(*host), place);
  // The background panel frames the content area; the caption is its picture; the content is white.
  EXPECT_EQ(screen_pixel(place.left + 2, place.top + 300), gui::rgb(214, 227, 242));
  EXPECT_EQ(screen_pixel(place.left + 500, place.top + 16), picture_pixel("default/caption_m.png", 0, 16));
  // The selected (third) tab shows the selected picture, the others the plain one.
  auto* tab_strip = d->tabs.get();
  const rect third = tab_strip->items()[2]->tab, first = tab_strip->items()[0]->tab;
  EXPECT_EQ(screen_pixel(place.left + third.left + 60, place.top + third.top + 1),
            picture_pixel("default/tab_sel_m.png", 0, 1));
  EXPECT_EQ(screen_pixel(place.left + first.left + 60, place.top + first.top + 1),
            picture_pixel("default/tab_m.png", 0, 1));
  // The corners painted in the colour key are cut out of the window (the shape follows the painting).
  EXPECT_TRUE(run_until([&] {
    return screen_pixel(place.left, place.top) != gui::rgb(255, 0, 255) &&
           screen_pixel(place.right - 1, place.bottom - 1) != gui::rgb(255, 0, 255);
  }));
  EXPECT_EQ(screen_pixel(place.left + 1, place.bottom - 1), screen_pixel(place.left - 1, place.bottom - 1));
}

TEST_F(SkinWindowTest, ClicksSelectAndCloseTabs) {
  auto* tab_strip = d->tabs.get();
  log.clear();
  auto [x, y] = on_screen(tab_strip->items()[0]->tab);
  gui_test::click(x - 30, y);
  ASSERT_TRUE(run_until([&] { return strip->current_id() == 0; }));
  EXPECT_EQ(log, (std::vector<std::string>{"一 shown"}));

  auto [cx, cy] = on_screen(tab_strip->items()[1]->close);
  gui_test::click(cx, cy);
  ASSERT_TRUE(run_until([&] { return tab_strip->items().size() == 2; }));
  EXPECT_EQ(log.back(), "二 close");

  auto [mx, my] = on_screen(tab_strip->items()[1]->tab);
  gui_test::click(mx, my, 2);  // the middle button closes a tab anywhere on it
  ASSERT_TRUE(run_until([&] { return tab_strip->items().size() == 1; }));
  EXPECT_EQ(log.back(), "三 close");
}

TEST_F(SkinWindowTest, CaptionDragMovesTheBorderlessWindow) {
  const int x = place.left + 400, y = place.top + 12;
  gui_test::move_pointer(x, y);
  ASSERT_TRUE(run_until([&] { return host->window_rect().left == place.left; }));
  gui_test::press_button(1);
  // The press reaches the window before the hand moves; the move starts the drag.
  ASSERT_TRUE(run_until([&] { return presses == 1; }));
  for (int step = 1; step <= 5; ++step) gui_test::move_pointer(x + step * 12, y + step * 8);
  // A window manager takes the drag over when its request arrives, which may be after the hand moved: it
  // follows the hand's next move, so the hand wiggles at its last place until the window is there. Now and
  // then, as a hand does: pointer events at every turn of the loop would keep the window from ever handling
  // the moves that start the drag.
  auto wiggled = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_until([&] {
    rect now = host->window_rect();
    if (now.left == place.left + 60 && now.top == place.top + 40) return true;
    if (std::chrono::steady_clock::now() - wiggled < std::chrono::milliseconds(100)) return false;
    wiggled = std::chrono::steady_clock::now();
    gui_test::move_pointer(x + 59, y + 40);
    gui_test::move_pointer(x + 60, y + 40);
    return false;
  })) << host->window_rect().left << "," << host->window_rect().top;
  gui_test::release_button(1);
  // The sizing borders are found at the new place.
  EXPECT_TRUE(run_until([&] { return d->window_rect().left == place.left + 60; }));
  EXPECT_EQ(win->deliver(gui::wm::nchittest, 0, gui::point_lparam(place.left + 60 + 1, place.top + 40 + 300)),
            gui::ht::left);
}

// A press that moves the hand less than the drag threshold and is released is a click: the window stays where it
// was (were a move of the window manager's started, it would take the release).
TEST_F(SkinWindowTest, APressThatMovesLessThanTheDragThresholdLeavesTheWindowWhereItWas) {
  const int x = place.left + 400, y = place.top + 12;
  gui_test::move_pointer(x, y);
  ASSERT_TRUE(run_until([&] { return host->window_rect().left == place.left; }));
  gui_test::press_button(1);
  ASSERT_TRUE(run_until([&] { return presses == 1; }));
  const int t = wui_skin::drag_threshold - 1;
  for (auto [dx, dy] : {std::pair{1, 1}, {t, 0}, {0, -t}, {-2, 2}, {0, 0}}) {
    ASSERT_LT(dx * dx + dy * dy, wui_skin::drag_threshold * wui_skin::drag_threshold);
    gui_test::move_pointer(x + dx, y + dy);
  }
  gui_test::release_button(1);
  ASSERT_TRUE(run_until([&] { return releases == 1; })) << "the release did not reach the window";
  EXPECT_EQ(gui_test::placed_on_screen(*host), place);
  EXPECT_EQ(host->window_rect(), place);
  EXPECT_EQ(d->window_rect(), place);
}

// A double click on the caption maximises the window and a second one gives it back its earlier size and
// place, however it was maximised; a click starts no move of the window manager's that could undo either.
TEST_F(SkinWindowTest, DoubleClickOnTheCaptionRestoresTheMaximisedWindowsPlace) {
  // Each double click at a place of its own: at the place of the last one, so soon after it, the toolkit
  // takes it for the third and fourth click of one run.
  const struct {
    const char* how;
    bool by_double_click;
    int restore_x;  // where on the caption the restoring double click goes
  } cases[] = {{"maximised by a double click", true, 300}, {"maximised by the program (its 口 button)", false, 200}};
  // The two presses follow each other at once: a loop turn between them could outlast the double-click time
  // on a loaded machine. On a loaded test desktop a press now and then never reaches the window (no move of
  // ours is started, and no double click comes): the hand tries again, a while later, until the window has
  // seen one. What the window does with the double click it saw is what is tested.
  auto double_click = [this](int x, int y) {
    const int before = double_clicks;
    for (int tries = 0; tries < 3 && double_clicks == before; ++tries) {
      gui_test::click(x, y);
      gui_test::press_button(1);
      gui_test::release_button(1);
      run_until([&] { return double_clicks > before; }, 2000);
    }
    ASSERT_GT(double_clicks, before) << "the window never saw a double click at " << x << "," << y;
  };
  const rect area = gui::screen_work_area();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(gui_test::placed_on_screen(*host), place);
    if (c.by_double_click)
      double_click(place.left + 400, place.top + 12);
    else
      host->maximize();
    ASSERT_TRUE(run_until([&] { return host->maximized() && gui_test::placed_on_screen(*host, 200) == area; }))
        << "maximised to the work area";
    double_click(area.left + c.restore_x, area.top + 12);
    EXPECT_TRUE(run_until([&] { return !host->maximized() && gui_test::placed_on_screen(*host, 200) == place; }))
        << "presses seen " << presses << ", double clicks " << double_clicks << "; maximised: "
        << host->maximized() << ", on screen at " << host->window_rect().left << "," << host->window_rect().top
        << " " << host->window_rect().width() << "x" << host->window_rect().height();
    EXPECT_EQ(d->window_rect(), place) << "the skin lays out for the restored size";
  }
}

// The desktop's tray shows the icon; a right click on it reaches the owner's own handler unchanged; the
// owner going away takes the icon out of the tray first.
TEST_F(SkinWindowTest, TrayIconDocksInTheDesktopsTrayAndLeavesWithItsOwner) {
  auto tray = std::make_unique<wui_tray>(*win, L"Wendra之窗", wui_icons::main_icon, wui_icons::blink_icon,
                                         wui_icons::file(gui::to_wide(skins_folder()), 128),
                                         wui_icons::file(gui::to_wide(skins_folder()), 202));
  rect icon;
  ASSERT_TRUE(gui_test::settled_place([&] { return tray->screen_place(); }, &icon)) << "docked in the desktop's tray";
  EXPECT_TRUE(tray->embedded());
  gui_test::click((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2, 3);
  EXPECT_TRUE(run_until([&] { return tray_calls.size() >= 2; }));
  EXPECT_EQ(tray_calls, (std::vector<int64_t>{gui::wm::rbuttondown, gui::wm::rbuttonup}));
  win->deliver(gui::wm::destroy);
  EXPECT_FALSE(tray->embedded());
  EXPECT_EQ(tray->native_id(), 0u);
  EXPECT_FALSE(tray->screen_place());
}

// On the bare X server (a ctest entry of its own), with a tray of the test's own that it stops and starts.
class BareSkinWindowTest : public SkinWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui_test::bare_desktop()) << "run under scripts/gui-test-env --bare";
    SkinWindowTest::SetUp();
  }
};

TEST_F(BareSkinWindowTest, TrayIconDocksAgainAfterTheTrayRestartsAndLeavesWithItsOwner) {
  auto tray = std::make_unique<wui_tray>(*win, L"Wendra之窗", wui_icons::main_icon, wui_icons::blink_icon,
                                         wui_icons::file(gui::to_wide(skins_folder()), 128),
                                         wui_icons::file(gui::to_wide(skins_folder()), 202));
  gui_test::helper_process panel({"--tray"});
  ASSERT_TRUE(panel.saw("docked"));
  ASSERT_TRUE(run_until([&] { return tray->embedded(); }));
  const unsigned long first = tray->native_id();
  panel.terminate();
  ASSERT_TRUE(panel.wait_exit());
  ASSERT_TRUE(run_until([&] { return !tray->embedded() && tray->native_id() != first && tray->native_id() != 0; }));
  gui_test::helper_process restarted({"--tray"});
  EXPECT_TRUE(restarted.saw("docked"));
  EXPECT_TRUE(run_until([&] { return tray->embedded(); }));
  // The owner going away takes the icon out of the tray first.
  win->deliver(gui::wm::destroy);
  EXPECT_FALSE(tray->embedded());
  EXPECT_EQ(tray->native_id(), 0u);
  tray.reset();
  restarted.terminate();
  EXPECT_TRUE(restarted.wait_exit());
}

constexpr int id_field = 1001;

// A borderless dialog of that width with the push buttons the default theme dresses, as title-bar buttons that a
// click gives no focus, and below them a field that has the keys when the dialog shows, as the main window's page.
std::unique_ptr<gui::dialog> dialog_with_theme_buttons(int width) {
  gui::dialog_spec spec;
  spec.title = L"skin dialog test";
  spec.pixels = true;
  spec.decorated = false;
  spec.cx = width;
  spec.cy = 740;
  spec.controls.push_back({id_field, gui::control_kind::edit, L"", {100, 300, 200, 24}});
  for (int id : {1009, 1014, 1015, 1016, 1034, 1035}) {
    gui::control_spec c;
    c.id = id;
    c.kind = gui::control_kind::push_button;
    c.style = gui::ctl_owner_draw | gui::ctl_no_click_focus;  // the skin paints them
    c.place = {0, 0, 10, 10};
    spec.controls.push_back(c);
  }
  return std::make_unique<gui::dialog>(spec);
}

// The default theme's main dialog dressing such a dialog, made and not shown yet; the push buttons' commands are
// kept.
class SkinDialogTest : public ::testing::Test {
 protected:
  void dress(int width) {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs a display";
    skin->load(gui::to_wide(skins_folder()), L"default");
    d = skin->find(129);
    ASSERT_NE(d, nullptr);
    owned = dialog_with_theme_buttons(width);
    wui_skin::set_window_proc(*owned, [this](const platform::message& m, int64_t&) {
      if (m.id == gui::wm::command && gui::command_id(m.wparam) != id_field)
        commands.push_back(gui::command_id(m.wparam));
      return false;
    });
    ASSERT_TRUE(owned->create());
    d->attach(*owned);  // centres it at the designed 1020 pixels
    d->attach_buttons(*owned);
  }
  void TearDown() override {
    if (owned) wui_skin::restore_window(*owned);
    owned.reset();
    skin->clear();
  }

  wui_skin::skin_manager* skin = wui_skin::skin_manager::ins();
  wui_skin::main_dialog* d = nullptr;
  std::unique_ptr<gui::dialog> owned;
  std::vector<int> commands;
};

TEST_F(SkinDialogTest, ButtonsDressTheDialogsPushButtons) {
  ASSERT_NO_FATAL_FAILURE(dress(1020));
  gui::dialog& dlg = *owned;
  dlg.show();
  ASSERT_NE(dlg.host(), nullptr);
  const rect place = dlg.host()->window_rect();
  // Every button sits where the theme puts it, one frame wide, and shows its first frame.
  for (auto& b : d->buttons) EXPECT_EQ(dlg.place(b->id()), b->layout_rect()) << b->id();
  const rect close = dlg.place(1009);
  EXPECT_EQ(close, (rect{988, 5, 1014, 27}));
  EXPECT_TRUE(run_until([&] {
    return screen_pixel(place.left + close.left + 12, place.top + close.top + 10) ==
           picture_pixel("default/btn_close.png", 12, 10);
  }));
  // Under the pointer the button shows its hover frame (the second of the strip).
  gui_test::move_pointer(place.left + close.left + 13, place.top + close.top + 11);
  EXPECT_TRUE(run_until([&] {
    return screen_pixel(place.left + close.left + 3, place.top + close.top + 11) ==
           picture_pixel("default/btn_close.png", 26 + 3, 11);
  }));
  // A click on a dressed button reaches the dialog as its command.
  const rect min = dlg.place(1014);
  gui_test::click(place.left + (min.left + min.right) / 2, place.top + (min.top + min.bottom) / 2);
  ASSERT_TRUE(run_until([&] { return !commands.empty(); }));
  EXPECT_EQ(commands[0], 1014);
}

// A click on a button presses it and leaves the keys in the field; Tab reaches the buttons, and the one with the
// keyboard focus shows it, away from the pointer: its hover look and a ring at its edge, which go with the focus.
TEST_F(SkinDialogTest, AButtonWithTheKeyboardFocusShowsItAndAClickLeavesTheFocusWhereItWas) {
  ASSERT_NO_FATAL_FAILURE(dress(1020));
  gui::dialog& dlg = *owned;
  dlg.show();
  ASSERT_TRUE(run_until([&] { return dlg.focused() == id_field && gui_test::has_input_focus(*dlg.host()); }));
  // The clicks go where the window manager shows the window, which need not be where the dialog asked yet.
  const std::optional<rect> placed = gui_test::placed_on_screen(*dlg.host());
  ASSERT_TRUE(placed) << "the dialog is not on the screen";
  const rect place = *placed;

  const rect max = dlg.place(1015);
  gui_test::click(place.left + (max.left + max.right) / 2, place.top + (max.top + max.bottom) / 2);
  ASSERT_TRUE(run_until([&] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<int>{1015});
  EXPECT_EQ(dlg.focused(), id_field) << "the click took the keys to the button";

  // Tab goes round to the close button, the pointer far from it.
  gui_test::move_pointer(place.left + 500, place.top + 500);
  for (int tabs = 0; tabs < 8 && dlg.focused() != 1009; ++tabs) {
    const int was = dlg.focused();
    gui_test::press_keys({"Tab"});
    run_until([&] { return dlg.focused() != was; }, 5000);
  }
  ASSERT_EQ(dlg.focused(), 1009);
  const rect close = dlg.place(1009), min = dlg.place(1014);
  const uint32_t hover = picture_pixel("default/btn_close.png", 26 + 3, 11);
  auto ring_at = [&](const rect& b) {
    return screen_pixel(place.left + b.left, place.top + b.top + 11) == wui_skin::focus_ring_rgb;
  };
  EXPECT_TRUE(run_until([&] {
    return ring_at(close) && screen_pixel(place.left + close.left + 3, place.top + close.top + 11) == hover;
  })) << "the focused close button shows no hover look and ring";
  EXPECT_FALSE(ring_at(min)) << "a button without the focus shows the ring";

  // The next Tab takes the focus, and the mark with it.
  gui_test::press_keys({"Tab"});
  ASSERT_TRUE(run_until([&] { return dlg.focused() != 1009; }));
  EXPECT_TRUE(run_until([&] {
    return !ring_at(close) && screen_pixel(place.left + close.left + 3, place.top + close.top + 11) != hover;
  })) << "the close button kept its focus mark";
  EXPECT_EQ(commands, std::vector<int>{1015});
}

// The main program makes its window wider than the theme's design and places it before it shows it: the
// buttons at the right lie at the right edge from the first paint.
TEST_F(SkinDialogTest, ButtonsLieAtTheRightEdgeOfAWindowPlacedWiderBeforeItShows) {
  ASSERT_NO_FATAL_FAILURE(dress(1120));
  gui::dialog& dlg = *owned;
  const rect area = gui::screen_work_area();
  const rect placed{area.left + 10, area.top + 10, area.left + 10 + 1120, area.top + 10 + 740};
  dlg.host()->move(placed);
  // Before the window is shown, so before anything is painted.
  const rect close = dlg.place(1009);
  EXPECT_EQ(close, (rect{1088, 5, 1114, 27})) << "the close button 6 pixels from the right edge";
  EXPECT_EQ(d->window_rect(), placed);
  dlg.show();
  ASSERT_EQ(gui_test::placed_on_screen(*dlg.host()), placed);
  EXPECT_TRUE(run_until([&] {
    return screen_pixel(placed.left + close.left + 12, placed.top + close.top + 10) ==
           picture_pixel("default/btn_close.png", 12, 10);
  }));
}

TEST(SkinOpacity, ThemeAlphaIsTheWindowsOpacity) {
  ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs a display";
  auto* skin = wui_skin::skin_manager::ins();
  // Only the low 8 bits count: 256 is 0, an invisible window.
  const struct {
    int alpha;
    long long property;
  } cases[] = {{128, 0x80808080ll}, {256, 0}, {0, 0}, {255, -1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(skin->parse(R"({"mainfrm":{"d":{"type":"dialog","id":129,"w":200,"h":100,"alpha":)" +
                            std::to_string(c.alpha) + "}}}"));
    gui::window_style style;
    style.title = L"opacity test";
    style.decorated = false;
    auto win = gui::window::create(style);
    skin->find(129)->attach(*win);
    win->show();
    EXPECT_TRUE(run_until([&] { return gui_test::window_opacity(win->native_id()) == c.property; }))
        << c.alpha << ": " << gui_test::window_opacity(win->native_id());
    // Sized to its design and centred in the screen's work area, where the window manager shows it.
    const rect area = gui::screen_work_area();
    const int left = area.left + (area.width() - 200) / 2, top = area.top + (area.height() - 100) / 2;
    EXPECT_EQ(win->window_rect(), (rect{left, top, left + 200, top + 100})) << c.alpha;
    EXPECT_EQ(gui_test::placed_on_screen(*win), (rect{left, top, left + 200, top + 100})) << c.alpha;
    wui_skin::restore_window(*win);
    win.reset();
    skin->clear();
  }
}

}  // namespace
