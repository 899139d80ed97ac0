// The account page end to end: the real game window (wen_view) is started for
// the account tab of an installation of the test's own; its page comes from
// the local files of the virtual host through the window's proxy, and the
// page's script runs the account commands.  The test is the main program's
// main window and sees what the page sends it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <tuple>
#include <utility>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "base/layout_record.h"
#include "navi/games/farm_fixture.h"
#include "navi/games/test_clock.h"
#include "navi/test_main_window.h"
#include "navi/test_space.h"
#include "platform/gui/gui_test_util.h"
#include "remote/test_http_server.h"
#include "text/text_utls.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/shared_handle.h"

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

using navi_test::put;

// An installation of the test's own with the account page's settings.
struct installation : navi_test::space {
    installation()
        : space("pages", "\"version\" : \"1.0.0.7\", \"single_win\" : \"true\", \"log_level\" : \"debug\","
                         " \"account_phrase\" : \"navipagesaccount\"") {
        put(home() / "conf" / "account.conf", "{ \"open_proxy\" : \"true\" }");
        put(home() / "res" / "datas" / "urls.dat",
            "{ \"virtual_account_url\" : \"http://wendra.local/account/index.html\","
            " \"local_virtual_domain\" : \"wendra.local\" }");
    }
    fs::path page(const std::string& path) const { return home() / "res" / "datas" / "d2VuZHJhLmxvY2Fs" / path; }
};

// The main program's main window: the pairing and the page's commands.
struct main_window : navi_test::main_window {
    using navi_test::main_window::main_window;
    bool pump_until(std::function<bool()> until, std::chrono::seconds limit = 90s) {
        return navi_test::main_window::pump_until(std::move(until), limit);
    }
    // The answers the page reported: each js_callback call comes back as the
    // title of a blank tab it asks for.
    std::vector<std::string> answers() const {
        std::vector<std::string> out;
        // The page's reports hold "|"; other blank tabs (the TV tab) are the commands' own.
        for (const std::string& title : blank_titles())
            if (title.find('|') != std::string::npos)
                out.push_back(title);
        return out;
    }
};

// The page's script: one account command after the other, each answer reported.
const char* const account_script = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var e = null, step = 0;
var steps = [
  function () { e.whereis(); },
  function () { e.list_accounts(); },
  function () { e.add_account(JSON.stringify({qq: "10001", uid: 7, pwd: "pw-secret", name: "小明", headpic: "", lasttime: 1})); },
  function () { e.add_account("not json"); },
  function () { e.list_accounts(); },
  function () { e.open_account("10001", "qqfarm"); },
  function () { e.set_current_user("42", "ann"); },
  function () { e.logout(); },
  function () { e.del_account("10001"); },
  function () { e.list_accounts(); },
  function () { e.get_version(); }
];
function js_callback() {
  var a = Array.prototype.slice.call(arguments);
  if (a[0] === "new_blank_navi") return;
  e.new_blank_navi(a.join("|"), "t", "def", "about:blank");
  if (step < steps.length) steps[step++]();
}
var t = setInterval(function () {
  if (!window.external || typeof window.external.list_accounts !== "function") return;
  clearInterval(t);
  e = window.external;
  steps[step++]();
}, 50);
</script></head><body>account</body></html>)";

struct pages_gui : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(platform::gui::init()) << "no display"; }
    installation inst;
    platform::process view;

    // The installation's settings for a farm window whose pages all come through the test's site, its proxy
    // (`farm_conf`: the farm's qqfarm.conf).
    void use_proxy(int port, const std::string& farm_conf) {
        put(inst.home() / "conf" / "qqfarm.conf", farm_conf);
        put(inst.home() / "res" / "datas" / "urls.dat",
            "{ \"virtual_qq_url\" : \"http://wendra.local/games/\", \"qqgame_virtual_domain\" : \"wendra.local\" }");
        put(inst.root / "appdata" / "_userconf" / "user_options.db",
            db_encode("{ \"open_proxy\" : true, \"proxy_address\" : \"127.0.0.1\", \"proxy_port\" : \"" +
                      std::to_string(port) + "\" }"));
    }

    // The installation's settings for a farm window whose start page is `script`, served from local files.
    void use_farm_page(const char* script) {
        put(inst.home() / "conf" / "qqfarm.conf", "{ \"open_proxy\" : \"true\" }");
        put(inst.home() / "res" / "datas" / "urls.dat",
            "{ \"virtual_qq_url\" : \"http://wendra.local/games/\", \"qqgame_virtual_domain\" : \"wendra.local\" }");
        put(inst.page("games/qqfarm.html"), script);
    }

    // Starts the installation's game window for the tab's account, as the main program does.
    void start_view(const std::string& account_json, const std::string& password) {
        platform::start_options options;
        options.secret = password;
        view = platform::process::start((inst.root / "Bin" / "wen_view").string(), {account_json}, options);
        ASSERT_TRUE(view);
    }
    void TearDown() override {
        if (view)
            view.terminate(10s);
    }
};

TEST_F(pages_gui, AccountPageFromLocalFilesRunsTheAccountCommands) {
    put(inst.page("account/index.html"), account_script);
    main_window main(inst.title);
    start_view(navi_test::tab_account("wendra", "account", "default", "navi", "account"), "");

    ASSERT_TRUE(main.pump_until([&] { return main.answers().size() >= 11; }))
        << "answers so far: " << main.answers().size();
    const std::vector<std::string> a = main.answers();
    EXPECT_EQ(a[0], "whereis|wendra");
    EXPECT_EQ(a[1], "list_accounts|true|[]");
    EXPECT_EQ(a[2].rfind("add_account|true|", 0), 0u) << a[2];
    EXPECT_EQ(a[3], "add_account|false|not json");
    EXPECT_NE(a[4].find("\"10001\""), std::string::npos) << a[4];
    EXPECT_EQ(a[4].find("pw-secret"), std::string::npos) << a[4];
    EXPECT_EQ(a[5], "open_account|true");
    EXPECT_EQ(a[6], "set_current_user|true|42");
    EXPECT_EQ(a[7], "logout|true");
    EXPECT_EQ(a[8], "del_account|true|10001");
    EXPECT_EQ(a[9], "list_accounts|true|[]");
    EXPECT_EQ(a[10], "get_version|true|1.0.0.7");

    // What reached the main program.
    bool farm_tab = false;
    for (const Json::Value& item : main.tabs()) {
        if (item["game"].asString() == "qqfarm") {
            farm_tab = true;
            EXPECT_EQ(item["username"].asString(), "10001");
            EXPECT_EQ(base64_decode_text(item["nickname"].asString()), "小明");
            EXPECT_EQ(item["password"].asString(), "");
        }
    }
    EXPECT_TRUE(farm_tab);
    const std::vector<Json::Value> login = main.json_after(L"USER_LOGIN@");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["id"].asInt(), 42);
    EXPECT_EQ(login[0]["username"].asString(), "ann");
    EXPECT_EQ(main.starting(L"USER_LOGOUT@"), std::vector<std::wstring>{L"USER_LOGOUT@logout"});
}

// The farm page's script: every farm command but the two reminders (which
// would ask about the clock in a box), then a captured farm reply, then a link
// to a refused site; the page reloaded after the refusal says so.
const char* const farm_script = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var e = null, step = 0;
var round = Number(sessionStorage.getItem("round") || "0") + 1;
sessionStorage.setItem("round", String(round));
function report(text) { e.new_blank_navi(text, "t", "def", "about:blank"); }
var steps = [
  function () { e.update_account("10001", "pw"); },
  function () { e.get_account(); },
  function () { e.get_my_farm(); },
  function () { e.get_my_pasture(); },
  function () { e.get_farm_wait("xiaoyou"); },
  function () { e.get_friends(); },
  function () { e.set_farm_help(); },
  function () { e.set_pastrue_help(); },
  function () { e.get_current_pasture(); },
  function () { e.get_current_farm(); },
  function () { e.crops_data(); },
  function () { e.animals_data(); },
  function () { e.open_wdtv(); },
  function () { e.open_ddt(); },
  function () { e.open_wdfm(); },
  function () { e.open_qzone("10001"); },
  function () {
    var x = new XMLHttpRequest();
    x.open("POST", "http://nc.qzone.qq.com/cgi-bin/cgi_farm_index?mod=user&act=run&ownerId=1001&uinX=10001");
    x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    x.send("farmKey=abc");
  }
];
function js_callback() {
  var a = Array.prototype.slice.call(arguments);
  if (a[0] === "new_blank_navi") return;
  if (a[0] === "get_current_farm" && a[2].indexOf("1001") >= 0) {
    report("notice|" + a.join("|"));
    location.href = "http://qz.test/other.html";
    return;
  }
  report(a[0] + "|" + a[1] + "|" + a.length);
  if (step < steps.length) steps[step++]();
}
var t = setInterval(function () {
  if (!window.external || typeof window.external.get_friends !== "function") return;
  clearInterval(t);
  e = window.external;
  if (round > 1) { report("reloaded|" + round); return; }
  steps[step++]();
}, 50);
</script></head><body>farm</body></html>)";

TEST_F(pages_gui, FarmPageAnswersItsCommandsCapturesRepliesAndRefusesForeignSites) {
    // The user's upstream proxy stands for the game site: it replays the recorded farm reply.
    const std::string fixture = farm_test::fixture_text("farmland_owner.http");
    const std::string response = fixture.substr(fixture.find("=== response ===\n") + 17);
    const std::string head = response.substr(0, response.find("\n\n"));
    const std::string body = response.substr(response.find("\n\n") + 2);
    wdra::test_http_server site([&](const wdra::test_http_server::request& rq) {
        wdra::test_http_server::reply rp;
        if (rq.target.find("/cgi-bin/cgi_farm_index") == std::string::npos) {
            rp.status = 404;
            return rp;
        }
        rp.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Encoding", "gzip"}};
        rp.body = farm_test::gzip_text(body);
        return rp;
    });
    ASSERT_NE(head.find("gzip"), std::string::npos);
    use_proxy(site.port(), "{ \"open_proxy\" : \"true\", \"open_record\" : \"true\", \"qzone_host\" : \"qz.test\" }");
    put(inst.page("games/qqfarm.html"), farm_script);

    main_window main(inst.title);
    start_view(navi_test::tab_account("Tencent", "qqfarm", "qzone", "10001"), "pw");

    auto has = [&](const std::string& prefix) {
        for (const std::string& a : main.answers())
            if (a.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(main.pump_until([&] { return has("reloaded|2"); }))
        << "answers so far: " << main.answers().size();
    const std::vector<std::string> a = main.answers();
    const std::vector<std::string> expected = {
        "update_account|true|2",     "get_account|true|3",      "get_current_farm|true|3",
        "get_current_pasture|true|3", "get_farm_wait|true|4",   "get_friends|true|3",
        "set_farm_help|true|3",      "set_pasture_help|true|4", "get_current_pasture|true|3",
        "get_current_farm|true|3",   "crops_data|true|3",       "animals_data|true|3",
        "open_wdtv|true|2",          "cmd_open_ddt|true|2",     "open_wdfm|true|2",
        "open_qzone|true|2"};
    ASSERT_GE(a.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + expected.size()), expected);
    EXPECT_TRUE(has("notice|get_current_farm|true|"));
    // The refused site was never asked for; the farm reply came through the proxy.
    bool farm_asked = false;
    for (const auto& rq : site.requests()) {
        EXPECT_EQ(rq.target.find("qz.test"), std::string::npos) << rq.target;
        farm_asked = farm_asked || rq.target.find("cgi_farm_index") != std::string::npos;
    }
    EXPECT_TRUE(farm_asked);
}

// A farm page that asks for one reminder and reports the answer.
const char* const remind_script = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var e = null;
function js_callback() {
  var a = Array.prototype.slice.call(arguments);
  if (a[0] !== "new_blank_navi") e.new_blank_navi(a.join("|"), "t", "def", "about:blank");
}
var t = setInterval(function () {
  if (!window.external || typeof window.external.add_farm_remind !== "function") return;
  clearInterval(t);
  e = window.external;
  e.add_farm_remind("qzone", btoa("abc"), "123", "40", "2", String(Math.floor(Date.now() / 1000) + 3600));
}, 50);
</script></head><body>farm</body></html>)";

TEST_F(pages_gui, FarmReminderReachesARunningClock) {
    use_farm_page(remind_script);
    const navi_test::running_clock clock(inst);
    ASSERT_TRUE(clock.process);
    main_window main(inst.title);
    ASSERT_TRUE(main.pump_until([] { return platform::shared_handle::find_live("WENDRA_CLOCK_HANDLE") != 0; }, 60s))
        << "the clock published no window";

    start_view(navi_test::tab_account("Tencent", "qqfarm", "qzone", "10001"), "pw");
    ASSERT_TRUE(main.pump_until([&] { return !main.answers().empty(); })) << "no answer";
    EXPECT_EQ(main.answers()[0], "add_farm_remind|true|kept");
}

// Another program holds the clock's store's turn while the reminder arrives: the
// clock cannot save it at once, holds it and saves it once the turn is free; the
// page hears that it was taken and is held (not that no clock received it).
TEST_F(pages_gui, FarmReminderHeldByABusyClockIsAnsweredHeldAndSavedLater) {
    use_farm_page(remind_script);
    const fs::path data = navi_test::clock_data(inst);
    fs::create_directories(data);
    const int turn = ::open((data / ".Clock.db.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(turn, 0);
    const navi_test::running_clock clock(inst);
    ASSERT_TRUE(clock.process);
    // The other program lets the turn go before the clock ends.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_turn{turn};
    main_window main(inst.title);
    ASSERT_TRUE(main.pump_until([] { return platform::shared_handle::find_live("WENDRA_CLOCK_HANDLE") != 0; }, 60s))
        << "the clock published no window";
    ASSERT_EQ(::flock(turn, LOCK_EX), 0);  // the other program's turn, from now on

    start_view(navi_test::tab_account("Tencent", "qqfarm", "qzone", "10001"), "pw");
    ASSERT_TRUE(main.pump_until([&] { return !main.answers().empty(); })) << "no answer";
    EXPECT_EQ(main.answers()[0], "add_farm_remind|true|held");
    EXPECT_FALSE(fs::exists(data / "Clock.db")) << "saved while the turn was held";

    ASSERT_EQ(::flock(turn, LOCK_UN), 0);
    const auto saved = [&] {
        boost::system::error_code ec;
        return fs::exists(data / "Clock.db", ec) && navi_test::read_text(data / "Clock.db").find("tag") != std::string::npos;
    };
    EXPECT_TRUE(main.pump_until(saved, 30s)) << "the clock did not save the reminder it held";
}

// The farm's start page, and what it runs in the rounds of the hostile pages test: it sends each page of the
// same host in turn (they come back to it by reloading the address they gave themselves, the start address),
// reports what the page saw of window.external as it left, and at last shows a frame of another site and two
// links to new windows for the player to click; a click on the second also asks for fifty windows by script, and
// reports "done" after the engine has asked for all of them (the link's own included).
const char* const hostile_start_script = R"page(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var rows = ["rewrite-head.html", "push-onload.html"];
var e = null;
function report(text) { e.new_blank_navi(text, "t", "def", "about:blank"); }
function js_callback() {}
var clicks = 0;
var t = setInterval(function () {
  if (!window.external || typeof window.external.get_account !== "function") return;
  clearInterval(t);
  e = window.external;
  var row = Number(sessionStorage.getItem("row") || "0");
  if (row === 0) report("start|" + typeof e.get_account);
  else report("row|" + rows[row - 1] + "|" + sessionStorage.getItem("seen"));
  if (row < rows.length) {
    sessionStorage.setItem("row", String(row + 1));
    sessionStorage.setItem("start", location.pathname + location.search);
    location.href = "/games/" + rows[row];
    return;
  }
  onmessage = function (m) {
    if (m.data !== "opened") return;
    document.getElementById("links").style.display = "block";
    report("frame|opened");
  };
  var f = document.createElement("iframe");
  f.src = "http://evil.test/frame.html";
  document.body.appendChild(f);
}, 50);
</script></head><body style="margin:0">
<div id="links" style="display:none">
<a target="_blank" href="wentest://clicked?secret=1" onclick="report('clicked|left')"
   style="position:fixed;left:0;top:0;width:50%;height:100%;background:#fdd">wentest</a>
<a target="_blank" href="http://evil.test/clicked.html" onclick="var c = ++clicks; report('clicked|right' + c);
   for (var i = 0; i < 50; i++) window.open('http://evil.test/clicked.html?click' + c + '-' + i);
   setTimeout(function () { report('done|right' + c); }, 0)"
   style="position:fixed;left:50%;top:0;width:50%;height:100%;background:#dfd">http</a>
</div></body></html>)page";

// A page of the farm's host that gives itself the start address; as it leaves, it notes what it saw of
// window.external. It leaves by reloading its address, after the window had the load's end.
std::string hostile_page(const std::string& rewrite_at_load) {
    return R"(<!DOCTYPE html><html><head><script>
var start = sessionStorage.getItem("start");
)" + (rewrite_at_load.empty() ? std::string("history.replaceState(null, \"\", start);\n") : std::string()) +
           R"(addEventListener("pagehide", function () {
  var e = window.external;
  var seen = typeof (e && e.get_account);
  if (seen === "function") e.get_account();
  sessionStorage.setItem("seen", seen);
});
onload = function () {
)" + rewrite_at_load +
           R"(  setTimeout(function () { location.reload(); }, 0);
};
</script></head><body>other</body></html>)";
}

// The desktop's handler of web addresses and of a program's own scheme, in the test desktop's XDG folders: it
// writes each address it is started for into a file.
struct recording_handler {
    fs::path desktop_file, defaults, script, record;
    explicit recording_handler(const fs::path& folder) {
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (!data || !config)
            return;
        script = folder / "record-address";
        record = folder / "opened.txt";
        put(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
        fs::permissions(script, fs::owner_all);
        desktop_file = fs::path(data) / "applications" / "wendra-test-recorder.desktop";
        put(desktop_file, "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" + script.string() +
                              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/wentest;\n");
        defaults = fs::path(config) / "mimeapps.list";
        put(defaults, "[Default Applications]\nx-scheme-handler/http=wendra-test-recorder.desktop\n"
                      "x-scheme-handler/https=wendra-test-recorder.desktop\n"
                      "x-scheme-handler/wentest=wendra-test-recorder.desktop\n");
    }
    ~recording_handler() {
        boost::system::error_code ec;
        fs::remove(desktop_file, ec);
        fs::remove(defaults, ec);
    }
    bool ready() const { return !record.empty(); }
    std::string opened() const { return fs::exists(record) ? navi_test::read_text(record) : std::string(); }
};

// Hostile pages in the farm's game window, with a recording handler for the addresses the desktop would open.
// The start page gets its commands; pages of the same host that give themselves the start address get none; a
// frame of another site that opens a program's scheme and a page by itself starts nothing; a click on a link to a
// new window opens a web address in the desktop's browser, and one of another scheme nothing; a click whose
// handler asks for fifty windows starts the desktop's browser once, and a second click once more.
TEST_F(pages_gui, HostilePagesGetNoCommandsAndStartNoProgramWithoutAClick) {
    const recording_handler handler(inst.root);
    ASSERT_TRUE(handler.ready()) << "the test desktop's XDG folders are not set";
    // The user's upstream proxy stands for the other site.
    wdra::test_http_server site([&](const wdra::test_http_server::request& rq) {
        if (rq.target.find("evil.test/frame.html") != std::string::npos)
            return wdra::test_http_server::page(
                "<html><body><script>window.open('wentest://frame?secret=1');"
                " window.open('http://evil.test/popup.html'); parent.postMessage('opened', '*');</script></body></html>");
        wdra::test_http_server::reply missing;
        missing.status = 404;
        return missing;
    });
    use_proxy(site.port(), "{ \"open_proxy\" : \"true\" }");
    put(inst.page("games/qqfarm.html"), hostile_start_script);
    put(inst.page("games/rewrite-head.html"), hostile_page(""));
    put(inst.page("games/push-onload.html"), hostile_page("  history.pushState(null, \"\", start);\n"));

    main_window main(inst.title);
    start_view(navi_test::tab_account("Tencent", "qqfarm", "qzone", "10001"), "pw");
    auto reported = [&](const std::string& text) {
        for (const std::string& a : main.answers())
            if (a == text)
                return true;
        return false;
    };
    ASSERT_TRUE(main.pump_until([&] { return reported("frame|opened") && main.plug != 0; }))
        << "answers so far: " << main.answers().size();
    std::vector<std::string> rounds;
    for (const std::string& a : main.answers())
        if (a.rfind("start|", 0) == 0 || a.rfind("row|", 0) == 0)
            rounds.push_back(a);
    EXPECT_EQ(rounds, (std::vector<std::string>{"start|function", "row|rewrite-head.html|undefined",
                                                "row|push-onload.html|undefined"}));

    // The player clicks the left link (another scheme), then the right one (a web address) twice. The desktop
    // starts its handler for each of them before the next click.
    const auto lines = [&] {
        const std::string opened = handler.opened();
        return std::count(opened.begin(), opened.end(), '\n');
    };
    for (const auto& click : {std::make_tuple(250, std::string("clicked|left"), 0),
                              std::make_tuple(770, std::string("clicked|right1"), 1),
                              std::make_tuple(770, std::string("clicked|right2"), 2)}) {
        const auto at = gui_test::client_to_screen(*main.window, std::get<0>(click), 400);
        bool landed = false;
        for (int tries = 0; !landed && tries < 20; ++tries) {
            gui_test::click(at.first, at.second);
            landed = main.pump_until([&] { return reported(std::get<1>(click)); }, 3s);
        }
        ASSERT_TRUE(landed) << std::get<1>(click);
        // The next click comes after this one's windows: else one of them could be the next click's one.
        if (std::get<2>(click) > 0) {
            const std::string done = "done|right" + std::to_string(std::get<2>(click));
            ASSERT_TRUE(main.pump_until([&] { return reported(done) && lines() >= std::get<2>(click); }, 30s))
                << "the desktop opened: " << handler.opened();
        }
    }
    // Time for any further start of the handler to show.
    main.pump_until([] { return false; }, 2s);
    EXPECT_EQ(handler.opened(), "http://evil.test/clicked.html?click1-0\nhttp://evil.test/clicked.html?click2-0\n");
    for (const auto& rq : site.requests())
        EXPECT_EQ(rq.target.find("popup"), std::string::npos) << rq.target;
}

}  // namespace
