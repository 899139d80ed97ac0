#include "platform/gui/navi_browser.h"

#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/window.h"
#include "platform/gui/window_impl.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace gui = platform::gui;

namespace {

// Every wait here is on the browser engine's processes.
bool run_until(const std::function<bool()>& done, int timeout_ms = gui_test::page_load_ms) {
  return gui_test::run_until(done, timeout_ms);
}

// The engine's view the host put in the window.
WebKitWebView* view_in(const gui::window& w) {
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w.internals()->fixed()));
  for (GList* c = children; c; c = c->next)
    if (WEBKIT_IS_WEB_VIEW(c->data)) found = WEBKIT_WEB_VIEW(c->data);
  g_list_free(children);
  return found;
}

class NaviBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host's refusals of new windows, as it logs them.
    log_handler = g_log_set_handler("wendra", GLogLevelFlags(G_LOG_LEVEL_MASK), on_log, this);
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    gui::window_style style;
    style.place = gui::rect{0, 0, 320, 240};
    win = gui::window::create(style);
    host = std::make_unique<navi_browser>(&signals);
    host->set_external_opener([this](const std::wstring& a) { opened.push_back(a); });
    signals.document_complete.connect([this](const std::shared_ptr<wdra::web_document>&, const std::wstring& a) {
      completed.push_back(a);
    });
    signals.navigate_complete.connect([this](const std::shared_ptr<wdra::web_document>&, const std::wstring& a) {
      committed.push_back(a);
    });
    signals.before_navigate.connect([this](bool* cancel, const std::wstring& a) {
      asked.push_back(a);
      if (a.find(L"/blocked") != std::wstring::npos) *cancel = true;
    });
    signals.new_window.connect([this](bool* cancel, const std::wstring& a) {
      windows.push_back(a);
      if (a.find(L"/refused") != std::wstring::npos) *cancel = true;
    });
    ASSERT_TRUE(host->create(*win, gui::rect{0, 0, 320, 240}, false));
    signals.browser = host->control();
    win->show();
  }
  void TearDown() override { g_log_remove_handler("wendra", log_handler); }

  static void on_log(const gchar*, GLogLevelFlags, const gchar* text, gpointer self) {
    const std::string line = text ? text : "";
    if (line.rfind("refused a new window", 0) == 0) static_cast<NaviBrowserTest*>(self)->refusals.push_back(line);
  }

  bool completed_with(const std::string& path) {
    std::wstring want = gui_test::widen(server.url(path));
    for (const auto& c : completed)
      if (c == want) return true;
    return false;
  }

  // Goes to the page and waits until it has loaded; the caller stops at a failure.
  ::testing::AssertionResult load(const std::string& path) {
    signals.browser->navigate(gui_test::widen(server.url(path)));
    if (run_until([&] { return completed_with(path); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " did not load";
  }

  gui_test::page_server server;
  wdra::browser_signals signals;
  std::unique_ptr<gui::window> win;
  std::unique_ptr<navi_browser> host;
  std::vector<std::wstring> completed, committed, asked, windows, opened;
  std::vector<std::string> refusals;
  guint log_handler = 0;
};

TEST_F(NaviBrowserTest, StartsOnAboutBlankThenReportsANavigationInOrder) {
  ASSERT_TRUE(run_until([&] { return !completed.empty(); }));
  EXPECT_EQ(completed.front(), L"about:blank");
  EXPECT_EQ(signals.browser->location_url(), L"about:blank");

  server.add("/page", "<html><body>page</body></html>");
  asked.clear();
  committed.clear();
  ASSERT_TRUE(load("/page"));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), gui_test::widen(server.url("/page")));
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed.front(), gui_test::widen(server.url("/page")));
  EXPECT_EQ(signals.browser->location_url(), gui_test::widen(server.url("/page")));
}

TEST_F(NaviBrowserTest, CancelledNavigationDoesNotHappen) {
  server.add("/blocked", "<html><body>must not load</body></html>");
  server.add("/after", "<html><body>after</body></html>");
  // The page itself goes to the blocked address; the slot refuses it.
  server.add("/start", "<html><body><script>window.onload = function(){ location.href = '/blocked'; };</script></body></html>");
  ASSERT_TRUE(load("/start"));
  ASSERT_TRUE(run_until([&] {
    for (const auto& a : asked)
      if (a.find(L"/blocked") != std::wstring::npos) return true;
    return false;
  }));
  ASSERT_TRUE(load("/after"));
  EXPECT_FALSE(server.requested("/blocked"));
  EXPECT_FALSE(completed_with("/blocked"));
}

// A new window opens only when the player's click asked for it, one for each click, and only an http or https
// address goes to the desktop: a page (or a frame of another site inside it) that opens windows by itself, or names
// another scheme, starts nothing, and a click's handler that asks for fifty windows gets one. No view of ours ever
// loads a new window. Each page ends by going to "/after", which the engine asks for only after it has handed over
// the page's new windows. The engine's own pop-up blocker keeps a page's windows without a click from the host
// altogether: not a line in the log, however many a page asks for. With the engine's blocker off, the host's own
// check still knows a window no click asked for, also one that comes after a click.
TEST_F(NaviBrowserTest, NewWindowsOpenOnlyFromAClickAndOnlyForWebAddresses) {
  const std::string frame_site = "http://localhost:" + std::to_string(server.port());
  const std::string after = "<script>function after() { setTimeout(function () { location.href = '/after'; }, 0); }</script>";
  // A link over the whole view, so that a click anywhere in it lands on the link. A click that lands a second time
  // (the test clicks again while the first has not landed) does nothing.
  auto link = [&](const std::string& href, const std::string& onclick = "after()",
                  const std::string& target = "_blank") {
    return "<html><body style='margin:0'>" + after + "<a id='l' target='" + target + "' href='" + href +
           "' onclick='if (window.clicked) return false; window.clicked = true; " + onclick +
           "' style='position:fixed;left:0;top:0;width:100%;height:100%'>x</a>";
  };
  server.add("/after", "<html><body>after</body></html>");
  // Served for another host name: another site, whose frame the page cannot script.
  server.add(frame_site + "/frame", "<html><body><script>window.open('wentest://x?secret=1'); window.open('" +
                           server.url("/popup") + "'); parent.postMessage('done', '*');</script></body></html>");
  // A page the click leads to in the same view, which opens a window as it loads: the click is spent.
  server.add("/opener", "<html><body>" + after + "<script>window.open('/popup'); after();</script></body></html>");
  const std::string no_click = "refused a new window (http address): no click asked for it";
  const std::string once_a_click = "refused a new window (http address): its click or key press has opened one already";
  const std::string fifty = link("#", "for (var i = 0; i < 50; i++) window.open(\"/fifty\"); after(); return false;");
  struct row {
    const char* what;
    std::string page;
    bool click;
    std::vector<std::string> asked;    // the paths the slots are asked about
    std::vector<std::string> opened;   // the paths handed to the desktop
    std::vector<std::string> refused;  // the host's log lines
    bool engine_blocks = true;         // false: the engine's pop-up blocker is turned off for the row
  };
  const row rows[] = {
      {"a script's pop-ups without a click",
       "<html><body>" + after +
           "<script>for (var i = 0; i < 50; i++) window.open('/popup'); after();</script></body></html>",
       false, {}, {}, {}},
      {"a frame of another site opening a program's scheme and a page without a click",
       "<html><body>" + after + "<script>onmessage = function () { after(); };</script><iframe src='" + frame_site +
           "/frame'></iframe></body></html>",
       false, {}, {}, {}},
      {"a link clicked by the page's script", link("/popup") + "<script>document.getElementById('l').click();</script>",
       false, {}, {}, {}},
      {"a click on a link to a new window", link("/clicked"), true, {"/clicked"}, {"/clicked"}, {}},
      {"a click that opens a window by script", link("#", "window.open(\"/scripted\"); after(); return false;"), true,
       {"/scripted"}, {"/scripted"}, {}},
      {"a click on a link of another scheme", link("wentest://x?secret=1"), true, {}, {},
       {"refused a new window (wentest address): not a web address"}},
      {"a click on a link the slots refuse", link("/refused"), true, {"/refused"}, {}, {}},
      {"a click whose handler opens fifty windows", fifty, true, {"/fifty"}, {"/fifty"},
       std::vector<std::string>(49, once_a_click)},
      {"a second click on that page opens a second window", fifty, true, {"/fifty"}, {"/fifty"},
       std::vector<std::string>(49, once_a_click)},
      {"the engine's blocker off: a script's pop-up without a click",
       "<html><body>" + after + "<script>window.open('/popup'); after();</script></body></html>", false, {}, {},
       {no_click}, false},
      {"the engine's blocker off: a page the click led to opens a window as it loads", link("/opener", "", "_self"),
       true, {}, {}, {no_click}, false},
  };
  WebKitSettings* settings = webkit_web_view_get_settings(view_in(*win));
  const gboolean engine_setting = webkit_settings_get_javascript_can_open_windows_automatically(settings);
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = "/page" + std::to_string(++n);
    server.add(path, r.page);
    windows.clear();
    opened.clear();
    completed.clear();
    refusals.clear();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, r.engine_blocks ? engine_setting : TRUE);
    ASSERT_TRUE(load(path));
    // Clicked as a player does, again while the click has not landed.
    const auto inside = gui_test::client_to_screen(*win, 160, 120);
    for (int tries = 0; r.click && !completed_with("/after") && tries < 30; ++tries) {
      gui_test::click(inside.first, inside.second);
      run_until([&] { return completed_with("/after"); }, 2000);
    }
    ASSERT_TRUE(run_until([&] { return completed_with("/after"); })) << "the page did not go on";
    std::vector<std::wstring> asked, handed;
    for (const auto& p : r.asked) asked.push_back(gui_test::widen(server.url(p)));
    for (const auto& p : r.opened) handed.push_back(gui_test::widen(server.url(p)));
    EXPECT_EQ(windows, asked);
    EXPECT_EQ(opened, handed);
    EXPECT_EQ(refusals, r.refused);
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings, engine_setting);
  for (const char* p : {"/popup", "/clicked", "/scripted", "/refused", "/fifty"})
    EXPECT_FALSE(server.requested(p)) << p;
  EXPECT_TRUE(server.requested(frame_site + "/frame"));
}

// A key press of the player's on the view lets one new window through as a click does; a key held down, however
// often it repeats, is one press.
TEST_F(NaviBrowserTest, AKeyPressOpensOneWindowAndAHeldKeyStillOne) {
  // Each activation of the link (a click, Enter) asks for three windows; the second release of Enter ends the page,
  // after every repeat of the key held before it.
  server.add("/keys", "<html><body style='margin:0'><script>var n = 0, ups = 0; onkeyup = function (e) {"
                      " if (e.key == 'Enter' && ++ups == 2) location.href = '/after'; };</script><a id='l' href='#'"
                      " onclick='n++; for (var i = 0; i < 3; i++) window.open(\"/activation\" + n); this.focus();"
                      " return false;' style='position:fixed;left:0;top:0;width:100%;height:100%'>x</a></body></html>");
  server.add("/after", "<html><body>after</body></html>");
  ASSERT_TRUE(load("/keys"));
  const auto window = [&](int n) { return gui_test::widen(server.url("/activation" + std::to_string(n))); };
  const std::string once = "refused a new window (http address): its click or key press has opened one already";

  // The view takes the keys once clicked, as a user does; the click has its own window.
  const auto inside = gui_test::client_to_screen(*win, 160, 120);
  for (int tries = 0; windows.empty() && tries < 30; ++tries) {
    gui_test::click(inside.first, inside.second);
    run_until([&] { return !windows.empty(); }, 2000);
  }
  ASSERT_TRUE(run_until([&] { return refusals.size() >= 2; }));
  ASSERT_EQ(windows, std::vector<std::wstring>{window(1)});
  EXPECT_EQ(refusals, std::vector<std::string>(2, once));

  refusals.clear();
  gui_test::key_sender enter({"Return"}, [&] { return gui_test::has_input_focus(*win); },
                             [&] { return windows.size() >= 2; }, gui_test::page_load_ms, 0);
  ASSERT_TRUE(run_until([&] { return enter.finished() && refusals.size() >= 2; })) << enter.account();
  EXPECT_EQ(windows, (std::vector<std::wstring>{window(1), window(2)}));
  EXPECT_EQ(refusals, std::vector<std::string>(2, once));

  // Held down well past the X server's repeat delay: it repeats, and each repeat activates the link again.
  refusals.clear();
  gui_test::press_key("Return");
  run_until([] { return false; }, 2000);
  gui_test::release_key("Return");
  ASSERT_TRUE(run_until([&] { return completed_with("/after"); })) << "the page did not end";
  EXPECT_EQ(windows, (std::vector<std::wstring>{window(1), window(2), window(3)}));
  EXPECT_GT(refusals.size(), 2u) << "the held key did not repeat: nothing shown about repeats";
  EXPECT_EQ(refusals, std::vector<std::string>(refusals.size(), once));
}

TEST_F(NaviBrowserTest, SilentBrowserShowsNoScriptDialog) {
  signals.browser->put_silent(true);
  signals.browser->put_register_as_drop_target(false);
  server.add("/next", "<html><body>next</body></html>");
  // A shown alert would hold the script until someone closes it; silent, it goes straight on.
  server.add("/alert", "<html><body><script>alert('x'); confirm('y'); location.href = '/next';</script></body></html>");
  ASSERT_TRUE(load("/alert"));
  EXPECT_TRUE(run_until([&] { return completed_with("/next"); }));
}

// What the engine refuses on its own ends on our failed-load page, as any failed load does; a download is no
// failure. The blank page the engine puts in place of a blocked port is no document of the page.
TEST_F(NaviBrowserTest, LoadsTheEngineRefusesItselfShowOurFailedPage) {
  std::vector<std::wstring> failures;
  server.add("/failed", "<html><body>failed</body></html>");
  host->set_failed_load_page([&](const std::wstring& failed) {
    failures.push_back(failed);
    return gui_test::widen(server.url("/failed"));
  });
  gui_test::page_server::reply binary("\x01\x02 not a page");
  binary.content_type = "application/x-wendra-test";
  server.add("/binary", [binary](const std::string&, const std::string&) { return binary; });
  gui_test::page_server::reply download("saved");
  download.content_type = "text/plain";
  download.headers = {{"Content-Disposition", "attachment; filename=saved.txt"}};
  server.add("/download", [download](const std::string&, const std::string&) { return download; });
  server.add("/after", "<html><body>after</body></html>");
  ASSERT_TRUE(load("/after"));

  struct row {
    const char* what;
    std::string address;
    bool fails;
  };
  const row rows[] = {
      {"a port the engine blocks", "http://127.0.0.1:9/", true},
      {"an answer of a type the engine cannot show", server.url("/binary"), true},
      {"a download", server.url("/download"), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    failures.clear();
    completed.clear();
    signals.browser->navigate(gui_test::widen(r.address));
    if (r.fails) {
      EXPECT_TRUE(run_until([&] { return !failures.empty() && completed_with("/failed"); }))
          << "failures: " << failures.size() << ", loads completed: " << completed.size();
      EXPECT_EQ(failures, std::vector<std::wstring>{gui_test::widen(r.address)});
      EXPECT_EQ(std::count(completed.begin(), completed.end(), L"about:blank"), 0);
    } else {
      ASSERT_TRUE(run_until([&] { return server.requested("/download"); }));
    }
    ASSERT_TRUE(load("/after"));
    if (!r.fails) {
      EXPECT_TRUE(failures.empty());
    }
  }
}

// F5 on our failed-load page tries the address that failed again (the page itself cannot reach a port the
// engine blocks), and it fails again to our page.
TEST_F(NaviBrowserTest, F5OnTheFailedPageTriesTheFailedAddressAgain) {
  std::vector<std::wstring> failures;
  server.add("/failed", "<html><body>failed</body></html>");
  host->set_failed_load_page([&](const std::wstring& failed) {
    failures.push_back(failed);
    return gui_test::widen(server.url("/failed"));
  });
  const std::wstring blocked = L"http://127.0.0.1:9/";
  signals.browser->navigate(blocked);
  ASSERT_TRUE(run_until([&] { return completed_with("/failed"); })) << "our failed page did not show";

  // The view takes the keys once clicked, as a user does: clicked again until the view has the keyboard focus
  // in the active window (a click before the window manager showed the window misses). F5 goes once: a second
  // would try the address once more.
  const auto typed_in = [&] {
    return gui_test::has_input_focus(*win) && gtk_widget_has_focus(GTK_WIDGET(view_in(*win)));
  };
  const auto inside = gui_test::client_to_screen(*win, 8, 8);
  for (int tries = 0; !typed_in() && tries < 30; ++tries) {
    gui_test::click(inside.first, inside.second);
    run_until(typed_in, 2000);
  }
  ASSERT_TRUE(typed_in()) << "the view has not the keyboard focus after clicks";
  completed.clear();
  gui_test::key_sender f5({"F5"}, typed_in, [&] { return failures.size() >= 2 && completed_with("/failed"); },
                          gui_test::page_load_ms, 0);
  ASSERT_TRUE(run_until([&] { return f5.finished(); })) << f5.account();
  EXPECT_TRUE(f5.acted()) << f5.account();
  EXPECT_EQ(failures, (std::vector<std::wstring>{blocked, blocked}));
}

}  // namespace

namespace {

// The window may go first (its owner's teardown order); the host and its control stay safe to use.
TEST(NaviBrowserLifetimeTest, HostAndChildOutlivingTheirWindowAreSafe) {
  ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
  gui::window_style style;
  style.place = gui::rect{0, 0, 100, 100};
  auto win = gui::window::create(style);
  gui::window_style child_style;
  child_style.kind = gui::window_kind::child;
  child_style.parent = win.get();
  child_style.place = gui::rect{0, 0, 10, 10};
  auto child = gui::window::create(child_style);
  wdra::browser_signals signals;
  auto host = std::make_unique<navi_browser>(&signals);
  ASSERT_TRUE(host->create(*win, gui::rect{0, 0, 100, 100}, true));
  signals.browser = host->control();
  win.reset();
  signals.browser->navigate(L"about:blank");
  host.reset();
  child.reset();
  signals.browser->navigate(L"about:blank");  // the host is gone: nothing happens
  EXPECT_EQ(signals.browser->location_url(), L"");
}

}  // namespace
