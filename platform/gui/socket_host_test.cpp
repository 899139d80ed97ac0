// Keys typed in another program's window shown inside a dialog: they belong to that window, ahead of the
// dialog's own keyboard rules; they follow the window shown after a switch and after the dialog was hidden, stay
// with it after a click on a title bar's button, and reach a page again, from the first one, after Tab left it.
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace gui = platform::gui;
using gui_test::run_until;

namespace {

constexpr int id_field = 10;
constexpr int id_title = 11;  // a title bar's button: a click leaves the keyboard focus where it was

// A dialog with a field of its own, a title bar's button, a default button, and two places below them that each
// show a text field of another process, one at a time, as a tab strip shows its pages. Each field prints the keys
// it gets.
class EmbeddedKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(embed(i, {"--keys"}));
    places[1]->hide();
    dlg->show();
    ASSERT_TRUE(gui_test::placed_on_screen(*dlg->host()));
  }

  void open_dialog() {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    gui::use_recorded_dialogs(nullptr);
    using K = gui::control_kind;
    gui::dialog_spec s;
    s.title = L"embedded keys";
    s.pixels = true;
    s.cx = 420;
    s.cy = 260;
    s.controls = {{id_field, K::edit, L"", {8, 8, 200, 24}},
                  {id_title, K::push_button, L"口", {220, 8, 60, 28}, gui::ctl_no_click_focus},
                  {gui::IDOK, K::push_button, L"确定", {300, 8, 100, 28}, gui::ctl_default}};
    dlg = std::make_unique<gui::dialog>(s);
    dlg->set_handler([this](const platform::message& m, int64_t&) {
      if (m.id == gui::wm::keydown) dialog_keys.push_back(m.wparam);
      if (m.id == gui::wm::command && gui::command_id(m.wparam) == id_title) {
        ++title_presses;
        if (title_menu) {
          gui::popup_menu menu;
          menu.add(1, L"菜单项");
          menu.track(dlg->handle());
        }
        return true;
      }
      return false;
    });
    ASSERT_TRUE(dlg->create());
  }

  // Shows in place i a window of a helper process started with these arguments besides its socket.
  void embed(int i, std::vector<std::string> args) {
    places[i] = std::make_unique<gui::socket_host>(*dlg->host(), page_area);
    args.insert(args.begin(), "--plug=" + std::to_string(places[i]->id()));
    pages[i] = std::make_unique<gui_test::helper_process>(args);
    ASSERT_TRUE(pages[i]->saw("ready"));
    ASSERT_TRUE(run_until([&] { return places[i]->has_plug(); }));
  }

  // The page's field has the keyboard: it said so last, and the dialog is the active window.
  virtual bool typing_in(int page) const {
    std::string last;
    for (const auto& l : pages[page]->lines())
      if (l.rfind("focus ", 0) == 0) last = l;
    return last == "focus in" && gui_test::has_input_focus(*dlg->host());
  }

  // Clicks into the page shown (again each second) until its field has the keyboard.
  ::testing::AssertionResult click_into(int page) {
    gint64 clicked_at = 0;
    if (run_until([&] {
          if (typing_in(page)) return true;
          if (g_get_monotonic_time() - clicked_at > 1000000) {
            clicked_at = g_get_monotonic_time();
            auto [x, y] = gui_test::client_to_screen(*dlg->host(), page_area.left + 50, page_area.top + 50);
            gui_test::click(x, y);
          }
          return false;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "page " << page << " never got the keyboard from clicks";
  }

  // The keys the page's field got, in order.
  std::vector<std::string> keys_of(int page) const {
    std::vector<std::string> out;
    for (const auto& l : pages[page]->lines())
      if (l.rfind("key ", 0) == 0) out.push_back(l.substr(4));
    return out;
  }

  // Types the keys once the page has the keyboard and waits until its field got `name`.
  ::testing::AssertionResult type_into(int page, const std::vector<std::string>& keys, const std::string& name) {
    if (!run_until([&] { return typing_in(page); }, 10000))
      return ::testing::AssertionFailure() << "page " << page << " does not have the keyboard";
    const size_t before = keys_of(page).size();
    gui_test::press_keys(keys);
    if (run_until([&] { return keys_of(page).size() > before; }, 10000) && keys_of(page).back() == name)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "page " << page << " did not get " << name << " (got "
                                         << (keys_of(page).size() > before ? keys_of(page).back() : "nothing")
                                         << ", the dialog " << dialog_keys.size() << " key messages)";
  }

  // Tab, as often as it takes, from where the keyboard is until the title bar's button has it.
  ::testing::AssertionResult tab_to_title() {
    for (int tabs = 0; tabs < 4 && dlg->focused() != id_title; ++tabs) {
      const int was = dlg->focused();
      gui_test::press_keys({"Tab"});
      run_until([&] { return dlg->focused() != was; }, 5000);
    }
    if (dlg->focused() == id_title) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Tab left the keyboard on control " << dlg->focused();
  }

  const gui::rect page_area{8, 44, 412, 252};
  std::unique_ptr<gui::dialog> dlg;
  std::unique_ptr<gui::socket_host> places[2];
  std::unique_ptr<gui_test::helper_process> pages[2];
  std::vector<uint64_t> dialog_keys;
  int title_presses = 0;
  bool title_menu = false;  // the title button opens a menu, as the main window's ≡ does
};

TEST_F(EmbeddedKeysTest, KeysTypedInAnEmbeddedWindowAreItsOwnAndEscOnTheDialogsControlStillCancels) {
  ASSERT_TRUE(click_into(0));
  const struct {
    std::vector<std::string> keys;
    std::string got;
  } cases[] = {{{"Escape"}, "Escape"}, {{"Return"}, "Return"}, {{"Tab"}, "Tab"},
               {{"a"}, "a"},           {{"Alt_L", "a"}, "alt+a"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(type_into(0, c.keys, c.got));
    EXPECT_TRUE(dlg->visible() && !dlg->end_id()) << c.got << " ended the dialog with " << dlg->end_id().value_or(0);
  }
  EXPECT_TRUE(dialog_keys.empty()) << "the dialog saw " << dialog_keys.size() << " keys typed in the page";
  EXPECT_TRUE(keys_of(1).empty());

  // On the dialog's own field, Esc is the dialog's cancel command as ever.
  dlg->focus(id_field);
  ASSERT_TRUE(run_until([&] { return dlg->focused() == id_field && !typing_in(0); }));
  gui_test::press_keys({"Escape"});
  EXPECT_TRUE(run_until([&] { return dlg->end_id().has_value(); }));
  EXPECT_EQ(dlg->end_id(), std::optional<int>(gui::IDCANCEL));
  EXPECT_EQ(keys_of(0).size(), std::size(cases));
}

TEST_F(EmbeddedKeysTest, KeysGoToTheEmbeddedWindowShownAfterASwitchAndAfterTheDialogWasHidden) {
  ASSERT_TRUE(click_into(0));
  ASSERT_TRUE(type_into(0, {"a"}, "a"));

  // The page shown by the program has the keys, without a click, the first time and again.
  places[0]->hide();
  places[1]->show();
  EXPECT_TRUE(type_into(1, {"b"}, "b"));
  places[1]->hide();
  places[0]->show();
  EXPECT_TRUE(type_into(0, {"c"}, "c"));

  // Hidden (as to the tray) and shown again: still the page.
  dlg->hide();
  ASSERT_TRUE(run_until([&] { return !gui_test::has_input_focus(*dlg->host()); }));
  dlg->show();
  EXPECT_TRUE(type_into(0, {"Escape"}, "Escape"));
  EXPECT_TRUE(dlg->visible() && !dlg->end_id());
  EXPECT_TRUE(dialog_keys.empty()) << "the dialog saw " << dialog_keys.size() << " keys typed in the pages";
}

// A click on a title bar's button leaves the keys with the page, as a desktop's title bars do: the next key, Esc
// too, is the page's, also after the menu the button opened was closed with Esc. The button is still a Tab stop:
// Space there presses it and Esc there is the dialog's cancel.
TEST_F(EmbeddedKeysTest, AClickOnATitleBarButtonLeavesTheKeysWithThePage) {
  ASSERT_TRUE(click_into(0));
  const gui::rect button = dlg->place(id_title);
  for (bool menu : {false, true}) {
    SCOPED_TRACE(menu ? "its menu closed with Esc" : "a click");
    title_menu = menu;
    std::unique_ptr<gui_test::menu_pick> dismiss;
    if (menu) dismiss = std::make_unique<gui_test::menu_pick>(L"");
    const int before = title_presses;
    auto [x, y] = gui_test::client_to_screen(*dlg->host(), (button.left + button.right) / 2,
                                             (button.top + button.bottom) / 2);
    gui_test::click(x, y);
    ASSERT_TRUE(run_until([&] { return title_presses > before && (!dismiss || dismiss->done()); }));
    EXPECT_TRUE(type_into(0, {"b"}, "b"));
    EXPECT_TRUE(type_into(0, {"Escape"}, "Escape"));
    EXPECT_TRUE(dlg->visible() && !dlg->end_id()) << "ended with " << dlg->end_id().value_or(0);
  }
  EXPECT_TRUE(dialog_keys.empty()) << "the dialog saw " << dialog_keys.size() << " keys typed in the page";

  // Tab from the dialog's own field reaches the button.
  title_menu = false;
  dlg->focus(id_field);
  ASSERT_TRUE(run_until([&] { return dlg->focused() == id_field && !typing_in(0); }));
  ASSERT_TRUE(tab_to_title());
  const int before = title_presses;
  gui_test::press_keys({"space"});
  EXPECT_TRUE(run_until([&] { return title_presses > before; }));
  gui_test::press_keys({"Escape"});
  EXPECT_TRUE(run_until([&] { return dlg->end_id().has_value(); }));
  EXPECT_EQ(dlg->end_id(), std::optional<int>(gui::IDCANCEL));
}

// The page is a browser's, as a game window's is: a text field fills it. It tells the test's page server, numbered (its requests may
// arrive out of order), each time its field gains or loses the keyboard and each text the field comes to hold:
// "/told/<n>/keyboard/in", "/told/<n>/text/<text>".
class EmbeddedPageKeysTest : public EmbeddedKeysTest {
 protected:
  void SetUp() override {
    server.add("/field", R"(<html><body style="margin:0">
<input id="f" style="width:100%;height:100vh;box-sizing:border-box">
<script>
var n = 0, f = document.getElementById("f");
function tell(kind, what) { fetch("/told/" + (++n) + "/" + kind + "/" + encodeURIComponent(what)); }
function keyboard(e) {
  tell("keyboard", e.type == "focus" && document.activeElement == f && document.hasFocus() ? "in" : "out");
}
f.addEventListener("input", function () { tell("text", f.value); });
["focus", "blur"].forEach(function (t) { f.addEventListener(t, keyboard); window.addEventListener(t, keyboard); });
</script></body></html>)");
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    ASSERT_NO_FATAL_FAILURE(embed(0, {"--url=" + server.url("/field")}));
    ASSERT_EQ(pages[0]->wait_line("complete ", gui_test::page_load_ms), server.url("/field"));
    dlg->show();
    ASSERT_TRUE(gui_test::placed_on_screen(*dlg->host()));
  }

  bool typing_in(int) const override { return told("keyboard") == "in" && gui_test::has_input_focus(*dlg->host()); }

  // What the page told last of the kind.
  std::string told(const std::string& kind) const {
    const std::string head = "/told/";
    int last = 0;
    std::string what;
    for (const auto& r : server.requests()) {
      const size_t slash = r.rfind(head, 0) == 0 ? r.find('/', head.size()) : std::string::npos;
      if (slash == std::string::npos || r.compare(slash + 1, kind.size() + 1, kind + "/") != 0) continue;
      const int n = std::atoi(r.c_str() + head.size());
      if (n > last) last = n, what = r.substr(slash + kind.size() + 2);
    }
    return what;
  }

  gui_test::page_server server;
};

// Tab off the page's field takes the keyboard on to the dialog's controls, to the title bar's button; a click back
// into the field gives the page every key typed after it, the first one too.
TEST_F(EmbeddedPageKeysTest, EveryKeyTypedAfterTabOffThePageAndAClickBackIntoItsFieldIsThePages) {
  ASSERT_TRUE(click_into(0));
  ASSERT_TRUE(tab_to_title());
  ASSERT_TRUE(run_until([&] { return !typing_in(0); })) << "the page did not tell it lost the keyboard";
  ASSERT_TRUE(click_into(0));
  for (const char* key : {"k", "l", "m"}) gui_test::press_keys({key});
  EXPECT_TRUE(run_until([&] { return told("text") == "klm"; })) << "the page's field holds \"" << told("text") << "\"";
  EXPECT_TRUE(dlg->visible() && !dlg->end_id());
}

// Tab off the page's field takes the keyboard to the title bar's button; the page hidden and shown again, as a tab
// switch does, gives the keyboard back to that field, and the keys typed then are the field's.
TEST_F(EmbeddedPageKeysTest, ThePageShownAgainAfterTabOffItsFieldGivesItsFieldTheKeys) {
  ASSERT_TRUE(click_into(0));
  ASSERT_TRUE(tab_to_title());
  ASSERT_TRUE(run_until([&] { return !typing_in(0); })) << "the page did not tell it lost the keyboard";
  places[0]->hide();
  places[0]->show();
  ASSERT_TRUE(run_until([&] { return typing_in(0); })) << "the page's field did not get the keyboard back";
  for (const char* key : {"n", "o", "p"}) gui_test::press_keys({key});
  EXPECT_TRUE(run_until([&] { return told("text") == "nop"; })) << "the page's field holds \"" << told("text") << "\"";
  EXPECT_TRUE(dlg->visible() && !dlg->end_id());
}

}  // namespace
