// Keys typed in another program's window shown inside a dialog: they belong to that window, ahead of the
// dialog's own keyboard rules; they follow the window shown after a switch and after the dialog was hidden, stay
// with it after a click on a title bar's button, and reach a page again, from the first one, after Tab left it.
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/window.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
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
    // A dialog opened before goes, after the windows shown in it.
    for (int i = 0; i < 2; ++i) {
      pages[i].reset();
      places[i].reset();
    }
    dlg.reset();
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
    // A helper that shows a page is ready once the browser engine's processes run.
    ASSERT_TRUE(pages[i]->saw("ready", gui_test::page_load_ms));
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
    // "/slow" is slow to answer a Tab: a key handler of its own keeps it busy 3 s, then tells "/told/<n>/busy/done".
    const std::string field = R"(<html><body style="margin:0">
<input id="f" style="width:100%;height:100vh;box-sizing:border-box">
<script>
var n = 0, f = document.getElementById("f");
function tell(kind, what) { fetch("/told/" + (++n) + "/" + kind + "/" + encodeURIComponent(what)); }
function keyboard(e) {
  tell("keyboard", e.type == "focus" && document.activeElement == f && document.hasFocus() ? "in" : "out");
}
f.addEventListener("input", function () { tell("text", f.value); });
["focus", "blur"].forEach(function (t) { f.addEventListener(t, keyboard); window.addEventListener(t, keyboard); });
</script>)";
    server.add("/field", field + "</body></html>");
    server.add("/slow", field + R"(<script>
addEventListener("keypress", function (e) {
  if (e.keyCode != 9) return;
  for (var t = Date.now(); Date.now() - t < 3000;) {}
  tell("busy", "done");
});
</script></body></html>)");
    ASSERT_NO_FATAL_FAILURE(show_page("/field"));
  }

  // Shows the page at this path of the test's page server in place 0.
  void show_page(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(open_dialog());  // the page shown before tells nothing more
    since = server.requests().size();
    ASSERT_NO_FATAL_FAILURE(embed(0, {"--url=" + server.url(path)}));
    ASSERT_EQ(pages[0]->wait_line("complete ", gui_test::page_load_ms), server.url(path));
    dlg->show();
    ASSERT_TRUE(gui_test::placed_on_screen(*dlg->host()));
  }

  bool typing_in(int) const override { return told("keyboard") == "in" && gui_test::has_input_focus(*dlg->host()); }

  // What the page told of the kind, in its order, decoded.
  std::vector<std::string> told_all(const std::string& kind) const {
    const std::string head = "/told/";
    std::map<int, std::string> in_order;
    for (size_t i = since; i < server.requests().size(); ++i) {
      char* plain = g_uri_unescape_string(server.requests()[i].c_str(), nullptr);
      const std::string r = plain ? plain : server.requests()[i];
      g_free(plain);
      const size_t slash = r.rfind(head, 0) == 0 ? r.find('/', head.size()) : std::string::npos;
      if (slash == std::string::npos || r.compare(slash + 1, kind.size() + 1, kind + "/") != 0) continue;
      in_order[std::atoi(r.c_str() + head.size())] = r.substr(slash + kind.size() + 2);
    }
    std::vector<std::string> out;
    for (auto& [n, what] : in_order) out.push_back(what);
    return out;
  }
  // What the page told last of the kind.
  std::string told(const std::string& kind) const {
    const std::vector<std::string> all = told_all(kind);
    return all.empty() ? std::string() : all.back();
  }

  // The place shown again, as a tab switch does.
  void switch_away_and_back() {
    places[0]->hide();
    places[0]->show();
  }

  gui_test::page_server server;
  size_t since = 0;  // the server's requests before the page shown now
};

// Tab off the page's field takes the keyboard on to the dialog's next control, once; a click back into the field
// gives the page every key typed after it, the first one too, also once the page has handled more keys than the
// view keeps notes of (letters and digits in turn, as a hand types them).
TEST_F(EmbeddedPageKeysTest, EveryKeyTypedAfterTabOffThePageAndAClickBackIntoItsFieldIsThePages) {
  ASSERT_TRUE(click_into(0));
  const std::string letters = "abcdefghijopqrstuvwxyz0123456789";
  std::string typed;
  for (int i = 0; i < 140; ++i) typed += letters[i % letters.size()];
  for (char c : typed) gui_test::press_keys({std::string(1, c)});
  ASSERT_TRUE(run_until([&] { return told("text") == typed; }, 20000)) << "the page's field holds \"" << told("text") << "\"";
  // One Tab, one move: to the dialog's next control, its field, which keeps the keys.
  gui_test::press_keys({"Tab"});
  ASSERT_TRUE(run_until([&] { return dlg->focused() == id_field && !typing_in(0); }))
      << "Tab left the keyboard on control " << dlg->focused() << " (the page told " << told("keyboard") << ")";
  gui_test::press_keys({"q"});
  ASSERT_TRUE(run_until([&] { return dlg->text(id_field) == L"q"; }))
      << "the dialog's field holds \"" << gui::to_utf8(dlg->text(id_field)) << "\", the page's \"" << told("text") << "\"";
  ASSERT_TRUE(click_into(0));
  for (const char* key : {"k", "l", "m"}) gui_test::press_keys({key});
  EXPECT_TRUE(run_until([&] { return told("text").size() == typed.size() + 3; }));
  EXPECT_NE(told("text").find("klm"), std::string::npos) << "the page's field holds \"" << told("text") << "\"";
  EXPECT_TRUE(dlg->visible() && !dlg->end_id());
}

// Tab off the page's field takes the keyboard to the title bar's button; the page hidden and shown again, as a tab
// switch does, gives the keyboard back to that field, and the keys typed then are the field's. Also where the page is
// slow to answer the Tab (a key handler of its own busy a moment) and shown again before the answer: the answer moves
// the keyboard nowhere.
TEST_F(EmbeddedPageKeysTest, ThePageShownAgainAfterTabOffItsFieldGivesItsFieldTheKeys) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "/slow" : "/field");
    if (slow) {
      ASSERT_NO_FATAL_FAILURE(show_page("/slow"));
    }
    ASSERT_TRUE(click_into(0));
    ASSERT_TRUE(tab_to_title());
    ASSERT_TRUE(run_until([&] { return !typing_in(0); })) << "the page did not tell it lost the keyboard";
    switch_away_and_back();
    const bool answered = told("busy") == "done";
    ASSERT_TRUE(run_until([&] { return typing_in(0); })) << "the page's field did not get the keyboard back";
    if (slow) {
      EXPECT_FALSE(answered) << "the page answered the Tab before it was shown again: no test of a late answer";
      ASSERT_TRUE(run_until([&] { return told("busy") == "done"; })) << "the page never answered the Tab";
    }
    for (const char* key : {"n", "o", "p"}) gui_test::press_keys({key});
    EXPECT_TRUE(run_until([&] { return told("text") == "nop"; })) << "the page's field holds \"" << told("text") << "\"";
    EXPECT_TRUE(typing_in(0)) << "the keyboard left the page again";
    EXPECT_EQ(gui::to_utf8(dlg->text(id_field)), "");
    EXPECT_TRUE(dlg->visible() && !dlg->end_id());
  }
}

}  // namespace

namespace {

// A page of two fields, f above g, and a blank strip below them. What the last field, g, does when it loses the
// keyboard is the page's own: nothing ("none"), take it back at once ("back") or a moment later ("later"), or hand
// it to f at once ("hand") or a moment later ("hand_later"). Enter takes the keyboard off a field (the page's own
// doing). It tells "/told/<n>/keyboard/<f|g|out>" as the keyboard moves, "/told/<n>/focused/<f|g>" each time a field
// gets the focus, "/told/<n>/key/<key>" for each key pressed in it, and "/told/<n>/text/<f|g>:<text>" as a field's
// text changes.
std::string form_page(const std::string& on_blur) {
  return R"(<html><body style="margin:0">
<input id="f" style="width:100%;height:40vh;box-sizing:border-box">
<input id="g" style="width:100%;height:40vh;box-sizing:border-box">
<script>
var n = 0, f = document.getElementById("f"), g = document.getElementById("g"), on_blur = ")" +
         on_blur + R"(";
function tell(kind, what) { fetch("/told/" + (++n) + "/" + kind + "/" + encodeURIComponent(what)); }
function keyboard() {
  setTimeout(function () {
    var a = document.activeElement;
    tell("keyboard", document.hasFocus() && (a == f || a == g) ? a.id : "out");
  }, 0);
}
[f, g].forEach(function (e) {
  e.addEventListener("input", function () { tell("text", e.id + ":" + e.value); });
  e.addEventListener("focus", function () { tell("focused", e.id); keyboard(); });
  e.addEventListener("blur", keyboard);
  e.addEventListener("keydown", function (k) { if (k.key == "Enter") e.blur(); });
});
window.addEventListener("focus", keyboard);
window.addEventListener("blur", keyboard);
document.addEventListener("keydown", function (k) { tell("key", k.key); }, true);
g.addEventListener("blur", function () {
  if (on_blur == "back") g.focus();
  if (on_blur == "later") setTimeout(function () { g.focus(); }, 0);
  if (on_blur == "hand") f.focus();
  if (on_blur == "hand_later") setTimeout(function () { f.focus(); }, 0);
});
</script></body></html>)";
}

class EmbeddedFormKeysTest : public EmbeddedPageKeysTest {
 protected:
  void SetUp() override {
    for (const char* how : {"none", "back", "later", "hand", "hand_later"})
      server.add(std::string("/form/") + how, form_page(how));
  }

  // Every tell the page made has arrived (its requests may arrive out of order): their numbers run from 1 without
  // a gap.
  bool all_told() const {
    int count = 0, last = 0;
    for (size_t i = since; i < server.requests().size(); ++i) {
      const std::string& r = server.requests()[i];
      if (r.rfind("/told/", 0) != 0) continue;
      ++count;
      last = std::max(last, std::atoi(r.c_str() + 6));
    }
    return count == last;
  }
  // The field's text, as the page told it last.
  std::string text_of(const std::string& id) const {
    std::string text;
    for (const std::string& t : told_all("text"))
      if (t.rfind(id + ":", 0) == 0) text = t.substr(id.size() + 1);
    return text;
  }
  // How often the field got the focus.
  long times_focused(const std::string& id) const {
    const auto all = told_all("focused");
    return std::count(all.begin(), all.end(), id);
  }

  // The field has the keyboard: the page told so last (and every tell has arrived), the dialog is the active window
  // and none of its own controls has the keyboard.
  bool typing_in_field(const std::string& id) const {
    return all_told() && told("keyboard") == id && gui_test::has_input_focus(*dlg->host()) && dlg->focused() < 0;
  }
  bool typing_in(int) const override { return typing_in_field("f") || typing_in_field("g"); }

  // Clicks into the field (again each second), or with "" into the blank strip below the fields, until the page
  // shows that the click arrived.
  ::testing::AssertionResult click_on(const std::string& id) {
    const int y = page_area.top + (id == "f" ? 30 : id == "g" ? 110 : 190);
    const size_t told_before = server.requests().size();
    gint64 clicked_at = 0;
    if (run_until([&] {
          if (clicked_at && (id.empty() ? server.requests().size() > told_before && told("keyboard") == "out" &&
                                              dlg->focused() < 0
                                        : typing_in_field(id)))
            return true;
          if (g_get_monotonic_time() - clicked_at > 1000000) {
            clicked_at = g_get_monotonic_time();
            auto [x, yy] = gui_test::client_to_screen(*dlg->host(), page_area.left + 50, y);
            gui_test::click(x, yy);
          }
          return false;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a click on " << (id.empty() ? "the blank strip" : "field " + id)
                                         << " did not arrive (the page told " << told("keyboard") << ")";
  }

  // Types the keys and waits until the field's text ends with the last of them.
  ::testing::AssertionResult type_in(const std::string& id, const std::vector<std::string>& keys) {
    for (const std::string& k : keys) gui_test::press_keys({k});
    if (run_until([&] {
          const std::string t = text_of(id);
          return !t.empty() && t.back() == keys.back().back() && all_told();
        }, 10000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "field " << id << " holds \"" << text_of(id) << "\" (the dialog's field \""
                                         << gui::to_utf8(dlg->text(id_field)) << "\", its control " << dlg->focused()
                                         << " has the keyboard, the page told " << told("keyboard") << ")";
  }

  // Presses the keys and waits until the dialog's control has the keyboard.
  ::testing::AssertionResult keys_to(const std::vector<std::string>& keys, int id) {
    gui_test::press_keys(keys);
    if (run_until([&] { return dlg->focused() == id && gui_test::has_input_focus(*dlg->host()); }, 10000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << keys.back() << " left the keyboard on control " << dlg->focused()
                                         << " (the page told " << told("keyboard") << ")";
  }
};

// One Tab off the page's last field moves the keyboard once, to the dialog's next control, and is never text in a
// field, whatever the page does as the field loses the keyboard: "b", Tab, "q" in g leave "b" in g, nothing in f,
// and "q" in the dialog's field.
TEST_F(EmbeddedFormKeysTest, ATabOffThePageMovesTheKeyboardOnceAndIsNeverText) {
  for (const char* on_blur : {"none", "back", "later", "hand", "hand_later"}) {
    SCOPED_TRACE(on_blur);
    ASSERT_NO_FATAL_FAILURE(show_page(std::string("/form/") + on_blur));
    ASSERT_TRUE(click_on("g"));
    ASSERT_TRUE(type_in("g", {"b"}));
    ASSERT_TRUE(keys_to({"Tab"}, id_field));
    gui_test::press_keys({"q"});
    // Once the page has told that the keyboard left it, it has told every text the Tab made.
    EXPECT_TRUE(run_until([&] { return dlg->text(id_field) == L"q" && told("keyboard") == "out" && all_told(); }))
        << "the dialog's field holds \"" << gui::to_utf8(dlg->text(id_field)) << "\", the page told "
        << told("keyboard");
    EXPECT_EQ(text_of("g"), "b");
    EXPECT_EQ(text_of("f"), "");
  }
}

// Tab into the page from the dialog's controls gives its first field the keyboard, Shift+Tab its last, in one
// press; the field Tab or Shift+Tab left does not get the focus on the way, nor after the page is shown again.
TEST_F(EmbeddedFormKeysTest, TabIntoThePageGivesItsFirstFieldAndShiftTabItsLast) {
  ASSERT_NO_FATAL_FAILURE(show_page("/form/none"));
  ASSERT_TRUE(click_on("g"));
  ASSERT_TRUE(keys_to({"Tab"}, id_field));
  ASSERT_TRUE(keys_to({"Tab"}, id_title));
  ASSERT_TRUE(keys_to({"Tab"}, gui::IDOK));
  const long g_before = times_focused("g");
  gui_test::press_keys({"Tab"});
  ASSERT_TRUE(run_until([&] { return typing_in_field("f"); })) << "the page told " << told("keyboard");
  switch_away_and_back();
  EXPECT_TRUE(type_in("f", {"x"}));
  EXPECT_EQ(times_focused("g"), g_before) << "g, which Tab left, got the focus on the way";

  ASSERT_TRUE(keys_to({"Shift_L", "Tab"}, gui::IDOK));
  ASSERT_TRUE(keys_to({"Shift_L", "Tab"}, id_title));
  ASSERT_TRUE(keys_to({"Shift_L", "Tab"}, id_field));
  const long f_before = times_focused("f");
  gui_test::press_keys({"Shift_L", "Tab"});
  ASSERT_TRUE(run_until([&] { return typing_in_field("g"); })) << "the page told " << told("keyboard");
  switch_away_and_back();
  EXPECT_TRUE(type_in("g", {"y"}));
  EXPECT_EQ(times_focused("f"), f_before) << "f, which Shift+Tab left, got the focus on the way";
}

// After Tab off g, the page shown again gives g the keyboard back (ThePageShownAgainAfterTabOffItsFieldGivesItsFieldTheKeys),
// but only when nothing else took the keyboard meanwhile, and only once: "x" typed after the switch goes where the row
// says.
TEST_F(EmbeddedFormKeysTest, APageShownAgainGivesTheFieldTabLeftTheKeyboardOnlyWhenNothingElseTookIt) {
  enum class meanwhile { click_on_blank, page_focused_f, dialog_hidden, given_back_and_left_by_enter };
  const struct {
    const char* name;
    meanwhile what;
    const char* on_blur;
    const char* x_in;  // "f", "g", "" (no field), or "dialog" (a control of the dialog)
  } cases[] = {
      {"a click on the page's blank strip", meanwhile::click_on_blank, "none", ""},
      {"the page focused f by itself", meanwhile::page_focused_f, "hand_later", "f"},
      {"the dialog hidden and shown with its field focused", meanwhile::dialog_hidden, "none", "dialog"},
      {"g given back once and left by Enter", meanwhile::given_back_and_left_by_enter, "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(show_page(std::string("/form/") + c.on_blur));
    ASSERT_TRUE(click_on("g"));
    ASSERT_TRUE(keys_to({"Tab"}, id_field));
    switch (c.what) {
      case meanwhile::click_on_blank:
        ASSERT_TRUE(click_on(""));
        switch_away_and_back();
        break;
      case meanwhile::page_focused_f:
        ASSERT_TRUE(run_until([&] { return times_focused("f") > 0; }));
        switch_away_and_back();
        break;
      case meanwhile::dialog_hidden:
        dlg->hide();
        ASSERT_TRUE(run_until([&] { return !gui_test::has_input_focus(*dlg->host()); }));
        dlg->show();
        ASSERT_TRUE(run_until([&] { return gui_test::has_input_focus(*dlg->host()); }));
        break;
      case meanwhile::given_back_and_left_by_enter:
        switch_away_and_back();
        ASSERT_TRUE(run_until([&] { return typing_in_field("g"); })) << "g did not get the keyboard back";
        gui_test::press_keys({"Return"});
        ASSERT_TRUE(run_until([&] { return told("keyboard") == "out"; }));
        switch_away_and_back();
        break;
    }
    const std::string x_in = c.x_in;
    if (x_in == "f" || x_in == "g") {
      EXPECT_TRUE(run_until([&] { return typing_in_field(x_in); })) << "the page told " << told("keyboard");
    }
    const size_t keys_before = told_all("key").size();
    gui_test::press_keys({"x"});
    if (x_in == "dialog") {
      // Once the dialog has taken in every event the X server has for it, the x has gone to its control.
      gdk_display_sync(gdk_display_get_default());
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      EXPECT_GE(dlg->focused(), 0) << "the page took the keyboard from the dialog's controls";
    } else {
      EXPECT_TRUE(run_until([&] {
        const auto keys = told_all("key");
        return all_told() && keys.size() > keys_before && keys.back() == "x";
      })) << "the page did not get the x";
    }
    // Then "y" in f: once it is there, "x" has gone where it went.
    if (x_in != "f") {
      ASSERT_TRUE(click_on("f"));
    }
    EXPECT_TRUE(type_in("f", {"y"}));
    EXPECT_EQ(text_of("f"), x_in == "f" ? "xy" : "y");
    EXPECT_EQ(text_of("g"), x_in == "g" ? "x" : "");
  }
}

}  // namespace
