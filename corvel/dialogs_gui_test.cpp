// The about, options and check-upgrade dialogs on a display (Xvfb): their texts,
// the proxy check with its message, OK storing and Cancel leaving everything.
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "corvel/info_dialogs.h"
#include "corvel/main_dlg.h"
#include "corvel/navi_admin.h"
#include "corvel/run_env.h"
#include "corvel/skin/wui_tray.h"
#include "corvel/test_folder.h"
#include "corvel/options_dlg.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"

namespace fs = boost::filesystem;
using namespace platform::gui;

namespace {

// An environment over a fresh installation copy of the product's data, in a folder of the test's own
// that goes with it.
struct test_env {
    corvel_test::temp_tree tree;
    fs::path root;
    std::unique_ptr<sys_env> env;
    test_env() {
        root = tree.root / "install";
        fs::create_directories(root / "Bin");
        // The data folder under WENDRA_SOURCE_DIR is copied, so the dialogs read and write a
        // private copy that goes away with the tree.
        const fs::path data = fs::path(std::getenv("WENDRA_SOURCE_DIR")) / "data";
        // This walk visits a directory before its contents, so each file's folder already exists
        // when copy_file runs.
        for (fs::recursive_directory_iterator it(data), end; it != end; ++it) {
            const fs::path to = root / fs::relative(it->path(), data);
            if (fs::is_directory(it->path()))
                fs::create_directories(to);
            else
                fs::copy_file(it->path(), to);
        }
        sys_env::origin o;
        o.program_file = mb_to_wide((root / "Bin" / "wendra").string(), cp_utf8);
        // User data go under the test tree instead of the real home.
        o.variables["XDG_DATA_HOME"] = (root / "userdata").string();
        o.variables["HOME"] = std::getenv("HOME");
        env.reset(new sys_env(o));
    }
};

class Dialogs : public ::testing::Test {
protected:
    // init() runs once for the suite; if it fails, every test in the suite fails here.
    static void SetUpTestSuite() { ASSERT_TRUE(init()) << "the GUI tests need a display"; }
    // Message boxes are recorded instead of shown, so tests can read their text and caption.
    // TearDown removes the service again.
    void SetUp() override { platform::set_message_box_service(boxes); }
    void TearDown() override { platform::set_message_box_service(nullptr); }

    std::shared_ptr<platform::recorded_message_boxes> boxes = std::make_shared<platform::recorded_message_boxes>();
    platform::message_loop loop;
    test_env t;
};

// Runs the dialog modally, bounded; `steps` run on the window thread while it is shown.
int run_with(dialog& d, std::function<void(dialog&)> steps) {
    window_style helper_style;
    helper_style.title = L"helper";
    helper_style.kind = window_kind::popup;
    auto helper = window::create(helper_style);
    // The helper only acts on its own timer, and only once the dialog exists. Killing the timer
    // before the steps makes them run once, and r = 0 with true marks the message handled.
    helper->set_handler([&](const platform::message& m, int64_t& r) {
        if (m.id != wm::timer || !d.exists())
            return false;
        helper->kill_timer(1);
        steps(d);
        r = 0;
        return true;
    });
    // The first tick comes 50 ms after the modal run starts.
    helper->set_timer(1, 50);
    return gui_test::run_bounded(d);
}

TEST_F(Dialogs, AboutShowsTheVersions) {
    dialog d(wdra::about_dialog_spec());
    wdra::bind_about_dialog(d, L"1.0.0.1", L"3.2.1.0");
    const int id = run_with(d, [](dialog& dlg) {
        EXPECT_EQ(dlg.text(wdra::about_id::version), L"1.0.0.1");
        EXPECT_EQ(dlg.text(wdra::about_id::knowledge_version), L"3.2.1.0");
        EXPECT_EQ(dlg.kind(wdra::about_id::link), control_kind::hyperlink);
        // Clicking OK ends the dialog, and run_with returns that id.
        dlg.click(IDOK);
    });
    EXPECT_EQ(id, IDOK);
}

TEST_F(Dialogs, OptionsRefuseABadProxyAndCancelKeepsEverything) {
    const std::string file = wide_to_mb(t.env->get_user_options_file(), cp_utf8);
    boost::shared_ptr<wdra::user_options> before = t.env->get_user_options();
    dialog d(wdra::options_dialog_spec());
    wdra::bind_options_dialog(d, *t.env);
    const int id = run_with(d, [&](dialog& dlg) {
        // The accounts folder shown is the normalized _userconf folder under the app data path.
        EXPECT_EQ(dlg.text(wdra::options_id::accounts_folder),
                  normalize_path(t.env->get_main_conf()->appdata_path + L"_userconf/"));
        dlg.click(wdra::options_id::open_proxy);
        dlg.type(wdra::options_id::address, L"127.0.0.1");
        // A port of 70000 is above 65535, so OK is refused and the one message box checked below
        // appears.
        dlg.type(wdra::options_id::port, L"70000");
        dlg.click(IDOK);  // refused: the dialog stays
        EXPECT_TRUE(dlg.exists());
        // start_clock is toggled only so the test can check that Cancel drops that change too.
        dlg.click(wdra::options_id::start_clock);
        dlg.click(IDCANCEL);
    });
    EXPECT_EQ(id, IDCANCEL);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, "代理设置不正确,请重新设置！");
    EXPECT_EQ(boxes->shown()[0].caption, "错误");
    // Nothing changed, in memory or on disk.
    boost::shared_ptr<wdra::user_options> after = t.env->get_user_options();
    EXPECT_EQ(after->open_proxy, before->open_proxy);
    EXPECT_EQ(after->start_clock, before->start_clock);
    // Either no options file was written, or the one there does not hold the typed address.
    EXPECT_FALSE(fs::exists(file) && read_file(t.env->get_user_options_file()).find("127.0.0.1") != std::string::npos);
}

TEST_F(Dialogs, OptionsOkStoresAValidProxy) {
    dialog d(wdra::options_dialog_spec());
    wdra::bind_options_dialog(d, *t.env);
    const int id = run_with(d, [&](dialog& dlg) {
        dlg.click(wdra::options_id::open_proxy);
        dlg.type(wdra::options_id::address, L"127.0.0.1");
        // An empty port with the proxy on is refused; this is the one box counted below.
        dlg.type(wdra::options_id::port, L"");
        dlg.click(IDOK);  // a proxy without a port: refused
        dlg.type(wdra::options_id::port, L"8080");
        dlg.click(IDOK);
    });
    EXPECT_EQ(id, IDOK);
    EXPECT_EQ(boxes->shown().size(), 1u);
    boost::shared_ptr<wdra::user_options> o = t.env->get_user_options();
    EXPECT_TRUE(o->open_proxy);
    EXPECT_EQ(o->proxy_address, L"127.0.0.1");
    EXPECT_EQ(o->proxy_port, L"8080");
}

TEST_F(Dialogs, CheckUpgradeShowsProgressThenTheResult) {
    dialog d(wdra::check_upgrade_dialog_spec());
    wdra::background_hooks hooks;
    int checks = 0, refreshes = 0;
    hooks.check_versions = [&checks]() { ++checks; };
    hooks.refresh_gamedata = [&refreshes]() { ++refreshes; };
    // neo_utls posts are routed into the platform's message queue so that signal results reach the
    // dialog window. The poster is reset at the end of the test.
    neo_utls::set_poster([](const neo_utls::message& m) {
        platform::post_message(m.window, m.msg, reinterpret_cast<std::uint64_t>(m.wparam), m.lparam);
    });
    // keep holds what bind returns for the dialog's whole run.
    std::shared_ptr<void> keep = wdra::bind_check_upgrade_dialog(d, *t.env, hooks);
    int step = 0;
    // The steps run on the first tick only, while step is 0. Binding has already started one
    // version check, and the manual update disables its button and starts one refresh.
    std::function<void(dialog&)> steps = [&](dialog& dlg) {
        EXPECT_EQ(dlg.text(wdra::upgrade_id::knowledge_newest), L"正在检测...");
        EXPECT_EQ(dlg.text(wdra::upgrade_id::clock_newest), L"正在检测...");
        EXPECT_EQ(checks, 1);
        dlg.click(wdra::upgrade_id::manual_update);
        EXPECT_FALSE(dlg.enabled(wdra::upgrade_id::manual_update));
        EXPECT_EQ(refreshes, 1);
        // The checks report (no newest versions known), then the refresh.
        dlg.deliver(platform::WM_VERSION_CHECKED);
        EXPECT_EQ(dlg.text(wdra::upgrade_id::hint), L"当前所有组件都是最新版本,无须更新!");
        // A null argument here, unlike the pointer passed in the next test, ends in the
        // knowledge-upgraded box.
        neo::ins()->sig_gamedata_updated(nullptr);
        step = 1;
    };
    window_style hs;
    hs.title = L"helper2";
    hs.kind = window_kind::popup;
    auto helper = window::create(hs);
    helper->set_handler([&](const platform::message& m, int64_t&) {
        if (m.id != wm::timer || !d.exists())
            return false;
        if (step == 0) {
            steps(d);
        } else if (!boxes->shown().empty()) {
            EXPECT_TRUE(d.enabled(wdra::upgrade_id::manual_update));
            helper->kill_timer(1);
            d.click(IDOK);
        }
        return true;
    });
    helper->set_timer(1, 50);
    EXPECT_EQ(gui_test::run_bounded(d), IDOK);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, "农牧知识库已经升级完毕，请重启Wendra之窗");
    neo_utls::set_poster(nullptr);
}

// Without the update service's answer the dialog never says all is up to date
// or that the knowledge data were updated.
TEST_F(Dialogs, CheckUpgradeSaysWhenTheUpdateServiceCouldNotBeReached) {
    dialog d(wdra::check_upgrade_dialog_spec());
    neo_utls::set_poster([](const neo_utls::message& m) {
        platform::post_message(m.window, m.msg, reinterpret_cast<std::uint64_t>(m.wparam), m.lparam);
    });
    // The hooks are empty, so no check or refresh runs, and the only answers the dialog gets are
    // the signals fired below.
    std::shared_ptr<void> keep = wdra::bind_check_upgrade_dialog(d, *t.env, wdra::background_hooks());
    bool sent = false;
    window_style hs;
    hs.title = L"helper3";
    hs.kind = window_kind::popup;
    auto helper = window::create(hs);
    helper->set_handler([&](const platform::message& m, int64_t&) {
        if (m.id != wm::timer || !d.exists())
            return false;
        if (!sent) {
            // A pointer to 1, sent with both signals, leads to the could-not-be-reached texts
            // checked after the loop.
            int unanswered = 1;
            neo::ins()->sig_version_check_done(&unanswered);
            neo::ins()->sig_gamedata_updated(&unanswered);
            sent = true;
        } else if (!boxes->shown().empty()) {
            helper->kill_timer(1);
            d.click(IDOK);
        }
        return true;
    });
    helper->set_timer(1, 50);
    EXPECT_EQ(gui_test::run_bounded(d), IDOK);
    EXPECT_EQ(d.text(wdra::upgrade_id::knowledge_newest), L"无法获取");
    EXPECT_EQ(d.text(wdra::upgrade_id::clock_newest), L"无法获取");
    EXPECT_EQ(d.text(wdra::upgrade_id::hint), L"无法连接Wendra升级服务，请检查网络后再试！");
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, "无法连接Wendra升级服务，农牧知识库未能更新，请稍后再试！");
    neo_utls::set_poster(nullptr);
}

// With the proxy on, the address must be non-empty and the port plain digits from 1 to 65535. With
// the proxy off, empty fields pass, but a port of 99999 still fails. "0000080" fails even though
// its value is 80.
TEST(ProxySetting, PortMustBeANumberFrom1To65535) {
    struct Case {
        bool on;
        const wchar_t* address;
        const wchar_t* port;
        bool ok;
    } cases[] = {
        {true, L"127.0.0.1", L"8080", true},   {true, L"127.0.0.1", L"1", true},
        {true, L"127.0.0.1", L"65535", true},  {true, L"127.0.0.1", L"0", false},
        {true, L"127.0.0.1", L"65536", false}, {true, L"127.0.0.1", L"80a", false},
        {true, L"127.0.0.1", L"-1", false},    {true, L"127.0.0.1", L"", false},
        {true, L"", L"8080", false},           {false, L"", L"", true},
        {false, L"", L"99999", false},         {true, L"h", L"0000080", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wdra::proxy_setting_ok(c.on, c.address, c.port), c.ok) << c.on << " " << c.address << ":" << c.port;
}

// ---- the main window's menus, opened with the pointer on the test desktop ----

// One menu of the main window: how the user opens it, the item chosen, what shows, and the end.
struct menu_case {
    const char* name;
    // tray clicks the tray icon with button 3, menu_button clicks the main_menu control, and
    // skin_command posts the skin_menu command.
    enum opener { tray, menu_button, skin_command } by;
    std::wstring item;
    std::vector<std::wstring> items;  // the menu as it shows, top to bottom
    std::wstring dialog;              // the dialog the item opens, if any
    int loop_end;                     // what the main loop ends with: 0 when the program goes on
};

// The case name is what the test output prints for a case.
std::ostream& operator<<(std::ostream& o, const menu_case& c) { return o << c.name; }

class MainMenus : public Dialogs, public ::testing::WithParamInterface<menu_case> {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        t.env->get_user_options()->start_clock = false;  // no clock from the build tree
        // Empty hooks keep the menus from starting any background work.
        dlg.reset(new wdra::CMainDlg(*t.env, run_env, admin, wdra::background_hooks()));
        ASSERT_TRUE(dlg->create());
        dlg->show();
        // The window must really be placed on screen before pointer clicks can reach it.
        ASSERT_TRUE(gui_test::placed_on_screen(*dlg->window()));
    }
    void TearDown() override {
        use_recorded_dialogs(nullptr);
        // The main dialog is destroyed while the recorded message boxes are still installed.
        dlg.reset();
        Dialogs::TearDown();
    }
    // Runs the main loop until done() holds (then ends it with 0), the program ends it, or the time is up (-1).
    int run_until(const std::function<bool()>& done) {
        // The deadline bounds each run to 15 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        platform::endpoint ticker("", [&](const platform::message& m) -> std::int64_t {
            // On the same tick, done() is checked before the deadline, so an effect that holds
            // late still ends the loop with 0.
            if (m.id == platform::WM_TIMER && done())
                platform::post_quit_message(0);
            else if (m.id == platform::WM_TIMER && std::chrono::steady_clock::now() > deadline)
                platform::post_quit_message(-1);
            return 0;
        });
        // done() is polled every 20 ms on the loop's own thread.
        ticker.set_timer(1, std::chrono::milliseconds(20));
        return loop.run();
    }

    // The run environment uses the test env's main config and no shared data service.
    wdra::run_env_impl run_env{t.env->get_main_conf(), nullptr};
    wdra::navi_admin admin;
    std::unique_ptr<wdra::CMainDlg> dlg;
};

TEST_P(MainMenus, OpenWithThePointerAndTheirChoiceTakesEffect) {
    const menu_case& c = GetParam();
    auto dialogs = std::make_shared<recorded_dialogs>();
    use_recorded_dialogs(dialogs);  // the dialogs the items open answer at once
    gui_test::menu_pick pick(c.item);
    switch (c.by) {
    case menu_case::tray: {
        dlg->hide_to_tray();
        rect icon;
        // The icon's place is read only after it settles in the desktop's tray, so the click lands
        // on it.
        ASSERT_TRUE(gui_test::settled_place([&] { return dlg->tray()->screen_place(); }, &icon))
            << "the icon docks in the desktop's tray";
        gui_test::click((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2, 3);
        break;
    }
    case menu_case::menu_button: {
        const rect r = dlg->dialog()->place(wdra::main_cmd::main_menu);
        // The click goes to the control's centre, converted from client to screen coordinates.
        const auto at = gui_test::client_to_screen(*dlg->window(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        gui_test::click(at.first, at.second);
        break;
    }
    case menu_case::skin_command:  // no control opens it: a posted command does, without a mouse event
        ASSERT_TRUE(platform::post_message(dlg->handle(), wm::command, wdra::main_cmd::skin_menu));
        break;
    }
    auto effect = [&] {
        // For an item that ends the program, effect never holds, so the loop ends with that item's
        // code. Otherwise it waits until the pick is done and no menu is still tracked.
        if (c.loop_end != 0 || !pick.done() || !platform::gui::tracked_menu().empty())
            return false;  // an item that ends the program ends the loop itself
        if (!c.dialog.empty())
            return dialogs->shown() == std::vector<std::wstring>{c.dialog};
        // Only 打开 needs a further effect: the window showing again after it was hidden to the
        // tray.
        return c.item != L"打开" || dlg->dialog()->visible();
    };
    // The loop must end with loop_end: 0 from effect, or the code the exit item ends it with.
    EXPECT_EQ(run_until(effect), c.loop_end);
    EXPECT_TRUE(pick.done()) << "the menu showed";
    std::vector<std::wstring> items;
    for (const auto& v : pick.shown())
        items.push_back(v.text);
    EXPECT_EQ(items, c.items);
    if (c.by == menu_case::tray) {
        // On the tray menu, 打开 must be the default item.
        EXPECT_TRUE(pick.item(L"打开") && pick.item(L"打开")->is_default);
    }
    if (c.loop_end == 0) {
        EXPECT_TRUE(dlg->dialog()->visible()) << "the window stays";
        // The effect must still hold after the loop, not just on one tick.
        EXPECT_TRUE(effect());
    }
}

// These are the main menu's items from top to bottom, shared by the three menu_button cases.
const std::vector<std::wstring> kMainMenu = {L"启动Wendra医生", L"启动Wendra小闹钟", L"升级检查", L"选项...",
                                             L"关于我们"};

// The last argument gives each instance its case name as its test name.
INSTANTIATE_TEST_SUITE_P(
    Menus, MainMenus,
    ::testing::Values(menu_case{"TrayOpen", menu_case::tray, L"打开", {L"打开", L"退出"}, L"", 0},
                      menu_case{"TrayExit", menu_case::tray, L"退出", {L"打开", L"退出"}, L"", 32782},
                      menu_case{"MainAbout", menu_case::menu_button, L"关于我们", kMainMenu, L"关于我们", 0},
                      menu_case{"MainOptions", menu_case::menu_button, L"选项...", kMainMenu, L"选项", 0},
                      menu_case{"MainCheckUpgrade", menu_case::menu_button, L"升级检查", kMainMenu, L"升级检测", 0},
                      menu_case{"SkinPink", menu_case::skin_command, L"梦幻粉", {L"Wendra蓝", L"梦幻粉"}, L"", 0}),
    [](const ::testing::TestParamInfo<menu_case>& info) { return std::string(info.param.name); });


}  // namespace
