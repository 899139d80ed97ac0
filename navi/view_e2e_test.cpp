// The game window program end to end: the test is the main program's main
// window (a window with the settings' title and a tab socket), starts the game
// window as a tab would and serves the game site on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/process.hpp>

#include "base/layout_record.h"
#include "navi/account_env.h"
#include "navi/navi_env.h"
#include "navi/test_main_window.h"
#include "navi/test_space.h"
#include "platform/gui/browser_env.h"
#include "platform/message_box.h"
#include "text/text_utls.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "remote/test_http_server.h"

namespace {

namespace fs = boost::filesystem;
namespace bp = boost::process;
using namespace std::chrono_literals;

// The game site: the start page asks window.external for a new tab and reports
// the reply of js_callback and the call's own result back as requests.
struct test_site {
    wdra::test_http_server server{[](const wdra::test_http_server::request& rq) {
        return wdra::test_http_server::page(rq.target.rfind("/start.html", 0) == 0 ? page() : "");
    }};

    unsigned short port() const { return server.port(); }
    bool saw(const std::string& start) const {
        for (const wdra::test_http_server::request& rq : server.requests())
            if (rq.target.rfind(start, 0) == 0)
                return true;
        return false;
    }
    static std::string page() {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>"
               "var n = 0;"
               "function js_callback() { var a = []; for (var i = 0; i < arguments.length; ++i) a.push(arguments[i]);"
               "  new Image().src = '/callback?' + a.join('|') + '&' + (++n); }"
               "var t = setInterval(function () {"
               "  if (window.external && typeof window.external.new_blank_navi === 'function') {"
               "    clearInterval(t);"
               "    var r = window.external.new_blank_navi('标题', 'user7', 'svc', 'http://example.test/x');"
               "    new Image().src = '/returned?' + r; } }, 50);"
               "document.addEventListener('visibilitychange', function () {"
               "  new Image().src = '/visibility?' + document.visibilityState + '&' + (++n); });"
               "</script></head><body>start</body></html>";
    }
};

// An installation of our own with the test's game window beside the programs
// and the logs written.
struct space : navi_test::space {
    space()
        : navi_test::space("view-e2e", "\"version\" : \"1.0.0.1\", \"log_level\" : \"debug\","
                                       " \"optimize_mem\" : \"true\", \"account_phrase\" : \"navipagesaccount\"") {
        add_test_peer();
        navi_test::put(home() / "conf" / "log_conf.dat", "{ \"auto_flush\" : 1, \"setting\" : { \"main\" : \"debug\" } }");
    }
    std::vector<fs::path> logs(const std::string& stem) const {
        std::vector<fs::path> found;
        const fs::path dir = appdata() / "_userdata" / "_temp" / "logs";
        if (fs::is_directory(dir))
            for (fs::directory_iterator it(dir), end; it != end; ++it)
                if (it->path().filename().string().rfind(stem, 0) == 0)
                    found.push_back(it->path());
        return found;
    }
};

std::string account_json(const std::string& game, const std::string& username) {
    return navi_test::tab_account("wendra", game, "svc", username);
}

using navi_test::read_text;

// The main program's main window as the game window sees it, with a look-up
// of the commands it got.
struct main_window : navi_test::main_window {
    using navi_test::main_window::main_window;
    std::wstring command(const std::wstring& prefix) const {
        const std::vector<std::wstring> found = starting(prefix);
        return found.empty() ? L"" : found.front();
    }
    bool got(const std::wstring& prefix) const { return !command(prefix).empty(); }
};

// A program run without a display (message boxes and dialogs answer from
// their recordings), its error output kept.
struct quiet_run {
    int exit_code = -1;
    std::string errors;
};

quiet_run run_quietly(main_window* shown_main, const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& extra = {}) {
    const fs::path err = fs::temp_directory_path() / fs::unique_path("view-err-%%%%%%");
    // The child takes our environment as it is when it starts: without DISPLAY, with the extras.
    const char* display = std::getenv("DISPLAY");
    const std::string kept_display = display ? display : "";
    ::unsetenv("DISPLAY");
    for (const auto& e : extra)
        ::setenv(e.first.c_str(), e.second.c_str(), 1);
    bp::child child(program, bp::args(args), bp::std_out > bp::null, bp::std_err > err.string(), bp::std_in < bp::null);
    for (const auto& e : extra)
        ::unsetenv(e.first.c_str());
    if (display)
        ::setenv("DISPLAY", kept_display.c_str(), 1);
    quiet_run r;
    // The main window keeps answering while the program runs.
    if (shown_main)
        shown_main->pump_until([&] { return !child.running(); }, 60s);
    if (!child.wait_for(60s))
        child.terminate();
    r.exit_code = child.exit_code();
    r.errors = read_text(err);
    fs::remove(err);
    return r;
}

// Ends the game window when a test leaves early, so no window outlives its test.
struct end_on_failure {
    platform::process& p;
    ~end_on_failure() { p.terminate(10s); }
};

// The game window's exit code once it ended, the main window answering meanwhile; empty after the bound.
std::optional<int> exit_code_of(platform::process& view, main_window& main) {
    std::optional<int> code;
    main.pump_until([&] { return (code = view.wait_for(0ms)).has_value(); }, 30s);
    return code;
}

struct view_e2e : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(platform::gui::init()) << "no display"; }
    space installation;
};

TEST_F(view_e2e, TabStartsPairsFollowsAndEndsTheGameWindow) {
    test_site site;
    const std::string start_page = "http://127.0.0.1:" + std::to_string(site.port()) + "/start.html";
    ::setenv("WENDRA_TEST_START_PAGE", start_page.c_str(), 1);
    main_window main(installation.title);
    platform::start_options options;
    options.secret = "pw-123";
    platform::process view =
        platform::process::start(installation.program("wen_view_peer"), {account_json("blank", "user7")}, options);
    ASSERT_TRUE(view);
    end_on_failure ender{view};

    // Pairing from the process the tab started; the plug shows in the tab.
    ASSERT_TRUE(main.pump_until([&] { return main.view != 0 && main.tab->has_plug(); }));
    EXPECT_EQ(main.created_by, view.id());
    EXPECT_NE(main.plug, 0);
    // The password came over the pipe, and the logged command line does not hold it.
    ASSERT_TRUE(main.pump_until([&] { return main.got(L"TEST@password "); }));
    EXPECT_EQ(main.command(L"TEST@password "), L"TEST@password pw-123");

    // The start page loads through the window's own proxy, and its script opens a tab in the main program.
    const std::wstring site_text = L"127.0.0.1:" + std::to_wstring(site.port());
    ASSERT_TRUE(main.pump_until([&] {
        return main.got(L"TEST@complete " + mb_to_wide(start_page, cp_utf8)) &&
               main.got(L"OPEN_NEW_ITEM@") && site.saw("/callback?new_blank_navi|true");
    })) << "proxied: " << main.got(L"TEST@proxied") << " open: " << main.got(L"OPEN_NEW_ITEM@");
    EXPECT_TRUE(main.got(L"TEST@proxied"));
    EXPECT_TRUE(site.saw("/returned?OK"));
    // The browser's page cache lies in the space's data folder with the rest of the user's data.
    EXPECT_TRUE(fs::is_directory(installation.appdata() / "webcache"));
    const std::wstring open = main.command(L"OPEN_NEW_ITEM@");
    EXPECT_NE(open.find(L"\"isp\" : \"wendra\""), std::wstring::npos) << std::string(open.begin(), open.end());
    EXPECT_NE(open.find(L"\"game\" : \"blank\""), std::wstring::npos);
    EXPECT_NE(open.find(L"\"nickname\" : \"5qCH6aKY\""), std::wstring::npos);  // Base64 of "标题"
    EXPECT_NE(open.find(L"\"defaulturl\" : \"http://example.test/x\""), std::wstring::npos);
    EXPECT_NE(open.find(L"\"password\" : \"\""), std::wstring::npos);

    // The main program's show, hide and layout messages are answered. A hidden tab's page is told it is
    // hidden, so the browser engine holds back its timers and animation frames.
    EXPECT_EQ(platform::send_message(main.view, platform::WM_NAVI_HIDE).value_or(-1), 1);
    EXPECT_TRUE(main.pump_until([&] { return site.saw("/visibility?hidden"); }, 20s));
    EXPECT_EQ(platform::send_message(main.view, platform::WM_NAVI_SHOW).value_or(-1), 1);
    EXPECT_TRUE(main.pump_until([&] { return site.saw("/visibility?visible"); }, 20s));
    const std::vector<std::uint8_t> layout = wdra::encode_layout_record({0, 0, 900, 600, L""});
    EXPECT_EQ(platform::send_copydata(main.view, main.window->handle(), wdra::layout_record_kind, layout.data(),
                                      layout.size())
                  .value_or(-1),
              1);

    // The tab closes: the game window ends.
    ASSERT_TRUE(platform::post_message(main.view, platform::WM_DESTROY));
    const std::optional<int> code = exit_code_of(view, main);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);

    // It logged under its account's name, without the password.
    const std::vector<fs::path> logs = installation.logs("navi_blank_wendra_user7");
    ASSERT_FALSE(logs.empty());
    std::string log_text;
    for (const fs::path& p : logs)
        log_text += read_text(p);
    EXPECT_NE(log_text.find("==== Navi: START ===="), std::string::npos);
    const std::size_t cmd = log_text.find(" Navi: lpstrCmdLine:");
    ASSERT_NE(cmd, std::string::npos);
    const std::string cmd_line = log_text.substr(cmd, log_text.find('\n', cmd) - cmd);
    EXPECT_NE(cmd_line.find("\"user7\""), std::string::npos) << cmd_line;
    EXPECT_EQ(log_text.find("pw-123"), std::string::npos);
}

// A desktop ends the game window (SIGTERM at logout and shutdown) as its tab's close does: it ends with 0, and
// the log lines it buffered until then are in its log.
TEST_F(view_e2e, EndSignalClosesTheWindowAsItsTabDoesAndWritesItsLog) {
    navi_test::put(installation.home() / "conf" / "log_conf.dat",
                   "{ \"auto_flush\" : 0, \"setting\" : { \"main\" : \"debug\" } }");
    main_window main(installation.title);
    platform::process view =
        platform::process::start(installation.program("wen_view_peer"), {account_json("blank", "user8")});
    ASSERT_TRUE(view);
    end_on_failure ender{view};
    ASSERT_TRUE(main.pump_until([&] { return main.view != 0 && main.tab->has_plug(); }));

    ASSERT_EQ(::kill(view.id(), SIGTERM), 0);
    const std::optional<int> code = exit_code_of(view, main);
    ASSERT_TRUE(code.has_value()) << "the game window did not end";
    EXPECT_EQ(*code, 0);
    std::string log_text;
    for (const fs::path& p : installation.logs("navi_blank_wendra_user8"))
        log_text += read_text(p);
    EXPECT_NE(log_text.find("==== Navi: START ===="), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("=== Navi InitCompleteNotice Begin ==="), std::string::npos) << log_text;
}

TEST_F(view_e2e, WithoutMainWindowTheMessageAndExitZero) {
    const quiet_run r = run_quietly(nullptr, installation.program("wen_view"), {account_json("qqfarm", "1")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.errors.find("请启动\"Wendra之窗.exe\"!"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("提示"), std::string::npos);
    EXPECT_TRUE(installation.logs("navi_").empty());
}

TEST_F(view_e2e, BadCommandLinesEndQuietly) {
    main_window main(installation.title);
    for (const std::string& text : {std::string("not json"), std::string(""), account_json("qqfarm", "../../x")}) {
        const quiet_run r = run_quietly(&main, installation.program("wen_view"), {text});
        EXPECT_EQ(r.exit_code, 0) << text;
        EXPECT_EQ(r.errors.find("请启动"), std::string::npos) << r.errors;
    }
    EXPECT_TRUE(main.commands.empty());
    EXPECT_EQ(main.view, 0u);
}

TEST_F(view_e2e, UnknownGameIsLoggedAndEnds) {
    main_window main(installation.title);
    const quiet_run r = run_quietly(&main, installation.program("wen_view"), {account_json("QQFarm", "5")});
    EXPECT_EQ(r.exit_code, 0);
    std::string log_text;
    for (const fs::path& p : installation.logs("navi_QQFarm_wendra_5"))
        log_text += read_text(p);
    EXPECT_NE(log_text.find("no page control for the game QQFarm"), std::string::npos);
    EXPECT_EQ(main.view, 0u);
}

TEST_F(view_e2e, FaultLeavesTheReportAndStartsTheDialog) {
    main_window main(installation.title);
    const quiet_run r = run_quietly(&main, installation.program("wen_view"), {account_json("qqfarm", "9")},
                                    {{"WENDRA_VIEW_TEST_FAULT", "segv"}});
    // The faulting process became the report dialog, which ended with its recorded answer (Cancel).
    EXPECT_EQ(r.exit_code, 2) << r.errors;
    const fs::path folder = installation.appdata() / "_exception";
    for (const char* name : {"except_log.txt", "except_dump.dmp"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    const std::string report = read_text(folder / "except_log.txt");
    EXPECT_EQ(report.rfind("Exception Log CreateTime:", 0), 0u);
    EXPECT_NE(report.find("/Bin/wen_view caused an Access Violation (0xc0000005) \r\nin module "), std::string::npos);
    EXPECT_NE(report.find(" run by "), std::string::npos);
    for (const char* section : {"Operation System:", "Machine's CPU information:", "RIP:0x", "Bytes at CS:EIP:",
                                "CallStacks:\r\n", "Modules: \r\n"})
        EXPECT_NE(report.find(section), std::string::npos) << section;
    const std::string dump = read_text(folder / "except_dump.dmp");
    EXPECT_EQ(dump.rfind("WENDRA COMPACT DUMP 1\n", 0), 0u);
    EXPECT_NE(dump.find("\nstack\n"), std::string::npos);
    EXPECT_NE(dump.find("\nmodules\n"), std::string::npos);
}

TEST_F(view_e2e, FoldersRefusedOnceTheBrowserRunsGiveOneWarning) {
    auto boxes = std::make_shared<platform::recorded_message_boxes>();
    platform::set_message_box_service(boxes);
    auto conf = boost::make_shared<wdra::meridia_conf>();
    conf->appdata_path = installation.appdata().wstring() + L"/";
    conf->home = (installation.root / "meridia").wstring() + L"/";
    wdra::game_account account;
    account.game = L"qqfarm";
    account.isp = L"Tencent";
    account.username = L"10001";
    wdra::navi_env::ins()->init_start(account, nullptr, conf, L"");
    auto profile = platform::gui::default_browser_profile();  // the browser's context exists now
    EXPECT_FALSE(wdra::init_account_folders(true, false));
    platform::set_message_box_service(nullptr);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, "多帐号环境初始化失败");
    EXPECT_EQ(boxes->shown()[0].caption, "提示");
    EXPECT_EQ(boxes->shown()[0].icon, platform::box_icon::warning);
}

}  // namespace
