/*
 * Unit tests for the skin library: value conversion from theme JSON, theme loading through
 * skin_manager, component geometry, the tab strip, message routing of the main dialog and window
 * chain, and the tray router. Theme tests share the skin_manager singleton, so ThemeTest clears it
 * after each test. File tests write themes into a per-process temp folder. Component and tab tests
 * build a main_dialog directly with dialog_of and then set its window rect, which drives the reset
 * flags and layout arithmetic checked below.
 */
#include "corvel/skin/main_dialog.h"
#include "corvel/skin/skin_manager.h"
#include "corvel/skin/tab_list.h"
#include "corvel/skin/theme_value.h"
#include "corvel/skin/window_chain.h"
#include "corvel/skin/wui_tray.h"

#include "text/text_utls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace gui = platform::gui;
using wui_skin::rect;

namespace {

// Parses JSON for a test; a bad text fails the current test with the reader's message but does not
// abort it, and the returned value is then null.
Json::Value json(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string err;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text << ": " << err;
  return v;
}

// ---- value readers and colours ----

TEST(ThemeValue, IntReaderFollowsTheConversionTable) {
  // Each value is wrapped as {"v":...}. Reals truncate toward zero (-12.9 gives -12), booleans
  // give 1 or 0, and text is read by its leading number after spaces ("34px" gives 34). Numbers
  // outside int range give 0, while an overlong number written as text clamps to 2147483647.
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"null", 0},   {"12", 12},       {"12.9", 12},     {"-12.9", -12}, {"true", 1},
      {"false", 0},  {"\"34px\"", 34}, {"\" 7\"", 7},    {"\"x\"", 0},   {"[1]", 0},
      {"{}", 0},     {"4000000000", 0}, {"-3e9", 0},     {"1e12", 0},    {"\"99999999999\"", 2147483647},
  };
  for (const auto& c : cases) {
    Json::Value holder = json(std::string("{\"v\":") + c.value + "}");
    // Starting from -7 shows that theme_int writes the output even when the value is unusable, as
    // null and arrays give 0.
    int out = -7;
    wui_skin::theme_int(holder["v"], out);
    EXPECT_EQ(out, c.expected) << c.value;
    EXPECT_EQ(wui_skin::member_int(holder, "v"), c.expected) << c.value;
  }
}

TEST(ThemeValue, TextReadersFollowTheConversionTable) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"null", ""}, {"5", "5"}, {"5.7", "5"}, {"-2", "-2"}, {"true", "1"}, {"\"a.png\"", "a.png"}, {"[]", ""}, {"{}", ""},
  };
  for (const auto& c : cases) {
    Json::Value holder = json(std::string("{\"v\":") + c.value + "}");
    // Starting from "junk" shows that null, arrays and objects reset the output to empty rather
    // than leaving it untouched.
    std::string out = "junk";
    wui_skin::theme_string(holder["v"], out);
    EXPECT_EQ(out, c.expected) << c.value;
  }
  std::wstring wide;
  wui_skin::theme_wstring(json(R"({"v":"宋体"})")["v"], wide);
  EXPECT_EQ(wide, L"宋体");
  // Members of something that is not an object read as absent, without throwing.
  EXPECT_EQ(wui_skin::member_int(json(R"({"v":[1,2]})")["v"], "x"), 0);
  EXPECT_EQ(wui_skin::member_string(Json::Value(5), "x"), "");
}

// Missing parts read 0 and each part clamps to 0..255. Reading stops at the first part that is not
// a number, so "1;2;3" gives only red 1 and "a,1,2" gives all zero.
TEST(ThemeValue, ColoursReadThreeNumbersClampedToAByte) {
  const struct {
    const char* text;
    int r, g, b;
  } cases[] = {
      {"10,20,30", 10, 20, 30}, {"10,20", 10, 20, 0},       {"300,-5,7", 255, 0, 7}, {"", 0, 0, 0},
      {"a,1,2", 0, 0, 0},       {" 1, 2, 3", 1, 2, 3},      {"1;2;3", 1, 0, 0},      {"99999999999,1,1", 255, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wui_skin::color_red(c.text), c.r) << c.text;
    EXPECT_EQ(wui_skin::color_green(c.text), c.g) << c.text;
    EXPECT_EQ(wui_skin::color_blue(c.text), c.b) << c.text;
  }
  // 10, 20 and 30 are 0x0A, 0x14 and 0x1E; color_argb puts an opaque 0xFF byte above them.
  EXPECT_EQ(wui_skin::color_argb("10,20,30"), 0xFF0A141Eu);
  EXPECT_EQ(wui_skin::color_rgb("255,0,255"), 0xFF00FFu);
}

// ---- reading a theme ----

const char* const full_theme = R"({ "mainfrm": {
  "0_dialog": { "type": "dialog", "id": 129, "w": 800, "h": 600, "alpha": 255, "need_size": 1 },
  "b_fill":   { "type": "panel_clr", "x": 0, "y": 0, "w": 10, "h": 10, "color": "1,2,3" },
  "a_fill":   { "type": "panel_clr", "x": "12", "y": 12.9, "w": 5, "h": 5, "color": "4,5,6" },
  "c_bar":    { "type": "panel3", "x": 10, "y": 0, "w": 500, "h": 30, "l_pic": "l.bmp", "m_pic": "m.png", "r_pic": "r.bmp" },
  "d_img":    { "type": "panel_img", "x": 1, "y": 2, "w": 3, "h": 4, "img": "bg.png" },
  "e_close":  { "type": "btn3", "id": 1009, "x": -50, "reset_x": 1, "y": 2, "w": 90, "h": 30, "state": 3, "btn_pic": 5 },
  "f_min":    { "type": "btn3", "id": 1014, "w": 40, "h": 20, "state": 0, "btn_pic": "min.png" },
  "g_title":  { "type": "text", "x": 8, "y": 20, "text": "Wendra之窗", "font": "Sans", "size": 9, "style": 1, "color": "255,255,255", "reset_w": 1 },
  "h_edit":   { "type": "edit", "id": 1100, "x": 5, "y": 6, "w": 70, "h": 20 },
  "i_static": { "type": "static", "id": 1101, "x": 999, "y": 40, "w": 100, "h": 20 },
  "j_tab":    { "type": "tab", "x": 1, "y": 1, "w": 1, "h": 1, "subtab": { "w": 1 } },
  "k_tab":    { "type": "tab", "x": 10, "y": 40, "w": 500, "h": 300, "reset_w": 1, "reset_h": 1,
                "subtab": { "w": 120, "h": 30, "split": 2, "max_count": 3, "font": "Sans", "size": 9,
                            "color": "0,0,0", "sel_color": "255,255,255", "close_w": 16, "close_h": 16,
                            "logo_w": 16, "logo_h": 16, "tab_l": "tl.png", "tab_sel_close": "sc.png" } },
  "l_unknown": { "type": "slider", "x": 1 },
  "m_untyped": { "x": 1 },
  "n_null": null,
  "o_number": 7,
  "p_bad_type": { "type": 5 },
  "q_dialog": { "type": "dialog", "id": 129, "w": 800, "h": 600, "alpha": 200, "need_size": 1 }
} })";

// Every test gets the same singleton, so TearDown clears it to keep one test's theme out of the
// next.
class ThemeTest : public ::testing::Test {
 protected:
  void TearDown() override { wui_skin::skin_manager::ins()->clear(); }
  wui_skin::skin_manager* skin = wui_skin::skin_manager::ins();
};

// full_theme lists members out of name order, repeats "dialog" and "tab", and includes members
// that are null, numbers, untyped, of unknown type or of non-text type. Those invalid members must
// be skipped without failing the parse.
TEST_F(ThemeTest, MembersAreReadInNameOrderByType) {
  ASSERT_TRUE(skin->parse(full_theme));
  wui_skin::main_dialog* d = skin->find(129);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(skin->find(130), nullptr);
  // The later "dialog" member overwrote the earlier one.
  EXPECT_EQ(d->design_w, 800);
  // alpha 200 comes from q_dialog, so the later member with the same id replaced all fields, not
  // just the differing ones.
  EXPECT_EQ(d->alpha, 200);
  EXPECT_EQ(d->need_size, 1);
  // Panels in name order: a_fill before b_fill although the file has them the other way round.
  ASSERT_EQ(d->panels.size(), 4u);
  auto* first = dynamic_cast<wui_skin::panel_clr*>(d->panels[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->color, "4,5,6");
  EXPECT_EQ(first->x(), 12);  // a number written as text
  EXPECT_EQ(first->y(), 12);  // a real truncated
  EXPECT_NE(dynamic_cast<wui_skin::panel_clr*>(d->panels[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<wui_skin::panel_3pic*>(d->panels[2].get()), nullptr);
  // d_img comes after c_bar, so the panel order also holds across different panel types.
  EXPECT_NE(dynamic_cast<wui_skin::panel_img*>(d->panels[3].get()), nullptr);
  ASSERT_EQ(d->buttons.size(), 2u);
  EXPECT_EQ(d->buttons[0]->id(), 1009);
  EXPECT_EQ(d->buttons[0]->picture, "5");  // a picture name written as a number; folder "" here
  EXPECT_EQ(d->buttons[1]->frames(), 1);   // "state" 0 counts as 1
  ASSERT_EQ(d->texts.size(), 1u);
  EXPECT_EQ(d->texts[0]->content, "Wendra之窗");
  EXPECT_EQ(d->texts[0]->reset_w, 0);  // a text reads only reset_x and reset_y
  ASSERT_EQ(d->edits.size(), 1u);
  ASSERT_EQ(d->statics.size(), 1u);
  // The later "tab" replaced the earlier one.
  ASSERT_NE(d->tabs, nullptr);
  EXPECT_EQ(d->tabs->tab_w, 120);
  EXPECT_EQ(d->tabs->max_count, 3);
  EXPECT_EQ(d->tabs->sel_color, L"255,255,255");
  // tab_l is read into the first picture slot as given, since this parse runs with an empty
  // folder.
  EXPECT_EQ(d->tabs->picture_paths[0], L"tl.png");
  EXPECT_EQ(d->tabs->picture_paths[1], L"");  // joined to the folder, "" here
}

TEST_F(ThemeTest, TabWithoutAnObjectSubtabKeepsDefaults) {
  // subtab is tried as absent, null, a number and an array. Each time the tab strip must still
  // exist with "w" read from the tab itself and max_count left at 0. The clear at the end of each
  // round keeps find(1) on this round's dialog.
  for (const char* sub : {"", R"(, "subtab": null)", R"(, "subtab": 3)", R"(, "subtab": [1])"}) {
    ASSERT_TRUE(skin->parse(std::string(R"({"mainfrm":{"d":{"type":"dialog","id":1},"t":{"type":"tab","w":9)") + sub +
                            "}}}"));
    wui_skin::main_dialog* d = skin->find(1);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->tabs, nullptr) << sub;
    EXPECT_EQ(d->tabs->w(), 9);
    EXPECT_EQ(d->tabs->max_count, 0) << sub;
    EXPECT_EQ(d->tabs->add(nullptr), -1) << "max_count 0 takes no tab";
    skin->clear();
  }
}

TEST_F(ThemeTest, TextsThatAreNoThemeLoadNothing) {
  for (const std::string& text : std::vector<std::string>{"", "not json", "[1,2]", R"({"other":{}})", R"({"mainfrm":3})", R"({"mainfrm":null})",
                           "{\"mainfrm\":" + std::string(100000, '[')}) {
    EXPECT_FALSE(skin->parse(text)) << text;
    EXPECT_EQ(skin->find(0), nullptr);
  }
}

class ThemeFileTest : public ThemeTest {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes out of each other's folders. "sub" is used by
    // the name test, and folder gets a final "/" as load expects.
    dir = std::filesystem::temp_directory_path() / ("skin_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    folder = dir.wstring() + L"/";
  }
  void TearDown() override {
    ThemeTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before load
  // reads it.
  void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string theme(int id) {
    return R"({"mainfrm":{"d":{"type":"dialog","id":)" + std::to_string(id) +
           R"(},"p":{"type":"panel_img","img":"pics/bg.png"}}})";
  }
  std::filesystem::path dir;
  std::wstring folder;
};

TEST_F(ThemeFileTest, ScrambledFormIsPreferredAndPicturesJoinTheFolder) {
  write(dir / "blue.conf", theme(1));
  skin->load(folder, L"blue");
  ASSERT_NE(skin->find(1), nullptr);
  EXPECT_FALSE(skin->scrambled());
  auto* img = dynamic_cast<wui_skin::panel_img*>(skin->find(1)->panels[0].get());
  EXPECT_EQ(img->picture, dir.string() + "/pics/bg.png");

  write(dir / "blue.db", db_encode(theme(2)));
  skin->load(dir.wstring(), L"blue");  // a folder without the final separator works the same
  EXPECT_TRUE(skin->scrambled());
  EXPECT_EQ(skin->find(1), nullptr);
  EXPECT_NE(skin->find(2), nullptr);

  write(dir / "blue.db", "not scrambled at all");
  skin->load(folder, L"blue");
  EXPECT_EQ(skin->find(2), nullptr);
}

// Attaching dialog 1 to a window makes the pink load a no-op; after detach the same load replaces
// it.
TEST_F(ThemeFileTest, ThemeInUseIsNotReplaced) {
  write(dir / "blue.conf", theme(1));
  write(dir / "pink.conf", theme(2));
  skin->load(folder, L"blue");
  gui::dialog dlg{gui::dialog_spec{}};
  skin->find(1)->attach(dlg);
  skin->load(folder, L"pink");
  EXPECT_NE(skin->find(1), nullptr);
  EXPECT_EQ(skin->find(2), nullptr);
  skin->find(1)->detach();
  skin->load(folder, L"pink");
  EXPECT_NE(skin->find(2), nullptr);
}

TEST_F(ThemeFileTest, ThemeNameMayNotLeaveTheSkinsFolder) {
  write(dir / "sub" / "x.conf", theme(3));
  write(dir.parent_path() / "skin_outside.conf", theme(4));
  // Names with separators of either kind, "..", empty and "." are rejected, so neither the theme
  // in "sub" nor the one in the parent folder gets loaded.
  for (const wchar_t* name : {L"sub/x", L"../skin_outside", L"..", L"sub\\x", L"", L"."}) {
    EXPECT_FALSE(wui_skin::valid_theme_name(name));
    skin->load(folder, name);
    EXPECT_EQ(skin->find(3), nullptr);
    EXPECT_EQ(skin->find(4), nullptr);
  }
  // The parent-folder file lies outside dir, so TearDown's remove_all would not delete it.
  std::filesystem::remove(dir.parent_path() / "skin_outside.conf");
  EXPECT_TRUE(wui_skin::valid_theme_name(L"default"));
  skin->load(folder, L"missing");
  EXPECT_EQ(skin->find(0), nullptr);
}

// ---- components ----

// A dialog skin loaded from a "mainfrm" text, its window rectangle set to a size.
std::unique_ptr<wui_skin::main_dialog> dialog_of(const std::string& mainfrm, int width = 800, int height = 600) {
  auto d = std::make_unique<wui_skin::main_dialog>();
  // Theme values are read with folder "/skins/"; the rect set afterwards makes the default 800x600
  // equal the designed size, so reset flags add nothing unless a size is passed.
  d->load(json(mainfrm), "/skins/");
  d->set_window_rect(rect{0, 0, width, height});
  return d;
}

// "state" is the frame count; the picture width is split into that many frames. Two frames show 0
// for normal and hover and 1 when pressed; three frames show 0, 1, 2. Counts of 1, 5, 0 and -2
// always show frame 0. For state 3 pressed: frame width 40, source {80,0,120,30}, layout
// {4,5,44,35}.
TEST(Components, ButtonFramesFollowTheMouseState) {
  using S = wui_skin::stat_btn;
  const struct {
    int state_value;
    S::mouse_state state;
    int frame;
  } cases[] = {
      {2, S::normal, 0},  {2, S::hover, 0},  {2, S::pressed, 1}, {3, S::normal, 0}, {3, S::hover, 1},
      {3, S::pressed, 2}, {4, S::hover, 1},  {4, S::pressed, 2}, {1, S::pressed, 0}, {5, S::pressed, 0},
      {0, S::pressed, 0}, {-2, S::hover, 0},
  };
  for (const auto& c : cases) {
    auto d = dialog_of(R"({"b":{"type":"btn3","id":7,"x":4,"y":5,"w":120,"h":30,"state":)" +
                       std::to_string(c.state_value) + "}}");
    S& b = *d->buttons[0];
    b.set_state(c.state);
    const int fw = 120 / b.frames();
    EXPECT_EQ(b.frame_index(), c.frame) << c.state_value << "/" << c.state;
    EXPECT_EQ(b.source_rect(), (rect{fw * c.frame, 0, fw * c.frame + fw, 30})) << c.state_value;
    EXPECT_EQ(b.layout_rect(), (rect{4, 5, 4 + fw, 35}));
  }
  gui::control_paint_state s;
  // state_of ranks pressed above hover; a default paint state is normal.
  EXPECT_EQ(S::state_of(s), S::normal);
  s.hover = true;
  EXPECT_EQ(S::state_of(s), S::hover);
  s.pressed = true;
  EXPECT_EQ(S::state_of(s), S::pressed);
  // The keyboard focus looks as the pointer does; a press shows over it.
  gui::control_paint_state focused;
  focused.focused = true;
  EXPECT_EQ(S::state_of(focused), S::hover);
  focused.pressed = true;
  EXPECT_EQ(S::state_of(focused), S::pressed);
}

TEST(Components, ResetFlagsFollowTheDialogsGrowth) {
  // Designed at 800x600 but shown at 1000x700, so width grows by 200 and height by 100. p moves:
  // -50+200=150 and -40+100=60. q resizes: -100+200=100 and -200+100=-100. r has no flags and
  // keeps its values.
  auto d = dialog_of(R"({"d":{"type":"dialog","w":800,"h":600},
      "p":{"type":"panel_clr","x":-50,"y":-40,"w":30,"h":20,"reset_x":1,"reset_y":1},
      "q":{"type":"panel_clr","x":10,"y":20,"w":-100,"h":-200,"reset_w":1,"reset_h":1},
      "r":{"type":"panel_clr","x":10,"y":20,"w":30,"h":40}})",
                     1000, 700);
  const struct {
    int x, y, w, h;
  } expected[] = {{150, 60, 30, 20}, {10, 20, 100, -100}, {10, 20, 30, 40}};
  for (size_t i = 0; i < 3; ++i) {
    auto& p = *d->panels[i];
    EXPECT_EQ(p.x(), expected[i].x) << i;
    EXPECT_EQ(p.y(), expected[i].y) << i;
    EXPECT_EQ(p.w(), expected[i].w) << i;
    EXPECT_EQ(p.h(), expected[i].h) << i;
  }
  // At the designed size every component sits at its theme values.
  d->set_window_rect(rect{300, 200, 1100, 800});
  EXPECT_EQ(d->panels[0]->x(), -50);
}

TEST(Components, PanelGeometryAndStaticCentring) {
  auto d = dialog_of(R"({"d":{"type":"dialog","w":800,"h":600},
      "p":{"type":"panel3","x":10,"y":3,"w":500,"h":30},
      "s":{"type":"static","x":999,"y":40,"w":101,"h":20},
      "e":{"type":"edit","x":5,"y":6,"w":70,"h":20}})");
  auto* bar = dynamic_cast<wui_skin::panel_3pic*>(d->panels[0].get());
  // layout(4, 6) gives a left piece 4 wide and a right piece 6 wide. The middle piece fills the
  // gap between them up to the right edge at "w" 500.
  auto parts = bar->layout(4, 6);
  EXPECT_EQ(parts.left, (rect{10, 3, 14, 33}));
  EXPECT_EQ(parts.middle, (rect{14, 3, 494, 33}));  // "w" is the right edge
  EXPECT_EQ(parts.right, (rect{494, 3, 500, 33}));
  EXPECT_EQ(d->statics[0]->layout_rect(), (rect{350, 40, 451, 60}));  // 400 - 50, whatever "x" says
  d->set_window_rect(rect{0, 0, 1001, 600});
  // The static's left is half the window width minus half its own width, truncated: at 1001 wide,
  // 500-50=450.
  EXPECT_EQ(d->statics[0]->layout_rect().left, 450);
  EXPECT_EQ(d->edits[0]->layout_rect(), (rect{5, 6, 75, 26}));
}

TEST(Components, DialogIsCentredAtItsDesignedSize) {
  auto d = dialog_of(R"({"d":{"type":"dialog","w":801,"h":601}})");
  // (1280-801)/2 truncates 239.5 to 239 and (800-601)/2 gives 99; right and bottom add the
  // designed 801x601.
  EXPECT_EQ(d->centered(1280, 800), (rect{239, 99, 1040, 700}));
  EXPECT_EQ(d->centered(800, 600), (rect{-1, -1, 800, 600}));  // an odd negative difference rounds down
}

// ---- tab strip ----

struct recorded_tab : wui_skin::tab_def {
  // Writes each callback as "<name> <event>" into a log shared by all tabs and keeps the last rect
  // given. closable false gives a tab whose close box ignores clicks.
  recorded_tab(std::vector<std::string>* log, const std::string& name, bool closable = true)
      : tab_def(L"tab", L"", closable), log(log), name(name) {}
  void open(rect r) override { add("open", r); }
  void close() override { log->push_back(name + " close"); }
  void shown(rect r) override { add("shown", r); }
  void hidden() override { log->push_back(name + " hidden"); }
  void resized(rect r) override { add("resized", r); }
  void add(const char* what, rect r) {
    log->push_back(name + " " + what);
    last = r;
  }
  std::vector<std::string>* log;
  std::string name;
  rect last;
};

// Counts redraw requests. An empty origin stands for a host whose tab content is placed in client
// coordinates.
struct fake_host : wui_skin::tab_host {
  void redraw() override { ++redraws; }
  std::optional<std::pair<int, int>> screen_origin() const override { return origin; }
  int redraws = 0;
  std::optional<std::pair<int, int>> origin;
};

class TabStripTest : public ::testing::Test {
 protected:
  // The default strip is 500 wide with 2 units between tabs, 120-wide tabs and room for at most 3
  // of them.
  void SetUp() override { make(500, 2, 120, 3); }
  // make replaces the dialog, so strip is re-read from the new one and the host is attached again
  // each time.
  void make(int w, int split, int tab_w, int max_count) {
    d = dialog_of(R"({"t":{"type":"tab","x":10,"y":20,"w":)" + std::to_string(w) + R"(,"h":300,"subtab":{"w":)" +
                  std::to_string(tab_w) + R"(,"h":30,"split":)" + std::to_string(split) + R"(,"max_count":)" +
                  std::to_string(max_count) + R"(,"close_w":16,"close_h":16,"logo_w":16,"logo_h":16}}})");
    strip = d->tabs.get();
    strip->attach(&host);
  }
  recorded_tab* tab(const std::string& name, bool closable = true) {
    tabs.push_back(std::make_unique<recorded_tab>(&log, name, closable));
    return tabs.back().get();
  }
  // Returns the log and empties it, so each step checks only the events it caused.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::unique_ptr<wui_skin::main_dialog> d;
  wui_skin::tab_list* strip = nullptr;
  fake_host host;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<recorded_tab>> tabs;
};

TEST_F(TabStripTest, AddGivesIdsUntilFullAndReusesOnlyTheHighest) {
  // The current id is -1 before any add.
  EXPECT_EQ(strip->current_id(), -1);
  EXPECT_EQ(strip->add(tab("a")), 0);
  EXPECT_EQ(strip->add(tab("b")), 1);
  EXPECT_EQ(strip->add(tab("c")), 2);
  EXPECT_EQ(strip->current_id(), 2);
  recorded_tab* full = tab("d");
  EXPECT_EQ(strip->add(full), -1);
  EXPECT_EQ(full->id(), -1);
  EXPECT_EQ(take(), (std::vector<std::string>{"a open", "b open", "c open"}));  // the full strip opened nothing
  // The strip sits at y 20 with a 30-high tab row, so the content area begins at 20+30=50.
  EXPECT_EQ(tabs[0]->last, (rect{11, 50, 507, 316}));  // the content area below the row

  strip->close(2);
  // The next id is one past the highest id still open. After closing 2, ids 0 and 1 remain, so "e"
  // gets 2. After closing 1, ids 0 and 2 remain, so "f" gets 3.
  EXPECT_EQ(strip->add(tab("e")), 2);
  strip->close(1);
  EXPECT_EQ(strip->add(tab("f")), 3);
  strip->close(42);  // unknown ids do nothing
  strip->select(42);
  strip->deactivate(42);
}

TEST_F(TabStripTest, TabsNarrowWhenTheyDoNotFit) {
  const struct {
    int count, width;
  } cases[] = {{1, 120}, {4, 120}, {5, 98}, {6, 81}};
  for (const auto& c : cases) {
    make(500, 2, 120, 10);
    for (int i = 0; i < c.count; ++i) strip->add(tab("t"));
    EXPECT_EQ(strip->tab_width(), c.width) << c.count;
    const auto& last = *strip->items().back();
    EXPECT_EQ(last.tab.left, 10 + (c.count - 1) * (c.width + 2)) << c.count;
    EXPECT_EQ(last.tab.width(), c.width);
  }
}

TEST_F(TabStripTest, CloseBoxAndIconSitInsideEachTab) {
  strip->add(tab("a"));
  strip->add(tab("b"));
  const auto& second = *strip->items()[1];
  // The second tab starts at 10+120+2=132. Its 16x16 close box sits 5 in from the right and top
  // (247=252-5, 25=20+5). The icon sits 5 from the left, centred vertically: 20+(30-16)/2=27.
  EXPECT_EQ(second.tab, (rect{132, 20, 252, 50}));
  EXPECT_EQ(second.close, (rect{231, 25, 247, 41}));
  EXPECT_EQ(second.icon, (rect{137, 27, 153, 43}));
}

TEST_F(TabStripTest, ClosingSelectsTheNeighbour) {
  for (const char* n : {"a", "b", "c"}) strip->add(tab(n));
  strip->select(2);
  take();
  // Closing the first tab selects the second.
  strip->close(0);
  // The order is fixed: the newly selected tab is shown, every other open tab is told hidden in id
  // order, and the closed tab hears close last.
  EXPECT_EQ(take(), (std::vector<std::string>{"b shown", "a hidden", "c hidden", "a close"}));
  EXPECT_EQ(strip->current_id(), 1);
  strip->add(tab("d"));  // id 3
  strip->select(3);
  take();
  // Closing another tab selects the one before it, even when the closed one was not selected.
  strip->close(2);
  EXPECT_EQ(take(), (std::vector<std::string>{"b shown", "c hidden", "d hidden", "c close"}));
  EXPECT_EQ(strip->current_id(), 1);
  // state 1 marks the selected item and 0 an unselected one.
  EXPECT_EQ(strip->items()[0]->state, 0);
  EXPECT_EQ(strip->items()[1]->state, 1);
  strip->close(1);
  strip->close(3);
  // The last tab closes without selecting anything; the current id stays.
  EXPECT_EQ(strip->current_id(), 3);
  EXPECT_TRUE(strip->items().empty());
}

TEST_F(TabStripTest, ClicksSelectAndCloseAndMiddleClicksClose) {
  strip->add(tab("a", false));
  strip->add(tab("b"));
  strip->add(tab("c"));
  strip->select(2);
  take();
  const int before = host.redraws;
  // The first tab spans x 10..130 and y 20..50, so (20,30) is on its body.
  strip->on_click(20, 30);  // on the first tab's body
  EXPECT_EQ(strip->current_id(), 0);
  EXPECT_GT(host.redraws, before);
  take();
  // The first tab's close box spans x 109..125.
  strip->on_click(115, 30);  // the close box of a tab that may not close: nothing, not even a selection
  EXPECT_TRUE(take().empty());
  // The close box of "b" spans x 231..247.
  strip->on_click(240, 30);  // the close box of "b"
  EXPECT_EQ(take(), (std::vector<std::string>{"a shown", "b hidden", "c hidden", "b close"}));
  strip->on_middle_click(20, 30);  // anywhere on a tab that may not close: nothing
  EXPECT_TRUE(take().empty());
  // "c" moved to x 132..252 after "b" closed; 45 is still inside the 20..50 row.
  strip->on_middle_click(135, 45);  // "c", now second
  EXPECT_EQ(take(), (std::vector<std::string>{"a shown", "c hidden", "c close"}));
  strip->on_click(600, 30);  // beside the tabs
  // The row ends at y 50, so y 60 is below the tabs.
  strip->on_click(20, 60);   // below them
  EXPECT_TRUE(take().empty());
}

TEST_F(TabStripTest, ContentAreaIsOnTheScreenForAWindowOfItsOwn) {
  recorded_tab* a = tab("a");
  host.origin = std::make_pair(100, 50);
  strip->add(a);
  // With a screen origin of (100,50), the client area {11,50,507,316} is shifted by that origin
  // before the tab gets it.
  EXPECT_EQ(a->last, (rect{111, 100, 607, 366}));
  EXPECT_EQ(strip->client_content_rect(), (rect{11, 50, 507, 316}));
  take();
  // A resize tells the selected tab; a move too, in the new place.
  d->set_window_rect(rect{0, 0, 900, 700});
  strip->notify_resized();
  host.origin = std::make_pair(0, 0);
  strip->notify_moved();
  // Both the resize and the move reach the selected tab as "resized". The second carries the new
  // origin (0,0), so the last rect equals the client rect.
  EXPECT_EQ(take(), (std::vector<std::string>{"a resized", "a resized"}));
  EXPECT_EQ(a->last, (rect{11, 50, 507, 316}));
}

TEST(TabTitles, LongTitlesAreShortenedBelowTheirRoom) {
  // Every character measures 10, so the whole title is 60.
  auto width = [](const std::wstring& s) { return int(s.size()) * 10; };
  const struct {
    int room;
    const wchar_t* text;
    int w;
  } cases[] = {
      {60, L"abcdef", 60}, {100, L"abcdef", 60}, {59, L"abc..", 50}, {50, L"ab..", 40},
      {31, L"a..", 30},    {30, L"a..", 0},      {5, L"a..", 0},     {-20, L"a..", 0},
  };
  for (const auto& c : cases) {
    auto t = wui_skin::fit_title(L"abcdef", c.room, width);
    EXPECT_EQ(t.text, c.text) << c.room;
    EXPECT_EQ(t.width, c.w) << c.room;
  }
  // When no candidate reaches the room (a measure that shrinks), the whole title is drawn.
  auto odd = [](const std::wstring& s) { return s.find(L"..") != std::wstring::npos ? 1 : 100; };
  EXPECT_EQ(wui_skin::fit_title(L"abcdef", 50, odd).text, L"abcdef");
}

// ---- the main dialog's messages ----

TEST(MainDialog, EdgeHitTestTable) {
  namespace ht = gui::ht;
  // Hit codes depend on the point within an 800x600 window: the outer units near each edge size
  // that edge, corners size both ways, and the grip near the bottom right widens the corner area.
  // Points in the middle, or outside the window as at x 800 and x -1, give nowhere.
  const int W = 800, H = 600;
  const struct {
    int x, y, code;
  } cases[] = {
      {400, 1, ht::top},         {1, 300, ht::left},          {798, 300, ht::right},      {400, 598, ht::bottom},
      {1, 1, ht::topleft},       {798, 1, ht::topright},      {1, 598, ht::bottomleft},   {798, 595, ht::bottomright},
      {798, 580, ht::right},     {797, 589, ht::right},       {797, 590, ht::bottomright}, {792, 592, ht::bottomright},
      {789, 595, ht::nowhere},   {400, 300, ht::nowhere},     {3, 3, ht::nowhere},        {800, 300, ht::nowhere},
      {-1, 300, ht::nowhere},
      // The grip's lowest three units size both ways, from its left column to the right border's.
      {790, 599, ht::bottomright}, {790, 597, ht::bottomright}, {796, 597, ht::bottomright},
      {793, 598, ht::bottomright}, {789, 599, ht::bottom},
  };
  for (const auto& c : cases) EXPECT_EQ(wui_skin::edge_hit_test(c.x, c.y, W, H), c.code) << c.x << "," << c.y;
}

// Packs the point into lparam, returns the result on_message set, and reports through handled
// whether on_message took the message.
int64_t deliver(wui_skin::main_dialog& d, uint32_t id, int x, int y, bool* handled = nullptr) {
  platform::message m;
  m.id = id;
  m.lparam = gui::point_lparam(x, y);
  int64_t result = 0;
  bool h = d.on_message(m, result);
  if (handled) *handled = h;
  return result;
}

TEST(MainDialog, SizingBordersFollowTheWindowWherever_itIs) {
  auto d = dialog_of(R"({"d":{"type":"dialog","w":800,"h":600,"need_size":1}})");
  // Hit tests arrive in screen coordinates, so (-203,795) is 797,595 within this window and
  // (-203,780) is 797,580.
  d->set_window_rect(rect{-1000, 200, -200, 800});  // on a monitor left of the primary one
  bool handled = false;
  EXPECT_EQ(deliver(*d, gui::wm::nchittest, -203, 795, &handled), gui::ht::bottomright);
  EXPECT_TRUE(handled);
  EXPECT_EQ(deliver(*d, gui::wm::nchittest, -203, 780, &handled), gui::ht::right);
  deliver(*d, gui::wm::nchittest, -600, 500, &handled);
  EXPECT_FALSE(handled);  // inside: the window's own handler decides

  // With need_size 0 the dialog leaves every hit test to the window's own handler.
  auto fixed = dialog_of(R"({"d":{"type":"dialog","w":800,"h":600,"need_size":0}})");
  deliver(*fixed, gui::wm::nchittest, 1, 1, &handled);
  EXPECT_FALSE(handled);
}

TEST(MainDialog, ClicksReachTheTabStripBeforeTheDialog) {
  auto d = dialog_of(R"({"t":{"type":"tab","x":0,"y":0,"w":500,"h":300,
      "subtab":{"w":100,"h":30,"max_count":5,"close_w":10,"close_h":10}}})");
  std::vector<std::string> log;
  recorded_tab a(&log, "a"), b(&log, "b");
  // A dialog without display: its handler runs as on screen.
  gui::dialog dlg{gui::dialog_spec{}};
  std::vector<uint32_t> own;
  // set_window_proc installs the dialog's own handler; attaching the skin then places it in front
  // of that handler.
  wui_skin::set_window_proc(dlg, [&](const platform::message& m, int64_t&) {
    own.push_back(m.id);
    return false;
  });
  ASSERT_TRUE(dlg.create());
  d->attach(dlg);
  wui_skin::tab_list_def* tabs = d->attach_tab_list(dlg);
  ASSERT_NE(tabs, nullptr);
  tabs->add(&a);
  tabs->add(&b);
  own.clear();
  dlg.deliver(gui::wm::lbuttondown, 0, gui::point_lparam(10, 10));
  EXPECT_EQ(tabs->current_id(), 0);
  EXPECT_EQ(own, (std::vector<uint32_t>{gui::wm::lbuttondown}));  // the dialog still sees the press
  // The middle press at x 150 falls on "b" (x 100..200), closing it; 1 is returned without the own
  // handler seeing it.
  EXPECT_EQ(dlg.deliver(gui::wm::mbuttondown, 0, gui::point_lparam(150, 10)), 1);
  EXPECT_EQ(log.back(), "b close");
  EXPECT_EQ(own.size(), 1u);  // the middle press ends in the skin
  d->detach();
  // After detach the same middle press reaches only the own handler, and the strip's selection is
  // unchanged.
  dlg.deliver(gui::wm::mbuttondown, 0, gui::point_lparam(50, 10));
  EXPECT_EQ(own.size(), 2u);
  EXPECT_EQ(tabs->current_id(), 0);
  // Returns the dialog to its own handler alone before it is destroyed.
  wui_skin::restore_window(dlg);
}

TEST(WindowChain, FiltersSeeMessagesBeforeTheOwnHandler) {
  gui::dialog dlg{gui::dialog_spec{}};
  std::vector<std::string> seen;
  wui_skin::set_window_proc(dlg, [&](const platform::message& m, int64_t& r) {
    seen.push_back("own");
    r = 5;
    return true;
  });
  // add_filter returns an id that remove_filter takes later; here it is kept for the first filter
  // only.
  int first = wui_skin::add_filter(dlg, [&](const platform::message& m, int64_t&) {
    seen.push_back("first");
    return false;
  });
  wui_skin::add_filter(dlg, [&](const platform::message& m, int64_t& r) {
    seen.push_back("second");
    r = 9;
    return m.id == 77;  // ends this one message here
  });
  EXPECT_EQ(dlg.deliver(76), 5);
  // Filters run newest first and the own handler last; a filter returning false passes the message
  // on.
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "first", "own"}));
  seen.clear();
  // The second filter ends message 77 itself, so its result 9 is returned and neither the other
  // filter nor the own handler runs.
  EXPECT_EQ(dlg.deliver(77), 9);
  EXPECT_EQ(seen, (std::vector<std::string>{"second"}));
  seen.clear();
  wui_skin::remove_filter(dlg, first);
  dlg.deliver(76);
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "own"}));
  seen.clear();
  wui_skin::restore_window(dlg);
  // restore_window drops every filter, leaving only the own handler.
  dlg.deliver(77);
  EXPECT_EQ(seen, (std::vector<std::string>{"own"}));
}

// ---- tray ----

struct recorded_ops : tray_router::icon_ops {
  // Writes show_icon(0) as "first" and any other value as "second", and records each timer kill.
  void show_icon(int which) override { calls.push_back(which ? "second" : "first"); }
  void kill_blink_timer() override { calls.push_back("kill"); }
  std::vector<std::string> calls;
};

TEST(Tray, MessageRouting) {
  // The router serves two icon ids, 128 and 202. Each timer 1011 toggles the icon shown and the
  // blink value. Message 1126 carries an icon id in wparam and a mouse message in lparam. Only a
  // left-button release on either of those two ids kills the blink timer and shows the first icon.
  tray_router router(128, 202);
  recorded_ops ops;
  auto msg = [](uint32_t id, uint64_t wp, int64_t lp) {
    platform::message m;
    m.id = id;
    m.wparam = wp;
    m.lparam = lp;
    return m;
  };
  const struct {
    uint32_t id;
    uint64_t wparam;
    int64_t lparam;
    std::vector<std::string> calls;
    int blink;
  } steps[] = {
      {gui::wm::timer, 1011, 0, {"second"}, 0},
      {gui::wm::timer, 7, 0, {}, 0},  // other timers of the owner only reach the owner
      {gui::wm::timer, 1011, 0, {"first"}, 1},
      {gui::wm::timer, 1011, 0, {"second"}, 0},
      {1126, 128, gui::wm::lbuttondblclk, {}, 0},
      {1126, 128, gui::wm::rbuttonup, {}, 0},
      {1126, 99, gui::wm::lbuttonup, {}, 0},  // not our icon
      {1126, 202, gui::wm::lbuttonup, {"kill", "first"}, 0},  // blink is not reset
      {1126, 128, gui::wm::lbuttonup, {"kill", "first"}, 0},
  };
  for (const auto& s : steps) {
    ops.calls.clear();
    router.route(msg(s.id, s.wparam, s.lparam), ops);
    EXPECT_EQ(ops.calls, s.calls) << s.id << " " << s.wparam << " " << s.lparam;
    EXPECT_EQ(router.blink(), s.blink) << s.id << " " << s.wparam;
  }
  ops.calls.clear();
  // docked_again shows the first icon without touching the blink timer.
  router.docked_again(ops);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"first"}));
  // Icon files live under "common" in the skins folder, and a missing final separator is added
  // (202 case); an id of neither icon gives an empty path.
  EXPECT_EQ(wui_icons::file(L"/opt/w/res/skins/", 128), "/opt/w/res/skins/common/wendra.png");
  EXPECT_EQ(wui_icons::file(L"/opt/w/res/skins", 202), "/opt/w/res/skins/common/wendra_blink.png");
  EXPECT_EQ(wui_icons::file(L"/x/", 5), "");
}

}  // namespace
