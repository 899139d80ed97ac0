#include "sweep/sweep_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/end_signals.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/window.h"
#include "platform/process.h"
#include "platform/test_support.h"
#include "sweep/service_probe.h"
#include "sweep/sweep_targets.h"
#include "sweep/test_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::gui::to_utf8;
using platform::testing::pump_until;

namespace sweep {
namespace {

class SweepWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::gui::init()) << "the window needs a display";
        root = tree.root();
        data = root / "wendra";
        write(data / "_temp" / "ie" / "10001" / "page.cache");
        write(data / "_userdata" / "_temp" / "cookies" / "10001" / "cookies.sqlite");
        write(data / "_userdata" / "_temp" / "remote" / "r.bin");
        write(root / "browser" / "WebKitCache" / "r1");
        write(data / "cache" / "game_cache" / "qqfarm" / "a.cache");
        wdra::user_folders folders;
        folders.appdata_path = data.wstring() + L"/";
        config.targets = product_targets(folders, (root / "browser").string());
        config.browser_version = "WebKitGTK 9.8.7";
    }
    static void write(const fs::path& file) { fixture::temp_tree::write(file); }
    std::string log_text(sweep_window& w) { return to_utf8(w.dialog().text(id_log)); }
    static bool ends_with(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    fixture::temp_tree tree;
    fs::path root, data;
    window_config config;
};

TEST_F(SweepWindow, ShowsTheSummaryThenTheProbesAnswer) {
    fixture::local_service svc(fixture::http_reply("200 OK", "result:ok"));
    config.service_host = svc.host();
    config.probe_timeout = minutes(1);  // the answer, however slowly a loaded machine passes it on
    sweep_window w(config);
    ASSERT_TRUE(w.create());
    w.dialog().show();
    EXPECT_EQ(w.dialog().title(), L"Wendra医生");
    EXPECT_TRUE(w.dialog().checked(id_temp_data));
    EXPECT_TRUE(w.dialog().checked(id_browser_cache));
    EXPECT_FALSE(w.dialog().checked(id_game_cache));
    EXPECT_EQ(w.dialog().page(id_pages), 0);
    const std::string first = log_text(w);
    EXPECT_EQ(first.rfind("当前用户：", 0), 0u) << first;
    EXPECT_NE(first.find("\nIE版本  ：WebKitGTK 9.8.7\nFlash版本  ：\n"), std::string::npos) << first;
    EXPECT_TRUE(pump_until([&] { return ends_with(log_text(w), "Wendra服务通信状况  ：正常"); }, seconds(60)))
        << log_text(w);
    EXPECT_TRUE(w.dialog().host() != nullptr && w.dialog().host()->visible());
}

TEST_F(SweepWindow, ProbeWithoutHostIsNotRun) {
    sweep_window w(config);
    ASSERT_TRUE(w.create());
    EXPECT_TRUE(ends_with(log_text(w), std::string("Wendra服务通信状况  ：") + probe_text(probe_result::not_run)));
}

TEST_F(SweepWindow, StalledServiceNeverHoldsTheWindow) {
    // The service holds the probe until the test lets it go (or a minute passes), and the probe would wait longer
    // still: a window that waited for the probe would come only after the stall had ended.
    fixture::local_service svc("", /*stall=*/true);
    config.service_host = svc.host();
    config.probe_timeout = minutes(10);
    sweep_window w(config);
    ASSERT_TRUE(w.create());
    w.dialog().show();
    EXPECT_TRUE(ends_with(log_text(w), probe_running));
    // The window is up and answers while the service holds the probe.
    ASSERT_TRUE(pump_until([&] { return svc.holding(); }, seconds(30))) << "the stall ended before the window came";
    EXPECT_TRUE(ends_with(log_text(w), probe_running));
    svc.release();
    EXPECT_TRUE(pump_until([&] { return ends_with(log_text(w), probe_unreachable); }, seconds(30)))
        << log_text(w);
}

TEST_F(SweepWindow, CleanButtonLogsAndCleans) {
    sweep_window w(config);
    ASSERT_TRUE(w.create());
    w.dialog().show();
    w.dialog().click(id_game_cache);
    w.dialog().click(id_clean);
    EXPECT_FALSE(w.dialog().enabled(id_clean));  // until the cleaning ends
    ASSERT_TRUE(pump_until([&] { return w.dialog().enabled(id_clean); }, seconds(10)));
    EXPECT_EQ(log_text(w), std::string(log_temp_data) + "\n" + log_browser_cache + "\n" + log_game_cache + "\n" +
                               log_done);
    EXPECT_EQ(to_utf8(w.dialog().status_text(id_status, 0)), log_done);
    EXPECT_FALSE(fs::exists(data / "_temp"));
    EXPECT_FALSE(fs::exists(data / "_userdata" / "_temp" / "remote"));
    EXPECT_TRUE(fs::exists(data / "_userdata" / "_temp" / "cookies" / "10001" / "cookies.sqlite"));
    EXPECT_TRUE(fs::is_empty(root / "browser"));
    EXPECT_FALSE(fs::exists(data / "cache" / "game_cache"));

    // Nothing chosen: only the end line.
    w.dialog().click(id_temp_data);
    w.dialog().click(id_browser_cache);
    w.dialog().click(id_game_cache);
    w.dialog().click(id_clean);
    ASSERT_TRUE(pump_until([&] { return w.dialog().enabled(id_clean); }, seconds(10)));
    EXPECT_EQ(log_text(w), log_done);
}

}  // namespace
}  // namespace sweep

namespace sweep {
namespace {

// The programs' waits only guard against a hang: on a loaded machine a start alone takes seconds.
constexpr seconds program_bound{60};

// Starts the program (the build's, or a copy of it) and waits (bounded) for its window; an empty process when
// the window never came.
platform::process start_with_window(const char* program = std::getenv("WEN_SWEEP")) {
    if (!program)
        return {};
    platform::process p = platform::process::start(program, {});
    const auto deadline = steady_clock::now() + program_bound;
    while (p && platform::find_window("Wendra医生") == 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    if (platform::find_window("Wendra医生") != 0)
        return p;
    if (p)
        p.terminate(seconds(5));
    return {};
}

// The window manager shows the cleaner's own icon, not the desktop's generic one.
TEST_F(SweepWindow, TheWindowShowsTheCleanersIcon) {
    config.icon = std::string(std::getenv("WENDRA_SOURCE_DIR")) + "/sweep/res/wen_sweep.png";
    sweep_window w(config);
    ASSERT_TRUE(w.create());
    w.dialog().show();
    ASSERT_NE(w.dialog().host(), nullptr);
    const unsigned long xid = w.dialog().host()->native_id();
    EXPECT_TRUE(pump_until([&] { return !gui_test::window_property(xid, "_NET_WM_ICON", 0, 2).empty(); },
                           seconds(10)))
        << "the window has no icon of its own";
    const auto size = gui_test::window_property(xid, "_NET_WM_ICON", 0, 2);
    ASSERT_EQ(size.size(), 2u);
    EXPECT_EQ(size[0], 32u);  // the picture's width and height
    EXPECT_EQ(size[1], 32u);
}

// The program itself: one window per user; a second start ends by itself (one that made a window of its own
// would stay until it was closed).
TEST(SweepProgram, SecondStartEndsAtOnce) {
    platform::process first = start_with_window();
    ASSERT_TRUE(first) << "the cleaner's window never came";

    platform::process second = platform::process::start(std::getenv("WEN_SWEEP"), {});
    ASSERT_TRUE(second);
    EXPECT_EQ(second.wait_for(program_bound), std::optional<int>(0));
    EXPECT_FALSE(first.wait_for(milliseconds(0)).has_value());  // the first one still runs
    EXPECT_TRUE(first.terminate(seconds(5)));
}

// Sets an environment variable for the scope (the programs it starts inherit it) and puts the old value back.
class env_scope {
public:
    env_scope(const char* name, const std::string& value) : _name(name) {
        if (const char* old = std::getenv(name))
            _old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~env_scope() {
        if (_old)
            ::setenv(_name.c_str(), _old->c_str(), 1);
        else
            ::unsetenv(_name.c_str());
    }
    env_scope(const env_scope&) = delete;
    env_scope& operator=(const env_scope&) = delete;

private:
    std::string _name;
    std::optional<std::string> _old;
};

// Started from a portable space (its installation in <space>/meridia, WENDRA_SPACE naming the space), the
// program empties the page cache the space's game windows use, <space>/appdata/webcache, and leaves the
// user's own XDG cache alone.
TEST(SweepProgram, InASpaceItEmptiesTheSpacesPageCacheAndNotTheUsers) {
    ASSERT_TRUE(platform::gui::init()) << "the keys need a display";
    fixture::temp_tree tree;
    const fs::path space = tree.root() / "space", bin = space / "meridia" / "Bin";
    const fs::path build_bin = fs::path(std::getenv("WEN_SWEEP")).parent_path();
    fs::create_directories(bin);
    for (const auto& entry : fs::directory_iterator(build_bin))
        if (entry.is_regular_file() && (entry.path().filename() == "wen_sweep" || entry.path().extension() == ".so"))
            fs::copy_file(entry.path(), bin / entry.path().filename());
    const fs::path space_cache = space / "appdata" / "webcache", users_cache = tree.root() / "cache" / "wendra" / "webcache";
    fixture::temp_tree::write(space_cache / "r1");
    fixture::temp_tree::write(users_cache / "r1");
    const env_scope in_space("WENDRA_SPACE", space.string()), cache_home("XDG_CACHE_HOME", (tree.root() / "cache").string()),
        data_home("XDG_DATA_HOME", (tree.root() / "data").string());

    platform::process p = start_with_window((bin / "wen_sweep").c_str());
    ASSERT_TRUE(p) << "the cleaner's window never came";
    // Enter is the window's 一键清理 (its default button); the browser cache is ticked from the start. It goes
    // once the X server sends the keyboard to the window: its handle is there before the window manager gave it.
    EXPECT_TRUE(gui_test::send_keys({"Return"}, [] { return gui_test::input_focus_within("Wendra医生"); },
                                    [&] { return fs::is_empty(space_cache); },
                                    duration_cast<milliseconds>(program_bound).count(), 3000));
    EXPECT_TRUE(fs::exists(users_cache / "r1"));
    EXPECT_TRUE(p.terminate(seconds(5)));
}

// A desktop's end signals (logout, shutdown, a terminal's Ctrl+C) close the window as its close button does:
// the program ends with its own code and its window and its single-instance lock go with it.
TEST(SweepProgram, EndSignalsCloseItAsItsWindowsClose) {
    for (int sig : platform::end_signals) {
        SCOPED_TRACE(sig);
        platform::process p = start_with_window();
        ASSERT_TRUE(p) << "the cleaner's window never came (the previous one's lock held?)";
        ASSERT_EQ(::kill(p.id(), sig), 0);
        EXPECT_EQ(p.wait_for(program_bound), std::optional<int>(0));
        EXPECT_EQ(platform::find_window("Wendra医生"), 0u);
    }
}

}  // namespace
}  // namespace sweep
