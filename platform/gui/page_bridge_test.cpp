#include "platform/gui/page_bridge.h"

#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/navi_browser.h"
#include "platform/gui/navi_browser_impl.h"
#include "platform/gui/window.h"
#include "unilog/err_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

namespace gui = platform::gui;
using texts = std::vector<std::wstring>;

namespace {

// Every wait here is on the browser engine's processes.
bool run_until(const std::function<bool()>& done, int timeout_ms = gui_test::page_load_ms) {
  return gui_test::run_until(done, timeout_ms);
}

TEST(CmdSocketTest, DispidsComeFromOneCounterAndARepeatedNameKeepsTheFirst) {
  wui::ie_cmd_socket a, b;
  int first_calls = 0, second_calls = 0;
  a.add_cmd(L"one", [&](texts*) { ++first_calls; });
  a.add_cmd(L"one", [&](texts*) { ++second_calls; });  // refused, but takes a number
  a.add_cmd(L"two", [](texts*) {});
  b.add_cmd(L"one", [](texts*) {});                    // another command object: a new dispid
  std::vector<int32_t> ia, ib;
  EXPECT_TRUE(a.get_ids_of_names({L"one", L"two"}, &ia));
  EXPECT_TRUE(b.get_ids_of_names({L"one"}, &ib));
  ASSERT_EQ(ia.size(), 2u);
  EXPECT_GE(ia[0], 1);
  EXPECT_EQ(ia[1], ia[0] + 2);
  EXPECT_EQ(ib[0], ia[0] + 3);
  wui::invoke_result r;
  a.invoke(ia[0], wui::dispatch_method, nullptr, &r);
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
}

TEST(CmdSocketTest, AnswersNamesPropertiesAndCallsAsTheBrowserExpects) {
  wui::ie_cmd_socket s;
  texts got;
  int calls = 0;
  s.add_cmd(L"cmd", [&](texts* args) { got = *args, ++calls; });
  s.add_cmd(L"boom", [](texts*) { throw std::runtime_error("bad"); });
  std::string error;
  s.set_error_handler([&](const std::wstring&, const std::string& what) { error = what; });

  std::vector<int32_t> ids;
  EXPECT_FALSE(s.get_ids_of_names({L"cmd", L"nosuch", L"CMD"}, &ids));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], wui::dispid_unknown);
  EXPECT_EQ(ids[2], wui::dispid_unknown);  // names compare exactly
  EXPECT_TRUE(s.get_ids_of_names({}, &ids));

  wui::invoke_result r;
  std::vector<int32_t> cmd;
  s.get_ids_of_names({L"cmd", L"boom"}, &cmd);

  // A property read answers true and runs nothing.
  r = {};
  s.invoke(cmd[0], wui::dispatch_propertyget, nullptr, &r);
  EXPECT_EQ(std::get<bool>(r), true);
  EXPECT_EQ(calls, 0);

  // A call runs the handler before it returns and answers "OK".
  texts args{L"a", L"5"};
  r = {};
  s.invoke(cmd[0], wui::dispatch_method | wui::dispatch_propertyget, &args, &r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, (texts{L"a", L"5"}));
  EXPECT_EQ(std::get<std::wstring>(r), L"OK");

  // An unknown dispid does nothing; the download-control query gets its fixed answer.
  r = {};
  s.invoke(999999, wui::dispatch_method, &args, &r);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r));
  s.invoke(wui::dispid_ambient_dlcontrol, wui::dispatch_propertyget, nullptr, &r);
  EXPECT_EQ(std::get<int32_t>(r), 0x70);

  // A failing handler's error stays here.
  r = {};
  s.invoke(cmd[1], wui::dispatch_method, &args, &r);
  EXPECT_EQ(std::get<std::wstring>(r), L"OK");
  EXPECT_EQ(error, "bad");
}

// The page side, end to end: a page of our own served on 127.0.0.1 calls window.external. The cases share one
// window and view, as a new view starts a web process of its own (seconds on a loaded machine); each case loads
// a document of its own in it and gives it a bridge of its own.
class BridgeTest : public ::testing::Test {
 protected:
  struct shared_view {
    gui_test::page_server server;
    wdra::browser_signals signals;
    std::unique_ptr<gui::window> win;
    std::unique_ptr<navi_browser> host;
  };
  static std::unique_ptr<shared_view>& shared() {
    static std::unique_ptr<shared_view> view;
    return view;
  }

  static void SetUpTestSuite() {
    shared() = std::make_unique<shared_view>();
    shared_view& v = *shared();
    v.server.add("/bridge",
                 "<html><body><script>"
                 "function js_callback() { window.external.echo.apply(null, Array.prototype.slice.call(arguments)); }"
                 "function call_late() { window.external.late('z'); }"
                 "function rewrite_and_call() {"
                 "  history.replaceState(null, '', '/elsewhere'); window.external.result('rewritten', location.pathname);"
                 "}"
                 "function start() {"
                 "  var r = window.external.some_cmd('a', 5);"
                 "  window.external.result(r, typeof window.external.some_cmd,"
                 "                         String(window.external.some_cmd == true), typeof window.external.nosuch);"
                 "}"
                 "</script></body></html>");
    v.server.add("/other", "<html><body>other</body></html>");
    // Pages of the same site that give themselves the bridge page's address without loading it.
    v.server.add("/rewrite-head",
                 "<html><head><script>history.replaceState(null, '', '/bridge');</script></head><body>x</body></html>");
    v.server.add("/rewrite-onload",
                 "<html><body><script>onload = function () { history.replaceState(null, '', '/bridge'); };"
                 "</script></body></html>");
    v.server.add("/push-onload",
                 "<html><body><script>onload = function () { history.pushState(null, '', '/bridge'); };"
                 "</script></body></html>");
    v.server.add("/go-back",
                 "<html><body><script>onload = function () { setTimeout(function () { history.back(); }, 0); };"
                 "</script></body></html>");
    // Rewritten, left and gone back to: shown again from the engine's history, not loaded.
    v.server.add("/back-a",
                 "<html><body><script>onload = function () { history.replaceState(null, '', '/bridge');"
                 " setTimeout(function () { location.href = '/back-b'; }, 0); };</script></body></html>");
    v.server.add("/back-b",
                 "<html><body><script>onload = function () { setTimeout(function () { history.back(); }, 0); };"
                 "</script></body></html>");
    if (!gui_test::start_gui()) return;  // each case fails on it
    gui::window_style style;
    style.place = gui::rect{0, 300, 320, 540};
    v.win = gui::window::create(style);
    v.host = std::make_unique<navi_browser>(&v.signals);
    if (!v.host->create(*v.win, gui::rect{0, 0, 320, 240}, false)) return;
    v.signals.browser = v.host->control();
    v.win->show();
  }
  static void TearDownTestSuite() { shared().reset(); }

  void SetUp() override {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
    ASSERT_TRUE(signals.browser) << "the shared view did not start";
    // This case's own: its slots go with it.
    completed = signals.document_complete.connect(
        [this](const std::shared_ptr<wdra::web_document>& d, const std::wstring& a) {
          if (a == gui_test::widen(server.url("/bridge"))) doc = d;
          last = a;
          last_doc = d;
          seen.push_back(a);
        });
    plugin = std::make_shared<wui::game_ie_plugin>();
    auto* ext = plugin->get_external();
    ext->add_cmd(L"some_cmd", [this](texts* a) {
      some_cmd.push_back(*a);
      on_window_thread = std::this_thread::get_id() == main_thread;
      order.push_back("some_cmd");
    });
    ext->add_cmd(L"result", [this](texts* a) { result = *a, order.push_back("result"); });
    ext->add_cmd(L"echo", [this](texts* a) { echo.push_back(*a); });
  }

  // Loads the bridge page and installs the bridge in it; the caller stops at a failure (coop may be null).
  ::testing::AssertionResult open_bridge() {
    signals.browser->navigate(gui_test::widen(server.url("/bridge")));
    if (!run_until([&] { return doc != nullptr; }))
      return ::testing::AssertionFailure() << "the bridge page did not load";
    coop = std::make_unique<wui::html_doc_cooperate>(doc, plugin);
    coop->set_error_handler([this](const wdra::wdra_err& e) { errors.push_back(e.message()); });
    if (!run_until([&] { return coop->installed(); }))
      return ::testing::AssertionFailure() << "the bridge was not installed in the page";
    return ::testing::AssertionSuccess();
  }

  gui_test::page_server& server = shared()->server;
  wdra::browser_signals& signals = shared()->signals;
  std::thread::id main_thread = std::this_thread::get_id();
  std::shared_ptr<wdra::web_document> doc, last_doc;
  std::wstring last;
  std::vector<std::wstring> seen;
  std::shared_ptr<wui::op_support_plugin> plugin;
  std::unique_ptr<wui::html_doc_cooperate> coop;
  std::vector<texts> some_cmd, echo;
  texts result;
  std::vector<std::string> order;
  std::vector<std::wstring> errors;
  bool on_window_thread = false;
  boost::signals2::scoped_connection completed;  // first to go: its slot writes the members above
};

TEST_F(BridgeTest, PageCallsCommandsWithTextArgumentsAndGetsOkAtOnce) {
  ASSERT_TRUE(open_bridge());
  coop->invoid_js(L"start", nullptr);
  ASSERT_TRUE(run_until([&] { return !result.empty(); }));
  ASSERT_EQ(some_cmd.size(), 1u);
  EXPECT_EQ(some_cmd[0], (texts{L"a", L"5"}));
  EXPECT_TRUE(on_window_thread);
  // "OK" at once; a command is a function whose plain read is true; an unknown name is not a function.
  EXPECT_EQ(result, (texts{L"OK", L"function", L"true", L"undefined"}));
  EXPECT_EQ(order, (std::vector<std::string>{"some_cmd", "result"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(BridgeTest, RepliesReachThePageAsValuesUnchanged) {
  ASSERT_TRUE(open_bridge());
  const std::wstring tricky = L"say \"hi\"'); alert('x\\y\nnext line \u4e2d\u6587 \u2713 \U0001F600";
  texts reply{L"get_friends", L"true", tricky, L"{\"a\":[1,2]}"};
  coop->invoid_js(L"js_callback", &reply);
  ASSERT_TRUE(run_until([&] { return !echo.empty(); }));
  EXPECT_EQ(echo[0], reply);

  coop->invoid_js(L"no_such_function", &reply);
  ASSERT_TRUE(run_until([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], L"invoid_js error!");
}

TEST_F(BridgeTest, AReplacedDocumentGetsNoBridgeAndNoReplies) {
  signals.browser->navigate(gui_test::widen(server.url("/bridge")));
  ASSERT_TRUE(run_until([&] { return doc != nullptr; }));
  signals.browser->navigate(gui_test::widen(server.url("/other")));
  ASSERT_TRUE(run_until([&] { return last == gui_test::widen(server.url("/other")); }));

  wui::html_doc_cooperate stale(doc, plugin);
  stale.set_error_handler([this](const wdra::wdra_err& e) { errors.push_back(e.message()); });
  texts reply{L"x"};
  stale.invoid_js(L"js_callback", &reply);
  ASSERT_TRUE(run_until([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], L"cant't load java script");
  EXPECT_FALSE(stale.installed());
  EXPECT_TRUE(echo.empty());
  EXPECT_THROW(stale.invoid_js(L"js_callback", &reply), wdra::run_err);
}

TEST_F(BridgeTest, CommandsAddedLaterReachTheInstalledDocument) {
  ASSERT_TRUE(open_bridge());
  texts got;
  plugin->get_external()->add_cmd(L"late", [&](texts* a) { got = *a; });
  coop->invoid_js(L"call_late", nullptr);
  ASSERT_TRUE(run_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (texts{L"z"}));
}

// The bridge belongs to the document loaded from the accepted address. A page of the same site that gives itself
// that address afterwards (history.replaceState, pushState, or shown again from the history under it) is
// reported at the address it was loaded from, and the web process refuses it a bridge asked for the accepted
// address; only the document really loaded from there answers through the bridge.
TEST_F(BridgeTest, ADocumentIsJudgedByTheAddressItWasLoadedFrom) {
  const std::wstring bridge = gui_test::widen(server.url("/bridge"));
  struct row {
    const char* what;
    std::string path;
    std::string shown_after;  // the page last shown before the document judged
  };
  const row rows[] = {
      {"rewritten while it loads", "/rewrite-head", ""},
      {"rewritten once it has loaded", "/rewrite-onload", ""},
      {"pushed once it has loaded", "/push-onload", ""},
      {"shown again from the history under the rewritten address", "/back-a", "/back-b"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    errors.clear();
    echo.clear();
    seen.clear();
    const std::wstring start = gui_test::widen(server.url(r.path));
    signals.browser->navigate(start);
    if (r.shown_after.empty()) {
      ASSERT_TRUE(run_until([&] { return !seen.empty() && (last == start || last == bridge); }));
      EXPECT_EQ(last, start) << "reported at the address it gave itself";
    } else {
      const std::wstring before = gui_test::widen(server.url(r.shown_after));
      ASSERT_TRUE(run_until([&] {
        auto at = std::find(seen.begin(), seen.end(), before);
        return at != seen.end() && at + 1 != seen.end();
      }));
    }
    // A bridge for the accepted address, asked for whatever document is shown now.
    auto* shown = dynamic_cast<gui::web_document_impl*>(last_doc.get());
    ASSERT_NE(shown, nullptr);
    auto asked = std::make_shared<gui::web_document_impl>(shown->link(), platform::gui::to_utf8(bridge));
    wui::html_doc_cooperate judged(asked, plugin);
    judged.set_error_handler([this](const wdra::wdra_err& e) { errors.push_back(e.message()); });
    const texts probe{L"probe"};
    judged.invoid_js(L"js_callback", &probe);
    ASSERT_TRUE(run_until([&] { return !errors.empty() || !echo.empty(); }));
    if (judged.installed()) {
      // Only the bridge page itself, loaded anew from its address, answers.
      EXPECT_EQ(echo, std::vector<texts>{probe});
    } else {
      EXPECT_EQ(errors, std::vector<std::wstring>{L"cant't load java script"});
    }
  }
}

// Gone back to, the bridge page is loaded again and answers through the bridge a control gives it anew.
TEST_F(BridgeTest, ThePageGoneBackToGetsTheBridgeAgain) {
  ASSERT_TRUE(open_bridge());
  coop.reset();
  doc.reset();
  signals.browser->navigate(gui_test::widen(server.url("/go-back")));
  ASSERT_TRUE(run_until([&] { return doc != nullptr; })) << "the bridge page did not show again";
  coop = std::make_unique<wui::html_doc_cooperate>(doc, plugin);
  coop->set_error_handler([this](const wdra::wdra_err& e) { errors.push_back(e.message()); });
  const texts probe{L"again"};
  coop->invoid_js(L"js_callback", &probe);
  ASSERT_TRUE(run_until([&] { return !echo.empty() || !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::wstring>{});
  EXPECT_EQ(echo, std::vector<texts>{probe});
}

// The document loaded from the accepted address keeps its commands when it rewrites its own address.
TEST_F(BridgeTest, TheLoadedDocumentKeepsItsCommandsWhenItRewritesItsAddress) {
  ASSERT_TRUE(open_bridge());
  coop->invoid_js(L"rewrite_and_call", nullptr);
  ASSERT_TRUE(run_until([&] { return !result.empty(); }));
  EXPECT_EQ(result, (texts{L"rewritten", L"/elsewhere"}));
  texts got;
  plugin->get_external()->add_cmd(L"late", [&](texts* a) { got = *a; });
  coop->invoid_js(L"call_late", nullptr);
  ASSERT_TRUE(run_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (texts{L"z"}));
}

}  // namespace
