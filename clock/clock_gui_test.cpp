// The clock's windows under a display: reminders from another process, the
// list with its filter and pinyin search, ring, popup and floating window,
// the dialogs, the farm tab command to the main program, and one instance.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "clock/clock_app.h"
#include "clock/dialog_table.h"
#include "clock/shown_text.h"
#include "clock/test_util.h"
#include "platform/gui/autostart.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/end_signals.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/shared_handle.h"
#include "text/odd_files_test_util.h"

namespace wclk {
namespace {

namespace gui = platform::gui;
namespace fs = boost::filesystem;
using testing::env;
using testing::read_bytes;
using testing::temp_folder;
using testing::write_bytes;

// Runs the thread's message loop until done() holds or the time is up.
bool run_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    if (done())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    platform::endpoint ticker("", [&](const platform::message& m) -> std::int64_t {
        if (m.id == platform::WM_TIMER && (done() || std::chrono::steady_clock::now() > deadline))
            platform::post_quit_message(0);
        return 0;
    });
    ticker.set_timer(1, std::chrono::milliseconds(20));
    platform::message_loop::current()->run();
    return done();
}

std::string peer_path() { return env("WENDRA_BINARY_DIR") + "/tests/clock_test_peer"; }

std::string json_of(const std::string& act, const std::string& event, std::int64_t seconds) {
    return "[{\"game\":\"QQ农场\",\"act\":\"" + Base64Encode(act) + "\",\"event\":\"" + Base64Encode(event) +
           "\",\"time\":" + std::to_string(seconds) + ",\"tag\":\"1\"}]";
}

struct app_fixture : ::testing::Test {
    platform::message_loop loop;
    temp_folder dir;
    TFixedClock clock{TSystemClock().NowMs() / 60000 * 60000 + 5000};
    std::shared_ptr<platform::recorded_message_boxes> boxes = std::make_shared<platform::recorded_message_boxes>();
    std::shared_ptr<gui::recorded_file_choosers> choosers = std::make_shared<gui::recorded_file_choosers>();
    std::unique_ptr<TClockApp> app;
    TClockApp::options opts;

    void SetUp() override {
        ASSERT_TRUE(gui::init()) << "no display";
        platform::set_message_box_service(boxes);
        gui::set_file_chooser_service(choosers);
        opts.paths = testing::paths_in(dir);
        opts.app_dir = dir.path();
        opts.program_file = dir.file("wen_clock");
        opts.clock = &clock;
        app.reset(new TClockApp(opts));
        ASSERT_TRUE(app->Start());
    }
    // The clock started again on the files in its folder.
    void restart() {
        app.reset();
        app.reset(new TClockApp(opts));
        ASSERT_TRUE(app->Start());
    }
    void TearDown() override {
        app.reset();
        // A clock window left behind would be found by title in the tests after this one.
        EXPECT_EQ(platform::find_window(kClockTitle), 0u) << "a clock window outlived its test";
        gui::use_recorded_dialogs(nullptr);
        gui::set_file_chooser_service(nullptr);
        platform::set_message_box_service(nullptr);
    }
    std::int64_t now_s() const { return clock.NowMs() / 1000; }
    gui::list_view list() { return app->main.list(TClockApp::IDC_LIST); }
    std::vector<std::string> accounts() {
        std::vector<std::string> names;
        for (int i = 0; i < app->main.item_count(TClockApp::IDC_ACCOUNTS); ++i)
            names.push_back(gui::to_utf8(app->main.item_text(TClockApp::IDC_ACCOUNTS, i)));
        return names;
    }
    static TRemindInfo rec(const std::string& act, const std::string& event, std::int64_t seconds) {
        return testing::reminder(act, event, UnixToTimeText(seconds));
    }
};

TEST_F(app_fixture, StartsInTheTrayWithTheFloatingWindowAndTheMinimiseBalloon) {
    EXPECT_FALSE(app->MainVisible());
    EXPECT_EQ(app->hot_key_error, "");  // "Alt+Q" is ours
    ASSERT_FALSE(app->balloons_shown.empty());
    EXPECT_EQ(app->balloons_shown[0].text, "Hi,Wendra小闹钟在此继续为您服务！\r\n按 [Alt+Q] 呼叫我吧! ^_^  ");
    EXPECT_TRUE(fs::exists(dir.file("ClockCfg.ini")));
    EXPECT_EQ(platform::shared_handle::find_live(kClockHandleName), app->MainHandle());
    // A second start posts this to the first.
    platform::post_message(app->MainHandle(), platform::WM_CLOCK_SHOW_MAIN);
    EXPECT_TRUE(run_until([&] { return app->MainVisible(); }));
    app->main.press_escape();  // closing hides it again; the clock goes on
    EXPECT_FALSE(app->MainVisible());
    EXPECT_FALSE(app->exit_flag);
}

// A hot key the clock could not register calls nothing: the greeting does not offer it.
TEST_F(app_fixture, TheGreetingNamesTheHotKeyOnlyWhenTheClockHoldsIt) {
    const std::string greeting = "Hi,Wendra小闹钟在此继续为您服务！";
    ASSERT_FALSE(app->balloons_shown.empty());
    EXPECT_EQ(app->balloons_shown[0].text, greeting + "\r\n按 [Alt+Q] 呼叫我吧! ^_^  ");

    write_bytes(dir.file("ClockCfg.ini"), "[Option]\nHotKeyStr=Alt+\n");  // no key at all
    restart();
    ASSERT_FALSE(app->balloons_shown.empty());
    EXPECT_EQ(app->balloons_shown[0].text, greeting) << "an invalid key";

    fs::remove(dir.file("ClockCfg.ini"));  // Alt+Q again, but another program holds it
    app.reset();
    gui_test::helper_process other({"--grab"});
    ASSERT_TRUE(other.saw("grabbed")) << "the other program holds Alt+Q";
    restart();
    EXPECT_EQ(app->hot_key_error, "Failed to register hot key:该热键已被其他程序占用");
    ASSERT_FALSE(app->balloons_shown.empty());
    EXPECT_EQ(app->balloons_shown[0].text, greeting) << "a key another program holds";
}

// Every window of the clock shows the clock's own icon (its tray picture), as the window manager sees it.
TEST_F(app_fixture, TheClocksWindowsShowItsIcon) {
    auto icon_size = [](gui::window& w) { return gui_test::window_property(w.native_id(), "_NET_WM_ICON", 0, 2); };
    const std::vector<unsigned long> size{32, 32};  // the picture's width and height
    app->ShowMain();
    ASSERT_TRUE(gui_test::placed_on_screen(*app->main.host()));
    EXPECT_EQ(icon_size(*app->main.host()), size) << "the main window";
    app->add_frm.ShowAdd();
    ASSERT_TRUE(gui_test::placed_on_screen(*app->add_frm.Dialog().host()));
    EXPECT_EQ(icon_size(*app->add_frm.Dialog().host()), size) << "the add dialog";
    app->option_frm.ShowPage(0);
    ASSERT_TRUE(gui_test::placed_on_screen(*app->option_frm.Dialog().host()));
    EXPECT_EQ(icon_size(*app->option_frm.Dialog().host()), size) << "the options";
}

// The account box lists the accounts the reminders have now: after an edit, a delete, an expiry removal
// and an import, without a search typed first; the account chosen stays while it has reminders.
TEST_F(app_fixture, TheAccountBoxFollowsTheRemindersAccounts) {
    app->config.AutoDeleteOutOfTime = true;
    app->config.RemindRing = app->config.RemindWnd = false;
    app->core.AddReminder(rec("Tom(12345)", "收白萝卜", now_s() + 600));
    app->core.AddReminder(rec("Ann(222)", "浇水", now_s() + 900));
    app->core.AddReminder(rec("Old(9)", "旧的", now_s() + 60));
    app->core.AddReminder(rec("Ann(222)", "除草", now_s() + 1200));
    const std::string wdx = dir.file("all.wdx");
    ASSERT_TRUE(app->core.data.ExportTo({1, 2, 4}, wdx));
    app->main.pick(TClockApp::IDC_ACCOUNTS, 1);  // Tom(12345)
    ASSERT_EQ(list().item_count(), 1);

    // Edited from 12345 to 55555 through the dialog.
    list().set_selected(0, true);
    app->EditSelected();
    gui::dialog& d = app->add_frm.Dialog();
    d.type(TAddFrm::IDC_ACCOUNT, L"Tom(55555)");
    d.click(TAddFrm::IDC_OK);
    EXPECT_EQ(accounts(), (std::vector<std::string>{"全部", "Tom(55555)", "Ann(222)", "Old(9)"}));
    EXPECT_EQ(app->core.viewer.Filter(), "全部") << "the old account has no reminders left";
    EXPECT_EQ(list().item_count(), 4);
    app->main.pick(TClockApp::IDC_ACCOUNTS, 1);
    ASSERT_EQ(list().item_count(), 1);
    EXPECT_EQ(list().text(0, 1), L"收白萝卜");

    // One of Ann's two deleted: she stays, and so does the choice of Tom.
    app->core.DeleteIds({4});
    EXPECT_EQ(accounts(), (std::vector<std::string>{"全部", "Tom(55555)", "Ann(222)", "Old(9)"}));
    EXPECT_EQ(app->core.viewer.Filter(), "Tom(55555)");

    // Old's only reminder removed as expired.
    clock.Advance((60 + 16 * 60) * 1000);
    app->DataTimerTimer();
    EXPECT_EQ(accounts(), (std::vector<std::string>{"全部", "Tom(55555)", "Ann(222)"}));

    // Everything deleted, then imported again into the empty clock.
    TDataIndexList all;
    for (const TRemindInfo& r : app->core.data.GetAll())
        all.push_back(r.id);
    app->core.DeleteIds(all);
    EXPECT_EQ(accounts(), (std::vector<std::string>{"全部"}));
    auto dialogs = std::make_shared<gui::recorded_dialogs>();
    gui::use_recorded_dialogs(dialogs);
    dialogs->queue([&](gui::dialog& x) {
        x.type(TDataExcFrm::IDC_OPEN_PATH, gui::to_wide(wdx));
        x.click(TDataExcFrm::IDC_IMPORT);
        x.click(TDataExcFrm::IDC_CLOSE_IMPORT);
    });
    app->data_exc_frm.RunImport();
    EXPECT_EQ(accounts(), (std::vector<std::string>{"全部", "Tom(12345)", "Ann(222)"}));
    EXPECT_EQ(list().item_count(), 3);
}

// Each export or import says what it did in the dialog; the open dialogs say what they are for.
TEST_F(app_fixture, ExportAndImportSayWhatHappened) {
    app->core.AddReminder(rec("A(1)", "one", now_s() + 600));
    auto dialogs = std::make_shared<gui::recorded_dialogs>();
    gui::use_recorded_dialogs(dialogs);
    std::vector<std::string> opened;
    gui::set_uri_opener([&](const std::string& address) {
        opened.push_back(address);
        return false;  // as on a desktop without a file manager
    });
    struct opener_guard {
        ~opener_guard() { gui::set_uri_opener(nullptr); }
    } back;

    choosers->queue_answer(dir.file("out.wdx"));
    bool after_success = false, after_nothing_ticked = true;
    dialogs->queue([&](gui::dialog& d) {
        d.click(TDataExcFrm::IDC_EXPORT);
        after_success = d.shown(TDataExcFrm::IDC_SUCCESS);
        d.click(TDataExcFrm::IDC_OPEN_FOLDER);
        d.tick(TDataExcFrm::IDC_LIST, 0, false);
        d.click(TDataExcFrm::IDC_EXPORT);
        after_nothing_ticked = d.shown(TDataExcFrm::IDC_SUCCESS);
        d.click(TDataExcFrm::IDC_CLOSE_EXPORT);
    });
    app->ExportAll();
    EXPECT_TRUE(after_success);
    EXPECT_FALSE(after_nothing_ticked) << "the earlier success is not this export's";
    ASSERT_EQ(opened.size(), 1u);
    const std::vector<std::string> box_texts = [&] {
        std::vector<std::string> t;
        for (const auto& b : boxes->shown())
            t.push_back(b.text);
        return t;
    }();
    EXPECT_NE(std::find(box_texts.begin(), box_texts.end(), "无法打开文件目录：" + fs::path(dir.file("out.wdx")).parent_path().string()), box_texts.end())
        << "the folder that could not be shown is named";

    std::wstring empty_status, empty_log, missing_status, missing_log, done_status;
    choosers->queue_answer(std::nullopt);
    dialogs->queue([&](gui::dialog& d) {
        d.click(TDataExcFrm::IDC_IMPORT);
        empty_status = d.text(TDataExcFrm::IDC_IMPORT_STATUS);
        empty_log = d.text(TDataExcFrm::IDC_LOG);
        d.type(TDataExcFrm::IDC_OPEN_PATH, gui::to_wide(dir.file("gone.wdx")));
        d.click(TDataExcFrm::IDC_IMPORT);
        missing_status = d.text(TDataExcFrm::IDC_IMPORT_STATUS);
        missing_log = d.text(TDataExcFrm::IDC_LOG);
        d.type(TDataExcFrm::IDC_OPEN_PATH, gui::to_wide(dir.file("out.wdx")));
        d.click(TDataExcFrm::IDC_IMPORT);
        done_status = d.text(TDataExcFrm::IDC_IMPORT_STATUS);
        d.click(TDataExcFrm::IDC_OPEN);  // the open dialog, cancelled
        d.click(TDataExcFrm::IDC_CLOSE_IMPORT);
    });
    app->data_exc_frm.RunImport();
    EXPECT_EQ(empty_status, L"请先选择要导入的提醒数据文件！");
    EXPECT_EQ(empty_log, L"请先选择要导入的提醒数据文件！\n");
    EXPECT_EQ(missing_status, gui::to_wide("导入失败，文件不存在：" + dir.file("gone.wdx")));
    EXPECT_EQ(missing_log, missing_status + L"\n");
    EXPECT_EQ(done_status, L"导入完成!");

    app->option_frm.ShowPage(1);
    choosers->queue_answer(std::nullopt);
    app->option_frm.Dialog().click(TOptionFrm::IDC_CHOOSE);
    const std::vector<gui::file_request> asked = choosers->shown();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1].title, "导入提醒数据");
    EXPECT_EQ(asked[2].title, "选择提醒声音");
}

TEST_F(app_fixture, AReminderFromAnotherProcessIsListedRingsAndPopsUp) {
    app->config.RemindWnd = true;
    const std::int64_t due = now_s() + 120;
    platform::process sender =
        platform::process::start(peer_path(), {"send", json_of("Tom(12345)", "收白萝卜", due)});
    ASSERT_TRUE(sender);
    ASSERT_TRUE(run_until([&] { return list().item_count() == 1; }));
    EXPECT_EQ(sender.wait_for(std::chrono::seconds(10)), 0);
    EXPECT_EQ(list().text(0, 0), L"Tom(12345)");
    EXPECT_EQ(list().text(0, 1), L"收白萝卜");
    EXPECT_EQ(list().text(0, 2), L"0小时2分");
    EXPECT_EQ(app->balloons_shown.back().title, "添加提醒成功!");
    EXPECT_EQ(accounts(), (std::vector<std::string>{"全部", "Tom(12345)"}));
    // Saved once the sort-and-save message was handled.
    ASSERT_TRUE(run_until([&] { return read_bytes(dir.file("Clock.db")).find(Base64Encode("收白萝卜")) != std::string::npos; }));

    // Due: one ring, a balloon, the popup and the countdown cell.
    clock.Set((due - 30) * 1000);
    app->DataTimerTimer();
    EXPECT_EQ(app->Player().state(), gui::sound_player::mode::playing);
    EXPECT_EQ(app->balloons_shown.back().title, "Tom(12345)");
    EXPECT_TRUE(app->popup.Showing());
    EXPECT_NE(app->popup.Text().find("收白萝卜  "), std::string::npos);
    EXPECT_EQ(list().text(0, 2), L"进入农场");
    EXPECT_TRUE(run_until([&] { return app->Player().state() != gui::sound_player::mode::playing; }));
    ASSERT_TRUE(app->floating);
    EXPECT_TRUE(run_until([&] { return app->floating->LedText() == "00:00:30"; }));
}

TEST_F(app_fixture, AMessageNestedTooDeepIsDroppedAndTheClockGoesOn) {
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    platform::process bad = platform::process::start(peer_path(), {"send", deep});
    ASSERT_TRUE(bad);
    std::optional<int> sent;
    ASSERT_TRUE(run_until([&] { return (sent = bad.wait_for(std::chrono::milliseconds(0))).has_value(); }));
    EXPECT_EQ(sent, 0);  // the clock answered it
    platform::process good =
        platform::process::start(peer_path(), {"send", json_of("Tom(12345)", "收白萝卜", now_s() + 120)});
    ASSERT_TRUE(good);
    ASSERT_TRUE(run_until([&] { return list().item_count() == 1; }));
    EXPECT_EQ(good.wait_for(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(app_fixture, ListFiltersByAccountAndSearchesAccountsByPinyin) {
    app->core.AddReminder(rec("张三(111)", "a", now_s() + 3600));
    app->core.AddReminder(rec("李四(222)", "b", now_s() + 7200));
    ASSERT_EQ(list().item_count(), 2);
    EXPECT_EQ(list().column_width(0), 120);

    app->main.type(TClockApp::IDC_FIND, L"zs");
    EXPECT_EQ(accounts(), (std::vector<std::string>{"张三(111)"}));
    app->main.pick(TClockApp::IDC_ACCOUNTS, 0);
    ASSERT_EQ(list().item_count(), 1);
    EXPECT_EQ(list().text(0, 1), L"a");
    EXPECT_EQ(list().column_width(0), 0);
    EXPECT_EQ(list().column_width(1), 290);

    app->main.type(TClockApp::IDC_FIND, L"");
    EXPECT_EQ(accounts().size(), 3u);
    app->main.pick(TClockApp::IDC_ACCOUNTS, 0);  // "全部"
    EXPECT_EQ(list().item_count(), 2);
    EXPECT_EQ(list().text(0, 0), L"张三(111)");  // earliest first
}

TEST_F(app_fixture, ExportAndImportRoundTripThroughTheDialogs) {
    app->core.AddReminder(rec("A(1)", "one", now_s() + 600));
    app->core.AddReminder(rec("B(2)", "two/2", now_s() + 900));
    auto dialogs = std::make_shared<gui::recorded_dialogs>();
    gui::use_recorded_dialogs(dialogs);

    // Export with one tick removed: only the other reminder is written.
    choosers->queue_answer(dir.file("out"));
    bool success_shown = false;
    dialogs->queue([&](gui::dialog& d) {
        d.tick(TDataExcFrm::IDC_LIST, 1, false);
        d.click(TDataExcFrm::IDC_EXPORT);
        success_shown = d.shown(TDataExcFrm::IDC_SUCCESS);
        d.click(TDataExcFrm::IDC_CLOSE_EXPORT);
    });
    app->ExportAll();
    EXPECT_TRUE(success_shown);
    const TRmdDataList exported = app->core.data.ReadText(ReadTextFile(dir.file("out.wdx")));
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].act, "A(1)");

    ASSERT_EQ(choosers->shown().size(), 1u);
    EXPECT_EQ(choosers->shown()[0].title, "导出提醒数据");

    // The same name again, typed without the extension: the file it means is not replaced unasked.
    const std::string first = read_bytes(dir.file("out.wdx"));
    choosers->queue_answer(dir.file("out"));
    boxes->queue_answer(platform::box_answer::no);
    dialogs->queue([&](gui::dialog& d) {
        d.click(TDataExcFrm::IDC_EXPORT);
        d.click(TDataExcFrm::IDC_CLOSE_EXPORT);
    });
    app->ExportAll();
    ASSERT_FALSE(boxes->shown().empty());
    EXPECT_EQ(boxes->shown().back().text, "out.wdx 已存在，要替换它吗？");
    EXPECT_EQ(read_bytes(dir.file("out.wdx")), first);

    // Nothing ticked: the dialog says so, asks for no file and writes none.
    choosers->queue_answer(dir.file("none.wdx"));
    dialogs->queue([&](gui::dialog& d) {
        d.tick(TDataExcFrm::IDC_LIST, 0, false);
        d.tick(TDataExcFrm::IDC_LIST, 1, false);
        d.click(TDataExcFrm::IDC_EXPORT);
        success_shown = d.shown(TDataExcFrm::IDC_SUCCESS);
        d.click(TDataExcFrm::IDC_CLOSE_EXPORT);
    });
    app->ExportAll();
    EXPECT_FALSE(success_shown);
    EXPECT_FALSE(fs::exists(dir.file("none.wdx")));
    EXPECT_EQ(choosers->shown().size(), 2u) << "no file asked for";
    ASSERT_FALSE(boxes->shown().empty());
    EXPECT_EQ(boxes->shown().back().text, "请勾选要导出的提醒！");
    EXPECT_EQ(boxes->shown().back().caption, "提示");

    // Import into an emptied store: listed and saved at once.
    app->core.DeleteIds({1, 2});
    ASSERT_TRUE(app->core.Save().empty());
    std::wstring log;
    dialogs->queue([&](gui::dialog& d) {
        d.type(TDataExcFrm::IDC_OPEN_PATH, gui::to_wide(dir.file("out.wdx")));
        d.click(TDataExcFrm::IDC_IMPORT);
        log = d.text(TDataExcFrm::IDC_LOG);
        d.click(TDataExcFrm::IDC_CLOSE_IMPORT);
    });
    app->data_exc_frm.RunImport();
    EXPECT_NE(log.find(L"成功！"), std::wstring::npos) << gui::to_utf8(log);
    EXPECT_NE(log.find(L"导入完成!"), std::wstring::npos);
    ASSERT_EQ(list().item_count(), 1);
    EXPECT_EQ(list().text(0, 0), L"A(1)");
    EXPECT_EQ(read_bytes(dir.file("Clock.db")), read_bytes(dir.file("out.wdx")));
}

TEST_F(app_fixture, EnterFarmSendsTheTabCommandToTheMainProgram) {
    const std::string out = dir.file("received.txt");
    platform::process receiver = platform::process::start(peer_path(), {"receive", out});
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(run_until([] { return platform::find_window(kMainProgramTitle) != 0; }));
    app->core.AddReminder(rec("Tom(12345)", "收", now_s() + 30));
    app->core.AddReminder(rec("Bad(1 2)", "x", now_s() + 3600 * 5));
    ASSERT_EQ(list().text(0, 2), L"进入农场");
    app->main.click_list(TClockApp::IDC_LIST, 1, 2);  // not in its reminding time: nothing
    app->main.click_list(TClockApp::IDC_LIST, 0, 1);  // not the countdown cell: nothing
    app->main.click_list(TClockApp::IDC_LIST, 0, 2);
    ASSERT_TRUE(run_until([&] { return fs::exists(out); }));
    EXPECT_EQ(read_bytes(out), "1:WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_12345");
    EXPECT_EQ(receiver.wait_for(std::chrono::seconds(10)), 0);
}

TEST_F(app_fixture, FloatingWindowSitsInTheCornerAndFollowsItsSettings) {
    ASSERT_TRUE(app->floating);
    const gui::rect area = gui::screen_work_area();
    const gui::rect corner{area.right - 180, area.bottom - 110, area.right - 20, area.bottom - 50};
    EXPECT_EQ(app->floating->Window().window_rect(), corner);
    EXPECT_EQ(gui_test::placed_on_screen(app->floating->Window()), corner) << "where the window manager shows it";
    EXPECT_EQ(app->floating->EventText(), "暂无提醒!");
    EXPECT_EQ(app->floating->LedText(), "");

    app->core.AddReminder(rec("A", "明天", now_s() + 26 * 3600));
    app->config.SSLEDTime = false;
    app->ApplyFloatWindow();
    EXPECT_TRUE(run_until([&] { return app->floating->Window().window_rect().height() == 30; }))
        << app->floating->Window().window_rect().height();
    EXPECT_EQ(app->floating->EventText(), "02:00:00\n\r明天");

    app->floating->Window().move(gui::rect{10, 10, 170, 40});
    app->ToggleFloatWindow();
    EXPECT_FALSE(app->floating);
    app->ToggleFloatWindow();
    ASSERT_TRUE(app->floating);
    const gui::rect back{corner.left, corner.top, corner.right, corner.top + 30};
    EXPECT_EQ(gui_test::placed_on_screen(app->floating->Window()), back) << "back in the corner";
}

TEST_F(app_fixture, PopupAddsNewLinesAndShakesBackToItsPlace) {
    app->config.RemindWnd = true;
    app->config.RemindRing = false;
    app->core.AddReminder(rec("A", "first", now_s() + 10));
    app->DataTimerTimer();
    ASSERT_TRUE(app->popup.Showing());
    gui::window* host = app->popup.Dialog().host();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(run_until([&] { return !app->popup.Shaking(); }));
    const gui::rect home = host->window_rect();
    // Centred on the screen's work area, topmost, and shown there.
    const gui::rect area = gui::screen_work_area();
    const int left = area.left + (area.width() - 699) / 2, top = area.top + (area.height() - 449) / 2;
    EXPECT_EQ(home, (gui::rect{left, top, left + 699, top + 449}));
    EXPECT_EQ(gui_test::placed_on_screen(*host), home);
    app->core.AddReminder(rec("A", "second", now_s() + 20));
    app->DataTimerTimer();
    EXPECT_EQ(app->popup.Text().find("first"), 0u);
    EXPECT_NE(app->popup.Text().find("second"), std::string::npos);
    EXPECT_TRUE(app->popup.Shaking());
    ASSERT_TRUE(run_until([&] { return !app->popup.Shaking(); }));
    EXPECT_EQ(host->window_rect(), home);
    app->popup.Dialog().click(TRemindFrm::IDC_KNOW);
    EXPECT_FALSE(app->popup.Showing());
}

// A note of megabytes (a store an older clock or another program wrote: the
// clock takes at most kMaxEventBytes) shows as far as each place can show it,
// so that its drawing costs what any note costs: the list's cell, the floating
// clock and the popup; the store keeps the whole note.
TEST_F(app_fixture, ALongNoteShowsAsFarAsEachPlaceCanShowIt) {
    app->config.RemindWnd = true;
    app->config.RemindRing = false;
    const std::string note(1u << 20, 'n');
    app->core.AddReminder(rec("Tom(12345)", note, now_s() + 10));
    ASSERT_EQ(list().item_count(), 1);
    EXPECT_EQ(list().text(0, 1), gui::to_wide(ShownText(note, TShownPlace::list_cell)));
    ASSERT_TRUE(app->floating);
    app->floating->Timer1Timer();
    EXPECT_EQ(app->floating->EventText(), ShownText(note, TShownPlace::floating));
    // One line as wide as the window (its own test looks at it on the screen).
    const std::wstring floating = app->floating->ShownLabel();
    ASSERT_GT(floating.size(), 1u);
    EXPECT_EQ(floating, std::wstring(floating.size() - 1, L'n') + L"…");
    EXPECT_LT(floating.size(), ShownText(note, TShownPlace::floating).size() - 3);
    app->DataTimerTimer();
    ASSERT_TRUE(app->popup.Showing());
    // The lines that fit above its buttons, the note cut and its time after it (the popup's own test
    // measures them on the screen).
    const std::string shown = app->popup.Text(), after = "…  " + ShortTimeText(UnixToLocal(now_s() + 10)) + "\n\r";
    ASSERT_GT(shown.size(), after.size());
    EXPECT_EQ(shown, std::string(shown.size() - after.size(), 'n') + after);
    EXPECT_LT(shown.size(), ShownText(note, TShownPlace::popup).size());
    EXPECT_EQ(app->popup.Dialog().text(TRemindFrm::IDC_INFO), gui::to_wide(shown.substr(0, shown.size() - 1)))
        << "as the label shows its line end";
    EXPECT_EQ(app->core.data.GetAll().at(0).event, note);
}

// A note of several lines takes one line in its row, as high as any other row,
// so that the other reminders stay in view.
TEST_F(app_fixture, ANoteOfSeveralLinesTakesOneLineInTheList) {
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "第" + std::to_string(i) + "行\r\n";
    app->core.AddReminder(rec("Tom(12345)", "收白萝卜", now_s() + 600));
    app->core.AddReminder(rec("Ann(222)", lines, now_s() + 900));
    app->ShowMain();
    app->RedrawList();
    ASSERT_EQ(list().item_count(), 2);
    EXPECT_EQ(list().text(1, 1), L"第0行…");
    EXPECT_TRUE(run_until([&] { return list().cell_rect(1, 1).height() > 0; }));
    EXPECT_EQ(list().cell_rect(1, 1).height(), list().cell_rect(0, 1).height()) << "the row of many lines is higher";
}

TEST_F(app_fixture, AddDialogProposesFiveMinutesAndRefusesThePast) {
    app->add_frm.ShowAdd();
    gui::dialog& d = app->add_frm.Dialog();
    const TDateTime now = UnixToLocal(now_s());
    const gui::date_time t = d.value(TAddFrm::IDC_TIME);
    EXPECT_EQ((t.hour * 60 + t.minute + 1440 - (now.hour * 60 + now.minute)) % 1440, 5);
    EXPECT_EQ(d.position(TAddFrm::IDC_MINUTE), 5);
    EXPECT_FALSE(d.enabled(TAddFrm::IDC_MINUTE));

    d.click(TAddFrm::IDC_BY_LEFT);
    EXPECT_TRUE(d.enabled(TAddFrm::IDC_MINUTE));
    d.type(TAddFrm::IDC_ACCOUNT, L"  Tom(1) ");
    d.type(TAddFrm::IDC_EVENT, L"浇水");
    d.click(TAddFrm::IDC_OK);
    ASSERT_EQ(app->core.data.GetAll().size(), 1u);
    EXPECT_EQ(app->core.data.GetAll()[0].act, "Tom(1)");
    EXPECT_EQ(app->core.data.GetAll()[0].time, UnixToTimeText(now_s() + 300));
    EXPECT_EQ(list().item_count(), 1);

    app->add_frm.ShowAdd();
    d.pick_value(TAddFrm::IDC_DATE, gui::date_time{2001, 1, 1});
    d.click(TAddFrm::IDC_OK);
    ASSERT_FALSE(boxes->shown().empty());
    EXPECT_EQ(boxes->shown().back().text, "您输入的提醒时间小于现在时间！");
    EXPECT_EQ(boxes->shown().back().caption, "提示");
    EXPECT_EQ(app->core.data.GetAll().size(), 1u);
}

TEST_F(app_fixture, AddDialogShowsAgainWithTheFocusInItsFirstField) {
    gui::dialog& d = app->add_frm.Dialog();
    for (const int closing : {int(TAddFrm::IDC_OK), int(TAddFrm::IDC_CANCEL)}) {
        SCOPED_TRACE(closing == TAddFrm::IDC_OK ? "closed with 添加" : "closed with 取消");
        app->add_frm.ShowAdd();
        ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
        ASSERT_TRUE(run_until([&] { return gui_test::has_input_focus(*d.host()); })) << "the dialog is active";
        const gui::rect b = d.place(closing);
        const auto at = gui_test::client_to_screen(*d.host(), (b.left + b.right) / 2, (b.top + b.bottom) / 2);
        gui_test::click(at.first, at.second);  // the proposed time is valid: "添加" adds and closes
        ASSERT_TRUE(run_until([&] { return !d.visible(); })) << "the button closes the dialog";

        app->add_frm.ShowAdd();
        ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
        EXPECT_TRUE(gui_test::send_keys({"x"}, [&] { return gui_test::has_input_focus(*d.host()); },
                                        [&] { return d.text(TAddFrm::IDC_ACCOUNT) == L"x"; }, 15000, 0))
            << "typed text lands in the QQ box; it holds \"" << gui::to_utf8(d.text(TAddFrm::IDC_ACCOUNT)) << "\"";
        d.press_escape();
    }
    EXPECT_EQ(app->core.data.GetAll().size(), 1u);
}

// Tab and Shift+Tab go from control to control, out of the note box too, and pass the QQ box's drop-down
// arrow as one stop with the box; Ctrl+Tab puts a tab character into the note.
TEST_F(app_fixture, TabMovesBetweenTheAddDialogsFieldsAndCtrlTabPutsATabInTheNote) {
    app->core.AddReminder(rec("A(1)", "one", now_s() + 600));  // the drop-down lists an account
    app->add_frm.ShowAdd();
    gui::dialog& d = app->add_frm.Dialog();
    ASSERT_GT(d.item_count(TAddFrm::IDC_ACCOUNT), 0);
    ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
    const struct {
        std::vector<std::string> keys;
        int focus;  // the control that has the focus after them
        std::wstring note;
    } steps[] = {
        {{"a"}, TAddFrm::IDC_ACCOUNT, L""},
        {{"Tab"}, TAddFrm::IDC_EVENT, L""},
        {{"b"}, TAddFrm::IDC_EVENT, L"b"},
        {{"Tab"}, TAddFrm::IDC_BY_TIME, L"b"},
        {{"Shift_L", "Tab"}, TAddFrm::IDC_EVENT, L"b"},
        {{"Control_L", "Tab"}, TAddFrm::IDC_EVENT, L"b\t"},
        {{"Shift_L", "Tab"}, TAddFrm::IDC_ACCOUNT, L"b\t"},
        {{"Tab"}, TAddFrm::IDC_EVENT, L"b\t"},
    };
    int focus = TAddFrm::IDC_ACCOUNT;
    for (const auto& step : steps) {
        std::string keys;
        for (const std::string& k : step.keys)
            keys += (keys.empty() ? "" : "+") + k;
        SCOPED_TRACE(keys + " from control " + std::to_string(focus));
        ASSERT_TRUE(gui_test::send_keys(
            step.keys, [&] { return gui_test::has_input_focus(*d.host()) && d.focused() == focus; },
            [&] { return d.focused() == step.focus && d.text(TAddFrm::IDC_EVENT) == step.note; }, 15000, 0))
            << "the focus is on control " << d.focused() << "; the note holds \""
            << gui::to_utf8(d.text(TAddFrm::IDC_EVENT)) << "\"";
        focus = step.focus;
    }
    EXPECT_EQ(d.text(TAddFrm::IDC_ACCOUNT), L"a") << "the QQ box keeps what was typed into it";
    d.press_escape();
}

// Tab goes from the page tabs down the page shown, row by row and each row from the left, then to the
// dialog's buttons and round to the tabs again; Shift+Tab goes the same way back. A hot-key box takes the
// keys typed in it: the two walks meet there.
TEST_F(app_fixture, TabWalksTheOptionsPageShownThenTheButtons) {
    using O = TOptionFrm;
    const std::vector<int> buttons = {O::IDC_APPLY, O::IDC_CANCEL, O::IDC_OK, O::IDC_DEFAULTS};
    const struct {
        int page;
        std::vector<int> controls;  // in the order of Tab
    } table[] = {
        {0, {O::IDC_RUN_BY_SYS, O::IDC_HOTKEY, O::IDC_NOUT_COLOR, O::IDC_OUT_COLOR}},
        {1, {O::IDC_REMIND, O::IDC_AD_TIME, O::IDC_RING_AT_TIME, O::IDC_BUBBLE, O::IDC_WND, O::IDC_TRY, O::IDC_RING,
             O::IDC_RFILE, O::IDC_CHOOSE, O::IDC_LISTEN, O::IDC_LIMIT, O::IDC_LIMIT_SEC, O::IDC_LOOP, O::IDC_OUT_TIME,
             O::IDC_AUTO_DEL}},
        {2, {O::IDC_ENABLE_SS, O::IDC_LED_TIME, O::IDC_LED_BG, O::IDC_LED_DARK, O::IDC_LED_FONT, O::IDC_ALPHA,
             O::IDC_BG_FROM, O::IDC_BG_TO, O::IDC_TRANSPARENT, O::IDC_FONT_COLOR}},
    };
    gui::dialog& d = app->option_frm.Dialog();
    for (const auto& row : table) {
        SCOPED_TRACE("page " + std::to_string(row.page));
        app->option_frm.ShowPage(row.page);
        ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
        for (const int id : row.controls)
            ASSERT_TRUE(d.enabled(id)) << "control " << id << " is disabled";
        std::vector<int> expected = row.controls;
        expected.insert(expected.end(), buttons.begin(), buttons.end());
        // From the tabs with Tab (or Shift+Tab) until the tabs again or a hot-key box.
        auto walk = [&](const std::vector<std::string>& keys) {
            std::vector<int> seen;
            d.focus(O::IDC_PAGES);
            int at = O::IDC_PAGES;
            while (seen.size() <= expected.size()) {
                const bool moved = gui_test::send_keys(
                    keys, [&] { return gui_test::has_input_focus(*d.host()) && d.focused() == at; },
                    [&] { return d.focused() != at; }, 15000, 0);
                EXPECT_TRUE(moved) << "from control " << at;
                at = d.focused();
                if (!moved || at == O::IDC_PAGES)
                    break;
                seen.push_back(at);
                if (d.kind(at) == gui::control_kind::hot_key)
                    break;
            }
            return seen;
        };
        // Each way up to a hot-key box, which takes the next Tab as its key.
        auto up_to_hot_key = [&](std::vector<int> order) {
            const auto box = std::find_if(order.begin(), order.end(),
                                          [&](int id) { return d.kind(id) == gui::control_kind::hot_key; });
            if (box != order.end())
                order.erase(box + 1, order.end());
            return order;
        };
        EXPECT_EQ(walk({"Tab"}), up_to_hot_key(expected)) << "with Tab";
        EXPECT_EQ(walk({"Shift_L", "Tab"}), up_to_hot_key({expected.rbegin(), expected.rend()})) << "with Shift+Tab";
        d.press_escape();
    }
}

// Drives a modal run from the main loop's timer, one step at a time as the user would act, and ends the
// run (with a failure) when the steps do not finish in time. A step answers whether it is done.
class run_driver {
public:
    run_driver(gui::dialog& d, std::vector<std::function<bool()>> steps, int timeout_ms = 30000)
        : _dlg(d), _steps(std::move(steps)),
          _deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)),
          _ticker("", [this](const platform::message& m) -> std::int64_t {
              if (m.id == platform::WM_TIMER)
                  tick();
              return 0;
          }) {
        _ticker.set_timer(1, std::chrono::milliseconds(50));
    }
    bool finished() const { return _next == _steps.size(); }
    std::size_t step() const { return _next; }

private:
    void tick() {
        // A step may run the loop (the pointer's click does): the ticks meanwhile wait for it.
        if (_busy || !_dlg.visible())
            return;
        _busy = true;
        act();
        _busy = false;
    }
    void act() {
        if (finished() || std::chrono::steady_clock::now() > _deadline) {
            if (gui_test::has_input_focus(*_dlg.host()))
                _dlg.press_escape();
            else
                gui_test::press_keys({"Escape"});  // closes what the run opened over the dialog
            return;
        }
        if (_steps[_next]())
            ++_next;
    }
    gui::dialog& _dlg;
    std::vector<std::function<bool()>> _steps;
    std::chrono::steady_clock::time_point _deadline;
    std::size_t _next = 0;
    bool _busy = false;
    platform::endpoint _ticker;
};

TEST_F(app_fixture, ExportSavesUnderTheProposedNameOrATypedNameWithTheExtension) {
    app->core.AddReminder(rec("A(1)", "one", now_s() + 600));
    gui::set_file_chooser_service(std::make_shared<gui::gtk_file_choosers>());
    // The save dialog starts in the current folder.
    struct folder_guard {
        fs::path was = fs::current_path();
        ~folder_guard() { fs::current_path(was); }
    } back;
    fs::current_path(dir.path());
    struct saving {
        std::vector<std::vector<std::string>> keys;  // typed into the save dialog's name box
        std::string file;
    };
    const std::vector<saving> cases = {
        {{{"Return"}}, "提醒数据.wdx"},
        {{{"Control_L", "a"}, {"m"}, {"i"}, {"n"}, {"e"}, {"Return"}}, "mine.wdx"},
    };
    gui::dialog& d = app->data_exc_frm.Dialog();
    for (const saving& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir.file(c.file);
        std::chrono::steady_clock::time_point sent{};
        run_driver driver(d, {
            [&] {
                // Active, and where the window manager puts it (not clicked on its way there).
                const auto placed = gui_test::placed_on_screen(*d.host(), 0);
                if (!gui_test::has_input_focus(*d.host()) || !(placed && *placed == d.host()->window_rect()))
                    return false;
                const gui::rect b = d.place(TDataExcFrm::IDC_EXPORT);
                const auto at = gui_test::client_to_screen(*d.host(), (b.left + b.right) / 2, (b.top + b.bottom) / 2);
                gui_test::click(at.first, at.second);
                return true;
            },
            [&] {
                if (fs::exists(file) && d.shown(TDataExcFrm::IDC_SUCCESS))
                    return true;
                // Once the save dialog is up; keys that went out before it had the focus are sent again
                // (they end in Return, which closes it, and select its name box's text first).
                const auto now = std::chrono::steady_clock::now();
                if (!gui_test::has_input_focus(*d.host()) && now - sent > std::chrono::milliseconds(1500)) {
                    for (const auto& k : c.keys)
                        gui_test::press_keys(k);
                    sent = now;
                }
                return false;
            },
        });
        app->ExportAll();
        std::string files;
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
            files += " " + e.path().filename().string();
        EXPECT_TRUE(driver.finished()) << "stopped at step " << driver.step() << "; the folder has" << files;
        EXPECT_EQ(app->core.data.ReadText(ReadTextFile(file)).size(), 1u) << file << ": " << read_bytes(file);
    }
    EXPECT_FALSE(fs::exists(dir.file("*.wdx")));
}

TEST_F(app_fixture, OptionsKeepTheirRangesAndDefaults) {
    app->option_frm.ShowPage(1);
    gui::dialog& d = app->option_frm.Dialog();
    EXPECT_EQ(d.position(TOptionFrm::IDC_LIMIT_SEC), 10);  // the stored 5 shows as 10
    d.click(TOptionFrm::IDC_RING_AT_TIME);
    d.click(TOptionFrm::IDC_APPLY);
    EXPECT_EQ(d.text(TOptionFrm::IDC_STATUS), L"保存成功!");
    EXPECT_TRUE(app->config.RingAtTime);
    EXPECT_EQ(app->config.LimitRingSec, 10);
    EXPECT_NE(read_bytes(dir.file("ClockCfg.ini")).find("RingAtTime=1\n"), std::string::npos);

    d.click(TOptionFrm::IDC_DEFAULTS);
    d.click(TOptionFrm::IDC_CANCEL);
    EXPECT_FALSE(app->config.RingAtTime);
    EXPECT_NE(read_bytes(dir.file("ClockCfg.ini")).find("LimitRingSec=5\n"), std::string::npos);

    // A listen file that does not exist.
    app->option_frm.ShowPage(1);
    d.type(TOptionFrm::IDC_RFILE, L"/no/such.wav");
    d.click(TOptionFrm::IDC_LISTEN);
    EXPECT_EQ(boxes->shown().back().text, "您选择的声音文件不存在！");
    d.type(TOptionFrm::IDC_RFILE, gui::to_wide(app->config.DefaultSound()));
    d.click(TOptionFrm::IDC_LISTEN);
    EXPECT_EQ(d.text(TOptionFrm::IDC_LISTEN), L"停止");
    EXPECT_TRUE(run_until([&] { return d.text(TOptionFrm::IDC_LISTEN) == L"试听"; }));

}

TEST_F(app_fixture, AHotKeyThatCannotBeHadIsReportedWithTheReasonInChinese) {
    app->config.HotKeyStr = "Alt+";
    app->Apply();
    ASSERT_FALSE(boxes->shown().empty());
    EXPECT_EQ(boxes->shown().back().text, "Failed to register hot key:热键无效");

    // Alt+Q, now free, taken by another program first.
    gui_test::helper_process other({"--grab"});
    ASSERT_TRUE(other.saw("grabbed")) << "the other program holds Alt+Q";
    app->config.HotKeyStr = "Alt+Q";
    app->Apply();
    EXPECT_EQ(boxes->shown().back().text, "Failed to register hot key:该热键已被其他程序占用");
    EXPECT_EQ(app->hot_key_error, boxes->shown().back().text);
}

// The hot-key box in 选项 takes a key as a desktop's hot-key box does: a key pressed without Ctrl or Alt gets
// Alt, so that the desktop never loses a key every program needs; Tab, Shift+Tab and the keypad's Tab move on
// and change nothing. What the box shows is what 确定 saves and the clock then holds on the whole desktop.
TEST_F(app_fixture, TheHotKeyBoxAddsAltToABareKeyAndTabMovesOn) {
    gui::dialog& d = app->option_frm.Dialog();
    const struct {
        std::vector<std::string> keys;  // pressed in the box
        std::string shown;              // the box then, and HotKeyStr after 确定
        bool moves_on;                  // the focus leaves the box
        std::vector<std::string> hot;   // the keys of the hot key saved
    } rows[] = {
        {{"Shift_L", "F2"}, "Shift+Alt+F2", false, {"Shift_L", "Alt_L", "F2"}},
        {{"q"}, "Alt+Q", false, {"Alt_L", "q"}},
        {{"Control_L", "Alt_L", "k"}, "Ctrl+Alt+K", false, {"Control_L", "Alt_L", "k"}},
        {{"Tab"}, "Ctrl+Alt+K", true, {"Control_L", "Alt_L", "k"}},
        {{"Shift_L", "Tab"}, "Ctrl+Alt+K", true, {"Control_L", "Alt_L", "k"}},
        {{"KP_Tab"}, "Ctrl+Alt+K", true, {"Control_L", "Alt_L", "k"}},
    };
    const auto click_on = [&](int id) {
        const gui::rect b = d.place(id);
        const auto at = gui_test::client_to_screen(*d.host(), (b.left + b.right) / 2, (b.top + b.bottom) / 2);
        gui_test::click(at.first, at.second);
    };
    for (const auto& r : rows) {
        std::string keys;
        for (const std::string& k : r.keys)
            keys += (keys.empty() ? "" : "+") + k;
        SCOPED_TRACE(keys);
        app->option_frm.ShowPage(0);
        ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
        const std::wstring before = d.text(TOptionFrm::IDC_HOTKEY);
        ASSERT_TRUE(run_until([&] { return gui_test::has_input_focus(*d.host()); })) << "the dialog is active";
        click_on(TOptionFrm::IDC_HOTKEY);
        ASSERT_TRUE(run_until([&] { return d.focused() == TOptionFrm::IDC_HOTKEY; })) << "a click puts the focus in the box";
        const std::wstring shown = gui::to_wide(r.shown);
        EXPECT_TRUE(gui_test::send_keys(
            r.keys, [&] { return gui_test::has_input_focus(*d.host()) && d.focused() == TOptionFrm::IDC_HOTKEY; },
            [&] { return (d.focused() != TOptionFrm::IDC_HOTKEY) == r.moves_on && d.text(TOptionFrm::IDC_HOTKEY) == shown; },
            15000, 0))
            << "the box shows \"" << gui::to_utf8(d.text(TOptionFrm::IDC_HOTKEY)) << "\" (\"" << gui::to_utf8(before)
            << "\" before); the focus is on control " << d.focused() << "; the dialog is active "
            << gui_test::has_input_focus(*d.host()) << "; " << gui_test::held_input();
        click_on(TOptionFrm::IDC_OK);
        ASSERT_TRUE(run_until([&] { return !d.visible(); })) << "确定 closes the dialog";
        EXPECT_EQ(app->config.HotKeyStr, r.shown);
        EXPECT_NE(read_bytes(dir.file("ClockCfg.ini")).find("\nHotKeyStr=" + r.shown + "\n"), std::string::npos);
        // Held on the whole desktop: it shows or hides the clock. Pressed once the window manager has given the
        // focus on from the closed dialog: until then the X server may have it on nothing and drop every key.
        ASSERT_TRUE(run_until([&] { return gui_test::keyboard_focus_settled(d.host()); }))
            << "the focus leaves the closed dialog";
        // On a loaded test desktop the X server now and then never hands a press to the clock's grab, with the
        // keyboard free and the focus on a window: a press that shows nothing for 3 s is pressed again.
        const bool shown_before = app->MainVisible();
        const auto toggled = [&] { return app->MainVisible() != shown_before; };
        gui_test::press_keys(r.hot);
        if (!run_until(toggled, 3000))
            gui_test::press_keys(r.hot);
        EXPECT_TRUE(run_until(toggled)) << "the hot key reaches the clock; " << gui_test::held_input();
    }
}

// A list's menu opened from the keys as in any list of the desktop, with Shift+F10 or the Menu key, for the
// row clicked first (selected, with the focus); the entry is chosen with Down and Enter, as the player
// does, until done() holds. Expects the menu below the row, not at the pointer; answers it as it showed.
struct menu_by_keys {
    int list_id;
    int row;
    std::vector<std::string> keys;
    std::wstring entry;
};
std::vector<gui::menu_item_view> choose_by_keys(app_fixture& f, const menu_by_keys& m,
                                                const std::function<bool()>& done) {
    gui::dialog& main = f.app->main;
    gui::list_view list = main.list(m.list_id);
    const gui::rect list_place = main.place(m.list_id);
    // The row's place as the list has it now (a list that filled its rows anew lays them out again).
    const auto row_point = [&](bool below) {
        const gui::rect cell = list.cell_rect(m.row, 0);
        return gui_test::client_to_screen(*main.host(), list_place.left + (below ? 0 : (cell.left + cell.right) / 2),
                                          list_place.top + (below ? cell.bottom : (cell.top + cell.bottom) / 2));
    };
    std::pair<int, int> below;

    // The clicks and keys as the player gives them, one step at a time on the loop's timer, which also runs in
    // the menu's own loop: a click on the row (again when it went astray), the menu key, then Down until the
    // entry is highlighted, then Enter.
    std::vector<gui::menu_item_view> shown;
    std::wstring highlighted = L"-";
    std::optional<std::chrono::steady_clock::time_point> clicked_at;
    auto pressed_at = std::chrono::steady_clock::now();
    const std::function<bool()> steps[] = {
        [&] {
            if (!gui_test::has_input_focus(*main.host()) || main.focused() != m.list_id ||
                list.selected_items() != std::vector<int>{m.row}) {
                if (list.cell_rect(m.row, 0).height() > 0 &&
                    (!clicked_at || std::chrono::steady_clock::now() - *clicked_at > std::chrono::seconds(2))) {
                    clicked_at = std::chrono::steady_clock::now();
                    const auto at = row_point(false);
                    gui_test::click(at.first, at.second);
                }
                return false;
            }
            below = row_point(true);
            gui_test::press_keys(m.keys);
            return true;
        },
        [&] {
            shown = gui::tracked_menu();
            return !shown.empty();
        },
        [&] {
            std::wstring now;
            for (const gui::menu_item_view& v : gui::tracked_menu())
                if (v.selected)
                    now = v.text;
            if (now == m.entry) {
                gui_test::press_keys({"Return"});
                return true;
            }
            // Down once the one before has moved the highlight; again when a key went astray.
            if (now != highlighted || std::chrono::steady_clock::now() - pressed_at > std::chrono::seconds(2)) {
                highlighted = now;
                pressed_at = std::chrono::steady_clock::now();
                gui_test::press_keys({"Down"});
            }
            return false;
        },
    };
    std::size_t step = 0;
    platform::endpoint ticker("", [&](const platform::message& msg) -> std::int64_t {
        if (msg.id == platform::WM_TIMER && step < std::size(steps) && steps[step]())
            ++step;
        return 0;
    });
    ticker.set_timer(1, std::chrono::milliseconds(50));
    EXPECT_TRUE(run_until([&] { return step == std::size(steps) && done(); }, 20000))
        << "stopped at step " << step << "; the selected rows: " << ::testing::PrintToString(list.selected_items());
    EXPECT_FALSE(shown.empty()) << "the menu showed";
    if (!shown.empty()) {
        EXPECT_NEAR(shown[0].place.left, below.first, 12) << "below the row";
        EXPECT_NEAR(shown[0].place.top, below.second, 12) << "below the row";
    }
    return shown;
}

// The reminder list's menu: 复制提醒消息 chosen with the keys copies that row's message.
TEST_F(app_fixture, TheListsMenuOpensFromTheKeysForTheSelectedRow) {
    app->core.AddReminder(rec("A(1)", "收白萝卜", now_s() + 600));
    app->core.AddReminder(rec("B(2)", "浇水", now_s() + 1200));
    app->ShowMain();
    ASSERT_TRUE(gui_test::placed_on_screen(*app->main.host()));
    ASSERT_EQ(list().item_count(), 2);
    const struct {
        std::vector<std::string> keys;
        int row;
    } rows[] = {{{"Shift_L", "F10"}, 1}, {{"Menu"}, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keys.back() + " on row " + std::to_string(r.row));
        const TRemindInfo* reminder = app->core.data.FindById(static_cast<std::uint32_t>(list().data(r.row)));
        ASSERT_TRUE(reminder);
        const std::wstring message = gui::to_wide(reminder->event);
        gui::set_clipboard_text(L"");
        const std::vector<gui::menu_item_view> shown =
            choose_by_keys(*this, {TClockApp::IDC_LIST, r.row, r.keys, L"复制提醒消息"},
                           [&] { return gui::clipboard_text() == message; });
        EXPECT_EQ(gui::to_utf8(gui::clipboard_text()), gui::to_utf8(message)) << "the clipboard";
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown[2].text, L"复制提醒消息");
    }
}

// The accounts' list: 删除用户及所有提醒 chosen with the keys deletes the account of the row and its reminders.
TEST_F(app_fixture, TheAccountsMenuOpensFromTheKeysForTheSelectedRow) {
    app->core.AddReminder(rec("A(1)", "收白萝卜", now_s() + 600));
    app->core.AddReminder(rec("B(2)", "浇水", now_s() + 1200));
    app->core.AddReminder(rec("C(3)", "除草", now_s() + 1800));
    app->ShowMain();
    ASSERT_TRUE(gui_test::placed_on_screen(*app->main.host()));
    ASSERT_EQ(accounts(), (std::vector<std::string>{"全部", "A(1)", "B(2)", "C(3)"}));
    const struct {
        std::vector<std::string> keys;
        int row;
        std::vector<std::string> left;
    } rows[] = {{{"Shift_L", "F10"}, 3, {"全部", "A(1)", "B(2)"}}, {{"Menu"}, 1, {"全部", "B(2)"}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keys.back() + " on row " + std::to_string(r.row));
        choose_by_keys(*this, {TClockApp::IDC_ACCOUNTS, r.row, r.keys, L"删除用户及所有提醒"},
                       [&] { return accounts() == r.left; });
        EXPECT_EQ(accounts(), r.left);
        EXPECT_EQ(app->core.data.GetAll().size(), r.left.size() - 1) << "the account's reminders went with it";
    }
}

TEST_F(app_fixture, DeletingExpiredRemindersAsksFirst) {
    app->config.AutoDeleteOutOfTime = false;
    app->core.AddReminder(rec("A", "old1", now_s() - 3600));
    app->core.AddReminder(rec("A", "old2", now_s() - 3600));
    app->core.AddReminder(rec("A", "new", now_s() + 3600));
    boxes->queue_answer(platform::box_answer::no);
    app->main.click(TClockApp::IDC_RECYCLE);
    EXPECT_EQ(boxes->shown().back().text, "您确定要删除 2 条过期提醒？");
    EXPECT_EQ(list().item_count(), 3);
    boxes->queue_answer(platform::box_answer::yes);
    app->main.click(TClockApp::IDC_RECYCLE);
    EXPECT_EQ(list().item_count(), 1);
    EXPECT_EQ(app->core.data.ReadText(ReadTextFile(dir.file("Clock.db"))).size(), 1u);
}

TEST_F(app_fixture, RunBySystemIsTheDesktopAutostartEntry) {
    EXPECT_FALSE(gui::autostart_enabled("wen_clock"));
    app->config.RunBySystem = true;
    app->Apply();
    EXPECT_TRUE(gui::autostart_enabled("wen_clock"));
    EXPECT_NE(read_bytes(gui::autostart_entry_path("wen_clock")).find(dir.file("wen_clock")), std::string::npos);
    EXPECT_NE(read_bytes(gui::autostart_entry_path("wen_clock")).find("\nIcon=" + opts.paths.Icon + "\n"),
              std::string::npos)
        << "the entry shows the clock's icon";
    app->config.RunBySystem = false;
    app->Apply();
    EXPECT_FALSE(gui::autostart_enabled("wen_clock"));
}

TEST_F(app_fixture, AFileThatCannotBeWrittenIsReportedOnce) {
    // A folder that takes no new file: the save cannot write Clock.db at all.
    if (!odd_files::read_only_folder(dir.path(), true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    struct writable_again {
        std::string folder;
        ~writable_again() { odd_files::read_only_folder(folder, false); }
    } again{dir.path()};
    app->core.AddReminder(rec("A", "e", now_s() + 10));
    const std::size_t before = boxes->shown().size();
    app->DataTimerTimer();
    clock.Advance(1000);
    app->core.AddReminder(rec("A", "f", now_s() + 10));
    app->DataTimerTimer();
    ASSERT_EQ(boxes->shown().size(), before + 1);
    EXPECT_NE(boxes->shown().back().text.find("无法写入文件夹 " + dir.path() + "：没有写入权限"), std::string::npos)
        << boxes->shown().back().text;
    EXPECT_EQ(app->core.data.GetAll().size(), 2u);
}

// A reminder the file could not take is announced as not saved, not as
// added, and once the folder takes files again it is saved on the way out
// (no check ran in between).
TEST_F(app_fixture, AReminderTheFileCouldNotTakeIsSaidSoAndSavedOnTheWayOut) {
    {
        testing::read_only_folder folder(dir.path());
        if (!folder.made())
            GTEST_SKIP() << "no way to make a folder read-only here";
        platform::process sender =
            platform::process::start(peer_path(), {"send", json_of("Tom(12345)", "收白萝卜", now_s() + 600)});
        ASSERT_TRUE(sender);
        ASSERT_TRUE(run_until([&] { return list().item_count() == 1; }));
        EXPECT_EQ(sender.wait_for(std::chrono::seconds(10)), 0);
        ASSERT_FALSE(app->balloons_shown.empty());
        EXPECT_EQ(app->balloons_shown.back().title, "提醒未保存!");
        EXPECT_NE(app->balloons_shown.back().text.find("收白萝卜"), std::string::npos);
        EXPECT_TRUE(app->core.data.ReadText(ReadTextFile(dir.file("Clock.db"))).empty());
    }
    app->Exit();
    EXPECT_EQ(app->core.data.ReadText(ReadTextFile(dir.file("Clock.db"))).size(), 1u);
    EXPECT_TRUE(gui_test::run_loop(loop, 5000)) << "the clock did not end";
}

// With the folder read-only, the add dialog tells the player in the clock's
// words, with the reason, that each reminder added is not saved; a quit from
// the menu then names what would be lost and where, and the player may go back.
TEST_F(app_fixture, WhatTheFolderCannotTakeIsToldInChineseAndAQuitAsksFirst) {
    testing::read_only_folder folder(dir.path());
    if (!folder.made())
        GTEST_SKIP() << "no way to make a folder read-only here";
    gui::dialog& d = app->add_frm.Dialog();
    for (const wchar_t* event : {L"收白萝卜", L"浇水"}) {
        const std::size_t before = boxes->shown().size();
        app->add_frm.ShowAdd();
        d.type(TAddFrm::IDC_ACCOUNT, L"Tom(12345)");
        d.type(TAddFrm::IDC_EVENT, event);
        d.click(TAddFrm::IDC_OK);
        ASSERT_EQ(boxes->shown().size(), before + 1) << "the player is not told about " << gui::to_utf8(event);
        const std::string told = boxes->shown().back().text;
        EXPECT_EQ(told.rfind("提醒未保存!\n无法写入提醒文件，小闹钟稍后自动重试\n", 0), 0u) << told;
        // The reason in the clock's words: what cannot be written, with its path, and why.
        EXPECT_EQ(told.substr(told.rfind('\n') + 1), "无法写入文件夹 " + dir.path() + "：没有写入权限") << told;
    }

    app->ShowMain();
    ASSERT_TRUE(gui_test::placed_on_screen(*app->main.host()));
    // "系统" -> "退出" with the pointer; the box's answer is queued.
    const auto quit = [&](platform::box_answer answer) {
        boxes->queue_answer(answer);
        const std::size_t before = boxes->shown().size();
        gui_test::menu_pick pick(L"退出");
        const gui::rect b = app->main.place(TClockApp::IDC_MENU_SYSTEM);
        const auto at = gui_test::client_to_screen(*app->main.host(), (b.left + b.right) / 2, (b.top + b.bottom) / 2);
        gui_test::click(at.first, at.second);
        return run_until([&] { return boxes->shown().size() > before || app->exit_flag; }) && pick.done();
    };
    ASSERT_TRUE(quit(platform::box_answer::no)) << "the menu's 退出 did nothing";
    EXPECT_FALSE(app->exit_flag) << "the clock ended without asking";
    ASSERT_GT(boxes->shown().size(), 2u);
    const platform::message_box_request asked = boxes->shown().back();
    EXPECT_EQ(asked.buttons, platform::box_buttons::yes_no_default_no);
    for (const std::string& part : {std::string("收白萝卜"), std::string("浇水"), dir.file("Clock.db"),
                                    "原因：无法写入文件夹 " + dir.path() + "：没有写入权限", std::string("仍然退出?")})
        EXPECT_NE(asked.text.find(part), std::string::npos) << part << " in: " << asked.text;
    EXPECT_TRUE(app->MainVisible()) << "\"否\" keeps the clock as it was";
    EXPECT_EQ(app->core.data.GetAll().size(), 2u);

    ASSERT_TRUE(quit(platform::box_answer::yes));
    EXPECT_TRUE(app->exit_flag) << "\"是\" ends the clock";
}

// A reminder the player adds while another program holds the store's turn is
// told as not saved; once the clock's retry writes it, the player is told
// that it is saved, with the file it is in.
TEST_F(app_fixture, APlayerToldAReminderIsNotSavedIsToldOnceItIs) {
    std::optional<odd_files::lock_holder> holder(std::in_place, turn_lock_of(dir.file("Clock.db")));
    ASSERT_TRUE(holder->holding());
    gui::dialog& d = app->add_frm.Dialog();
    app->add_frm.ShowAdd();
    d.type(TAddFrm::IDC_ACCOUNT, L"Tom(12345)");
    d.type(TAddFrm::IDC_EVENT, L"收白萝卜");
    const std::size_t boxes_before = boxes->shown().size();
    d.click(TAddFrm::IDC_OK);
    ASSERT_EQ(boxes->shown().size(), boxes_before + 1);
    EXPECT_EQ(boxes->shown().back().text.rfind("提醒未保存!\n", 0), 0u) << boxes->shown().back().text;
    const std::size_t balloons_before = app->balloons_shown.size();
    holder.reset();
    clock.Advance(5000);  // the check's next retry is due
    ASSERT_TRUE(run_until([&] { return app->balloons_shown.size() > balloons_before; }))
        << "the player was not told the reminder is saved";
    EXPECT_EQ(app->balloons_shown.back().title, "提醒已保存");
    EXPECT_EQ(app->balloons_shown.back().text, "之前未能保存的提醒已写入提醒文件 " + dir.file("Clock.db"));
    EXPECT_EQ(app->core.data.ReadText(ReadTextFile(dir.file("Clock.db"))).size(), 1u);
    // Told once: the checks after it, with nothing left to save, tell nothing more.
    for (int t = 0; t < 5; ++t) {
        clock.Advance(1000);
        app->DataTimerTimer();
    }
    const auto told_saved = std::count_if(app->balloons_shown.begin() + static_cast<std::ptrdiff_t>(balloons_before),
                                          app->balloons_shown.end(),
                                          [](const TBalloon& b) { return b.title == "提醒已保存"; });
    EXPECT_EQ(told_saved, 1);
    EXPECT_EQ(boxes->shown().size(), boxes_before + 1) << "another box";
}

// With the store's turn busy a reminder the player adds is kept beside the
// file: the player's 退出 asks nothing, as nothing is lost, and the next
// start lists the reminder and writes it into the file.
TEST_F(app_fixture, AQuitWhileTheTurnIsBusyAsksNothingAndTheNextStartHasTheReminder) {
    {
        odd_files::lock_holder holder(turn_lock_of(dir.file("Clock.db")));
        ASSERT_TRUE(holder.holding());
        gui::dialog& d = app->add_frm.Dialog();
        app->add_frm.ShowAdd();
        d.type(TAddFrm::IDC_ACCOUNT, L"Tom(12345)");
        d.type(TAddFrm::IDC_EVENT, L"收白萝卜");
        d.click(TAddFrm::IDC_OK);
        ASSERT_TRUE(app->core.data.Unsaved());
        const std::size_t before = boxes->shown().size();
        app->Quit();
        EXPECT_TRUE(app->exit_flag) << "the clock did not end";
        EXPECT_EQ(boxes->shown().size(), before) << "asked: " << boxes->shown().back().text;
    }
    EXPECT_TRUE(gui_test::run_loop(loop, 5000)) << "the clock did not end";
    restart();
    ASSERT_EQ(app->core.data.GetAll().size(), 1u);
    EXPECT_EQ(app->core.data.GetAll()[0].event, "收白萝卜");
    EXPECT_EQ(app->core.data.ReadText(ReadTextFile(dir.file("Clock.db"))).size(), 1u);
}

// Damaged text put in place of Clock.db while the clock runs is set aside at
// the next save, and the player is told so on screen, in the words of a start.
TEST_F(app_fixture, AStorePutInPlaceThatCannotBeReadIsToldWithTheNameItIsKeptUnder) {
    app->core.AddReminder(rec("Tom(12345)", "收白萝卜", now_s() + 600));
    ASSERT_EQ(app->core.Save(), "");
    write_bytes(dir.file("Clock.db.new"), "[{\"game\":");
    fs::rename(dir.file("Clock.db.new"), dir.file("Clock.db"));
    app->core.AddReminder(rec("Tom(12345)", "浇水", now_s() + 900));  // saved at the next check
    const std::string told = "提醒文件 " + dir.file("Clock.db") + " 无法读取，原文件已另存为 " +
                             dir.file("Clock.db.bad") + "，其中的提醒没有载入。";
    EXPECT_TRUE(run_until([&] {
        const auto shown = boxes->shown();
        return std::any_of(shown.begin(), shown.end(), [&](const auto& b) { return b.text == told; });
    })) << "no box told the player";
    EXPECT_EQ(read_bytes(dir.file("Clock.db.bad")), "[{\"game\":");
}

// A store that could not be read is set aside at start, and the player is told so in a box that names it.
TEST_F(app_fixture, AStoreThatCouldNotBeReadIsToldAtStartWithTheNameItIsKeptUnder) {
    write_bytes(dir.file("Clock.db"), "[{\"game\":");
    restart();
    const std::string told = "提醒文件 " + dir.file("Clock.db") + " 无法读取，原文件已另存为 " +
                             dir.file("Clock.db.bad") + "，其中的提醒没有载入。";
    const auto shown = boxes->shown();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const auto& b) { return b.text == told; }))
        << "no box told the player";
    EXPECT_EQ(read_bytes(dir.file("Clock.db.bad")), "[{\"game\":");
}

// A store near its read limit: refused reminders write nothing, and an end
// signal after several of them ends the clock at once, with nothing to save.
// (A read limit of 64 KiB stands for the product's 64 MiB.)
TEST_F(app_fixture, RefusedRemindersWriteNothingAndAnEndSignalEndsTheClockAtOnce) {
    opts.max_store_bytes = 64 << 10;
    {
        TDataAdmin filler(app->config, clock, dir.file("Clock.db"), opts.max_store_bytes);
        for (int i = 0; filler.StoreBytes() < opts.max_store_bytes - 4000; ++i)
            filler.AddRecord(rec("Old(1)", std::to_string(i) + std::string(1000, 'x'), now_s() + 3600));
        ASSERT_TRUE(filler.Save());
    }
    restart();
    const std::size_t stored = app->core.data.GetAll().size();
    const wdra::file_mark written = testing::mark(dir.file("Clock.db"));
    std::vector<platform::process> senders;
    for (int i = 0; i < 3; ++i)
        senders.push_back(platform::process::start(
            peer_path(), {"send", json_of("Tom(1)", std::to_string(i) + std::string(kMaxEventBytes - 1, 'e'), now_s() + 600)}));
    ASSERT_TRUE(run_until([&] {
        return std::all_of(senders.begin(), senders.end(),
                           [](platform::process& p) { return p.wait_for(std::chrono::milliseconds(0)).has_value(); });
    }));
    EXPECT_EQ(app->core.data.GetAll().size(), stored);
    EXPECT_EQ(app->balloons_shown.back().text, "数据过大!");

    platform::end_signal_watch end_watch([&](int) { app->Exit(); });  // as the clock's program ends
    ASSERT_EQ(::raise(SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_TRUE(gui_test::run_loop(loop, 5000)) << "the clock did not end";
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
    EXPECT_TRUE(testing::mark(dir.file("Clock.db")) == written) << "refused reminders wrote the store";
}

TEST_F(app_fixture, DeletingAnAccountTakesItsReminders) {
    app->core.AddReminder(rec("A(1)", "a", now_s() + 600));
    app->core.AddReminder(rec("B(2)", "b", now_s() + 600));
    app->main.select(TClockApp::IDC_ACCOUNTS, 0);
    app->DeleteAccount();  // "全部" is no account
    EXPECT_EQ(list().item_count(), 2);
    app->main.select(TClockApp::IDC_ACCOUNTS, 1);
    app->DeleteAccount();
    EXPECT_EQ(accounts(), (std::vector<std::string>{"全部", "B(2)"}));
    ASSERT_EQ(list().item_count(), 1);
    EXPECT_EQ(list().text(0, 0), L"B(2)");
}

// Deleting from the window while another program holds the store's turn
// (stopped, or hung on a network disk) does not hold the window up: the
// save tries the turn once, without waiting for it, and the deletions wait in
// memory and reach the file once the turn is free. (Judged by the save's own
// word, not by the time it took: on a loaded machine the window's own work
// takes longer than the turn's 2 s wait would.)
TEST_F(app_fixture, DeletingWhileAnotherProgramHoldsTheStoreDoesNotHoldTheWindowUp) {
    app->core.AddReminder(rec("A(1)", "a", now_s() + 600));
    app->core.AddReminder(rec("B(2)", "b", now_s() + 600));
    app->core.AddReminder(rec("C(3)", "c", now_s() + 600));
    ASSERT_EQ(app->core.Save(), "");
    odd_files::lock_holder holder(::turn_lock_of(dir.file("Clock.db")));
    ASSERT_TRUE(holder.holding());
    const auto tried_once = [&] {
        const std::string& error = app->core.data.LastSave().error;
        return error.find("past 0 ms") != std::string::npos ? ::testing::AssertionSuccess()
                                                             : ::testing::AssertionFailure() << error;
    };
    app->main.list(TClockApp::IDC_LIST).set_selected(0, true);
    app->DeleteSelected();
    EXPECT_TRUE(tried_once()) << "deleting a row";
    app->main.select(TClockApp::IDC_ACCOUNTS, 1);
    app->DeleteAccount();
    EXPECT_TRUE(tried_once()) << "deleting an account";
    EXPECT_EQ(list().item_count(), 1);
    holder.release();
    ASSERT_EQ(app->core.Save(), "");
    EXPECT_EQ(app->core.data.ReadText(wclk::ReadTextFile(dir.file("Clock.db"))).size(), 1u);
}

TEST_F(app_fixture, RingRepeatsWithLoopPlayAndStopsAtTheLimit) {
    using mode = gui::sound_player::mode;
    app->config.LoopPlay = true;
    app->config.LimitRingSec = 4;
    app->PlayRing(app->config.DefaultSound());
    ASSERT_EQ(app->Player().state(), mode::playing);
    ASSERT_TRUE(run_until([&] { return app->Player().state() == mode::stopped; }));  // the sound ended
    EXPECT_TRUE(run_until([&] { return app->Player().state() == mode::playing; }, 3000));  // and plays again

    app->config.LoopPlay = false;
    app->config.LimitRing = true;
    app->config.LimitRingSec = 0;
    app->PlayRing(app->config.DefaultSound());
    // The limit closes the player at the thread's first wake-up (a sound that
    // simply ended stays "stopped").
    EXPECT_TRUE(run_until([&] { return app->Player().state() == mode::closed; }, 2500));
}

TEST(RingLimiter, RequestsOfAnEndedRingAreNotCurrent) {
    platform::message_loop loop;
    std::vector<std::uint64_t> stops;
    platform::endpoint window("", [&](const platform::message& m) -> std::int64_t {
        if (m.id == platform::WM_CLOCK_STOP_RING)
            stops.push_back(m.wparam);
        return 0;
    });
    TRingSettings settings;
    settings.LimitRing = true;
    settings.LimitRingSec = 0;
    TRingLimiter limiter(window.handle(), settings);
    const std::uint64_t first = limiter.Start();
    ASSERT_TRUE(run_until([&] { return stops.size() == 1; }));
    const std::uint64_t second = limiter.Start();
    ASSERT_TRUE(run_until([&] { return stops.size() == 2; }));
    EXPECT_EQ(stops, (std::vector<std::uint64_t>{first, second}));
    EXPECT_FALSE(limiter.IsCurrent(first));
    EXPECT_TRUE(limiter.IsCurrent(second));

    // A thread told to end sends nothing more.
    settings.LimitRingSec = 60;
    limiter.Start();
    limiter.Stop();
    EXPECT_FALSE(run_until([&] { return stops.size() > 2; }, 1500));
}

// ---- menus, opened with the pointer as a user opens them ----------------------------

// One menu of the clock: how the user opens it, the item chosen, and what that does.
struct menu_case {
    const char* name;
    enum opener { tray, button, list_row, account_row, floating } by;
    int button_id;  // for a button
    std::wstring item;
    std::vector<std::wstring> items;  // the menu as it shows, top to bottom
    std::vector<std::wstring> ticked;  // the entries that show a tick
};

std::ostream& operator<<(std::ostream& o, const menu_case& c) { return o << c.name; }

struct menu_fixture : app_fixture, ::testing::WithParamInterface<menu_case> {
    std::shared_ptr<gui::recorded_dialogs> dialogs = std::make_shared<gui::recorded_dialogs>();
    int shown_page = -1;

    // The middle of a control, or of a list row, on the screen.
    std::pair<int, int> middle(gui::window& w, gui::rect r) {
        return gui_test::client_to_screen(w, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    std::pair<int, int> on_main(int id, const gui::rect* row = nullptr) {
        gui::rect r = app->main.place(id);
        if (row)
            r = gui::rect{r.left + row->left, r.top + row->top, r.left + row->right, r.top + row->bottom};
        return middle(*app->main.host(), r);
    }
    // Opens the menu as the user does; the pointer's clicks reach the windows once the loop runs.
    void open(const menu_case& c) {
        std::pair<int, int> at;
        int button = 3;
        switch (c.by) {
        case menu_case::tray: {
            gui::rect icon;
            ASSERT_TRUE(gui_test::settled_place([&] { return app->Tray()->screen_place(); }, &icon))
                << "the clock's icon docks in the desktop's tray";
            at = {(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
            break;
        }
        case menu_case::floating:
            ASSERT_TRUE(app->floating);
            ASSERT_TRUE(gui_test::placed_on_screen(app->floating->Window()));
            at = middle(app->floating->Window(), app->floating->Window().client_rect());
            break;
        default: {
            app->ShowMain();
            ASSERT_TRUE(gui_test::placed_on_screen(*app->main.host()));
            if (c.by == menu_case::button) {
                at = on_main(c.button_id);
                button = 1;
            } else if (c.by == menu_case::list_row) {
                const gui::rect row = list().cell_rect(0, 1);
                list().set_selected(0, false);
                held_until_taken = [this] { return list().selected(0); };
                at = on_main(TClockApp::IDC_LIST, &row);
            } else {
                const gui::rect row = app->main.list(TClockApp::IDC_ACCOUNTS).cell_rect(1, 0);
                app->main.select(TClockApp::IDC_ACCOUNTS, 0);
                held_until_taken = [this] { return app->main.selection(TClockApp::IDC_ACCOUNTS) == 1; };
                at = on_main(TClockApp::IDC_ACCOUNTS, &row);
            }
        }
        }
        if (!held_until_taken) {
            gui_test::click(at.first, at.second, button);
            return;
        }
        // A hand holds a right click on a row until the list has taken it (the row shows selected), and
        // lets go a tick later (the loop was idle in between), also while a menu shown meanwhile runs: that
        // menu must not close at the release.
        gui_test::move_pointer(at.first, at.second);
        gui_test::press_button(button);
        hold = std::make_unique<platform::endpoint>("", [this, button](const platform::message& m) -> std::int64_t {
            if (m.id != platform::WM_TIMER || released)
                return 0;
            if (taken) {
                gui_test::release_button(button);
                released = true;
            }
            taken = held_until_taken();
            return 0;
        });
        hold->set_timer(1, std::chrono::milliseconds(20));
    }
    std::function<bool()> held_until_taken;
    std::unique_ptr<platform::endpoint> hold;
    bool taken = false, released = false;
    ~menu_fixture() override {
        if (hold && !released)
            gui_test::release_button(3);  // a failed case leaves no button down for the next
    }
};

TEST_P(menu_fixture, EveryMenuOpensWithThePointerAndItsChoiceTakesEffect) {
    const menu_case& c = GetParam();
    app->core.AddReminder(rec("A(1)", "收白萝卜", now_s() + 600));
    app->main.select(TClockApp::IDC_ACCOUNTS, 1);
    list().set_selected(0, true);
    const bool modal = c.item == L"导出数据" || c.item == L"导入数据" || c.item == L"帮助" || c.item == L"关于我们";
    if (modal) {
        gui::use_recorded_dialogs(dialogs);
        dialogs->queue([&](gui::dialog& d) {
            shown_page = d.page(c.item == L"帮助" || c.item == L"关于我们" ? int(THelpFrm::IDC_PAGES)
                                                                            : int(TDataExcFrm::IDC_PAGES));
        });
    }
    gui_test::menu_pick pick(c.item);
    open(c);

    const std::map<std::wstring, std::function<bool()>> effects = {
        {L"打开", [&] { return app->MainVisible(); }},
        {L"退出", [&] { return app->exit_flag; }},
        {L"选项", [&] { return app->option_frm.Dialog().visible(); }},
        {L"悬浮窗", [&] { return !app->config.EnableSSForm && !app->floating; }},
        {L"导出数据", [&] { return dialogs->shown().size() == 1 && shown_page == 0; }},
        {L"导入数据", [&] { return dialogs->shown().size() == 1 && shown_page == 1; }},
        {L"帮助", [&] { return dialogs->shown().size() == 1 && shown_page == 0; }},
        {L"关于我们", [&] { return dialogs->shown().size() == 1 && shown_page == 1; }},
        {L"编辑", [&] { return app->add_frm.Dialog().visible(); }},
        {L"删除", [&] { return list().item_count() == 0 && app->core.data.GetAll().empty(); }},
        {L"删除用户及所有提醒", [&] { return accounts() == std::vector<std::string>{"全部"} && list().item_count() == 0; }},
        {L"始终保持在其他窗口前端", [&] { return !app->config.SS_TOPMOST; }},
    };
    // (This file's run_until ends its loop with a quit request, which closes a menu: it waits for the effect.)
    EXPECT_TRUE(run_until(effects.at(c.item))) << "what " << gui::to_utf8(c.item) << " does";
    ASSERT_TRUE(pick.done()) << "the menu showed with " << gui::to_utf8(c.item);

    std::vector<std::wstring> items, ticked;
    for (const gui::menu_item_view& v : pick.shown()) {
        items.push_back(v.text);
        if (v.checked)
            ticked.push_back(v.text);
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(ticked, c.ticked);
    if (c.by == menu_case::button && !pick.shown().empty()) {
        // Dropped down below its button, as from a menu bar.
        const gui::rect b = app->main.place(c.button_id);
        const auto corner = gui_test::client_to_screen(*app->main.host(), b.left, b.bottom);
        EXPECT_NEAR(pick.shown()[0].place.left, corner.first, 12);
        EXPECT_NEAR(pick.shown()[0].place.top, corner.second, 12);
    }
}

const std::vector<std::wstring> kTrayItems = {L"打开", L"选项", L"悬浮窗", L"退出"};
const std::vector<std::wstring> kFloatItems = {L"打开小闹钟 ", L"悬浮窗", L"始终保持在其他窗口前端", L"选项", L"退出"};
const std::vector<std::wstring> kFloatTicks = {L"悬浮窗", L"始终保持在其他窗口前端"};
const std::vector<std::wstring> kListItems = {L"编辑", L"删除", L"复制提醒消息", L"导入", L"导出"};

INSTANTIATE_TEST_SUITE_P(
    Menus, menu_fixture,
    ::testing::Values(
        menu_case{"TrayOpen", menu_case::tray, 0, L"打开", kTrayItems, {L"悬浮窗"}},
        menu_case{"TrayFloat", menu_case::tray, 0, L"悬浮窗", kTrayItems, {L"悬浮窗"}},
        menu_case{"TrayExit", menu_case::tray, 0, L"退出", kTrayItems, {L"悬浮窗"}},
        menu_case{"SystemExit", menu_case::button, TClockApp::IDC_MENU_SYSTEM, L"退出", {L"退出"}, {}},
        menu_case{"SettingsOptions", menu_case::button, TClockApp::IDC_MENU_SETTINGS, L"选项", {L"选项", L"悬浮窗"},
                  {L"悬浮窗"}},
        menu_case{"SettingsFloat", menu_case::button, TClockApp::IDC_MENU_SETTINGS, L"悬浮窗", {L"选项", L"悬浮窗"},
                  {L"悬浮窗"}},
        menu_case{"DataExport", menu_case::button, TClockApp::IDC_MENU_DATA, L"导出数据", {L"导出数据", L"导入数据"},
                  {}},
        menu_case{"DataImport", menu_case::button, TClockApp::IDC_MENU_DATA, L"导入数据", {L"导出数据", L"导入数据"},
                  {}},
        menu_case{"AboutHelp", menu_case::button, TClockApp::IDC_MENU_ABOUT, L"帮助",
                  {L"访问官网", L"帮助", L"关于我们"}, {}},
        menu_case{"AboutUs", menu_case::button, TClockApp::IDC_MENU_ABOUT, L"关于我们",
                  {L"访问官网", L"帮助", L"关于我们"}, {}},
        menu_case{"ListEdit", menu_case::list_row, 0, L"编辑", kListItems, {}},
        menu_case{"ListDelete", menu_case::list_row, 0, L"删除", kListItems, {}},
        menu_case{"AccountDelete", menu_case::account_row, 0, L"删除用户及所有提醒", {L"删除用户及所有提醒"}, {}},
        menu_case{"FloatingTopmost", menu_case::floating, 0, L"始终保持在其他窗口前端", kFloatItems, kFloatTicks},
        menu_case{"FloatingExit", menu_case::floating, 0, L"退出", kFloatItems, kFloatTicks}),
    [](const ::testing::TestParamInfo<menu_case>& info) { return std::string(info.param.name); });

// ---- a box of the start that waits unseen ----------------------------------------------

// The clock starts at login into the tray, so a box of its start (here:
// another program holds its hot key) may wait unseen for hours while the
// one-second check runs. A reminder that falls due meanwhile pops up and takes
// the player's pointer: a click on 我知道了 closes it. The box waits on where
// the player finds it and answers a click on its 确定.
TEST(StartBox, APopupThatRingsWhileAStartBoxWaitsTakesThePointer) {
    ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
    platform::message_loop loop;
    temp_folder dir;
    gui_test::helper_process other({"--grab"});
    ASSERT_TRUE(other.saw("grabbed")) << "the other program holds Alt+Q";
    TFixedClock clock{TSystemClock().NowMs() / 60000 * 60000 + 5000};
    const std::int64_t due = clock.NowMs() / 1000 + 3600;
    ASSERT_TRUE(WriteTextFile(RemindersToText({testing::reminder("Tom(12345)", "收白萝卜", UnixToTimeText(due))}),
                              dir.file("Clock.db")));
    write_bytes(dir.file("ClockCfg.ini"), "[Option]\nRemindWnd=1\nRemindRing=0\n");
    platform::set_message_box_service(std::make_shared<gui::gtk_message_boxes>());
    TClockApp::options o;
    o.paths = testing::paths_in(dir);
    o.app_dir = dir.path();
    o.program_file = dir.file("wen_clock");
    o.clock = &clock;
    auto app = std::make_unique<TClockApp>(o);

    // The player, on a timer of the main loop while the start waits in its box: once the box shows, the
    // reminder falls due; once its popup stands still, a click on 我知道了; then a click on the box's 确定.
    enum class step { box, popup, closing, answer, answered };
    struct player {
        TClockApp& app;
        TFixedClock& clock;
        std::int64_t due;
        gint64 deadline;
        step at = step::box;
        gint64 clicked = 0;
        bool popup_closed = false, timed_out = false;
    } p{*app, clock, due, g_get_monotonic_time() + 60 * G_USEC_PER_SEC, step::box, 0, false, false};
    const guint source = g_timeout_add(50, [](gpointer data) -> gboolean {
        player& p = *static_cast<player*>(data);
        const gint64 now = g_get_monotonic_time();
        if (now > p.deadline) {
            if (!p.timed_out)
                platform::post_quit_message(0);  // ends the box as its close box would, and the test fails
            p.timed_out = true;
            return G_SOURCE_CONTINUE;
        }
        switch (p.at) {
        case step::box:
            if (const auto box = gui::shown_box(); box && !box->buttons.empty()) {
                p.clock.Set((p.due - 30) * 1000);
                p.at = step::popup;
            }
            break;
        case step::popup: {
            gui::window* host = p.app.popup.Dialog().host();
            if (!host || !p.app.popup.Showing() || p.app.popup.Shaking())
                break;
            // Clicked once the window manager shows it where the clock put it: a click before lands elsewhere.
            const auto placed = gui_test::placed_on_screen(*host, 0);
            if (!placed || !(*placed == host->window_rect()))
                break;
            const gui::rect b = p.app.popup.Dialog().place(TRemindFrm::IDC_KNOW);
            const auto at = gui_test::client_to_screen(*host, (b.left + b.right) / 2, (b.top + b.bottom) / 2);
            gui_test::click(at.first, at.second);
            p.clicked = now;
            p.at = step::closing;
            break;
        }
        case step::closing:
            if (!p.app.popup.Showing()) {
                p.popup_closed = true;
                p.at = step::answer;
            } else if (now - p.clicked > 5 * G_USEC_PER_SEC) {
                p.at = step::answer;  // the click did nothing
            }
            break;
        case step::answer:
            // Once the box is on the screen and on top: mapped by the program, it may not be yet.
            if (const auto box = gui::shown_box(); box && !box->buttons.empty() && gui_test::shows_at(box->place)) {
                const gui::rect r = box->buttons[0].place;
                gui_test::click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                p.at = step::answered;
            }
            break;
        case step::answered:
            break;
        }
        return G_SOURCE_CONTINUE;
    }, &p);
    EXPECT_TRUE(app->Start());
    g_source_remove(source);

    EXPECT_EQ(app->hot_key_error, "Failed to register hot key:该热键已被其他程序占用");
    EXPECT_NE(p.at, step::box) << "no box showed at the start";
    EXPECT_NE(p.at, step::popup) << "the reminder did not pop up while the box waited";
    EXPECT_TRUE(p.popup_closed) << "a click on 我知道了 did not close the popup while the box waited";
    EXPECT_EQ(p.at, step::answered) << "the box was gone after the popup";
    EXPECT_FALSE(p.timed_out) << "the box did not answer a click on its 确定";
    EXPECT_FALSE(gui::shown_box()) << "a box is still on the screen";
    app.reset();
    EXPECT_EQ(platform::find_window(kClockTitle), 0u) << "a clock window outlived its test";
    platform::set_message_box_service(nullptr);
}

TEST(SingleInstance, ASecondStartLeavesOneClock) {
    ASSERT_TRUE(gui::init()) << "no display";
    platform::message_loop loop;
    temp_folder dir;
    // The program in a folder of its own, so its files stay there.
    const std::string bin = env("WENDRA_BINARY_DIR") + "/Bin/";
    for (const char* f : {"wen_clock", "libmer_base.so", "libunilog.so", "libcontext.so", "libjson.so"})
        if (fs::exists(bin + f))
            fs::copy_file(bin + f, dir.file(f));
    platform::process first = platform::process::start(dir.file("wen_clock"), {});
    ASSERT_TRUE(first);
    const testing::clock_ender end_first{first};
    // The window the started clock publishes once it has read its files (a
    // title may name another clock's window as well).
    const auto published_by = [](const platform::process& p) {
        const platform::window_handle w = platform::shared_handle::find_live(kClockHandleName);
        return w && platform::window_process_id(w) == p.id() ? w : 0;
    };
    ASSERT_TRUE(run_until([&] { return published_by(first) != 0; }, 20000)) << "the first clock never published its window";
    const platform::window_handle window = published_by(first);
    platform::process second = platform::process::start(dir.file("wen_clock"), {});
    ASSERT_TRUE(second);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(15)), 0);
    EXPECT_FALSE(first.wait_for(std::chrono::milliseconds(200)));
    EXPECT_EQ(published_by(first), window);
    EXPECT_TRUE(fs::exists(dir.file("ClockCfg.ini")));
}

// ---- a larger text setting and a dark theme ----------------------------------------------------

// The list's columns show a reminder's account, note, countdown and time whole, not ending in "…".
void expect_columns_show_whole(app_fixture& f) {
    const std::int64_t due = f.now_s() + 23 * 3600 + 59 * 60;
    f.app->core.AddReminder(app_fixture::rec("Tom(12345)", "收白萝卜", due));
    f.app->ShowMain();
    ASSERT_TRUE(gui_test::placed_on_screen(*f.app->main.host()));
    ASSERT_EQ(f.list().item_count(), 1);
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(gui_test::cut_cells(f.app->main, TClockApp::IDC_LIST, column), std::vector<std::string>{})
            << "column " << column;
}

TEST_F(app_fixture, TheListShowsAReminderWhole) { expect_columns_show_whole(*this); }

// With the desktop's text 1.5 times the usual size the 提醒时间 column hid the time.
struct LargestText : app_fixture {};

TEST_F(LargestText, TheListShowsAReminderWhole) {
    ASSERT_STREQ(std::getenv("GDK_DPI_SCALE"), "1.5") << "runs on the desktop of text 1.5 times the usual size";
    expect_columns_show_whole(*this);
}

// The contrast of two colours 0xRRGGBB as readability is judged (1 to 21; text wants 4.5 at least).
double contrast(std::uint32_t a, std::uint32_t b) {
    const auto luminance = [](std::uint32_t rgb) {
        const auto linear = [](std::uint32_t c) {
            const double v = c / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What a rectangle of the screen shows: its ground (the colour most of it has) and its text (of the other
// colours, the one that stands out most from the ground; the ground when there is none).
struct text_on_ground {
    std::uint32_t ground = 0, text = 0;
};
std::optional<text_on_ground> seen_in(const gui::rect& r) {
    const std::vector<std::uint32_t> pixels = gui_test::screen_pixels(r);
    if (r.width() <= 0 || pixels.size() != std::size_t(r.width()) * r.height())
        return std::nullopt;
    std::map<std::uint32_t, int> count;
    for (std::uint32_t p : pixels)
        ++count[p];
    text_on_ground seen;
    seen.ground = std::max_element(count.begin(), count.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first;
    seen.text = seen.ground;
    for (const auto& [p, n] : count)
        if (contrast(p, seen.ground) > contrast(seen.text, seen.ground))
            seen.text = p;
    return seen;
}

// A rectangle of a dialog's client area on the screen.
gui::rect on_screen(gui::dialog& d, const gui::rect& r) {
    const auto [left, top] = gui_test::client_to_screen(*d.host(), r.left, r.top);
    return {left, top, left + r.width(), top + r.height()};
}

// The text of a rectangle of the screen against its ground, once the text shows.
text_on_ground text_shown(const gui::rect& r) {
    std::optional<text_on_ground> seen;
    EXPECT_TRUE(run_until([&] { return (seen = seen_in(r)) && seen->text != seen->ground; })) << "no text shows";
    return seen.value_or(text_on_ground{});
}

// Two rows the list colours: a reminder in its time to remind (进入农场) and one expired (过期), kept.
void add_coloured_rows(app_fixture& f) {
    f.app->config.AutoDeleteOutOfTime = false;
    const std::int64_t due = f.now_s() + 120;
    f.app->core.AddReminder(app_fixture::rec("Tom(12345)", "收白萝卜", due));
    f.app->core.AddReminder(app_fixture::rec("Ann(23456)", "收玉米", f.now_s() - 3600));
    f.clock.Set((due - 30) * 1000);
    f.app->DataTimerTimer();
}

// The screen's rectangle of the 提醒消息 cell of the row whose countdown reads `countdown`; none without one.
std::optional<gui::rect> note_cell(app_fixture& f, const std::wstring& countdown) {
    int item = -1;
    for (int i = 0; i < f.list().item_count(); ++i)
        if (f.list().text(i, 2) == countdown)
            item = i;
    if (item < 0) {
        ADD_FAILURE() << "no row counts down " << gui::to_utf8(countdown) << " in " << f.list().item_count();
        return std::nullopt;
    }
    const gui::rect list_place = f.app->main.place(TClockApp::IDC_LIST);
    const gui::rect cell = f.list().cell_rect(item, 1);
    return on_screen(f.app->main, {list_place.left + cell.left, list_place.top + cell.top,
                                   list_place.left + cell.right, list_place.top + cell.bottom});
}

// In a dark theme the theme's text is light and its grounds dark: the rows the clock colours (light
// yellow and grey grounds) and the popup (dark red text) showed white text on yellow and dark red on dark
// grey. They read as in a light theme.
struct DarkTheme : app_fixture {
    void SetUp() override {
        // The theme is read when GTK starts: this case runs in a process of its own.
        setenv("GTK_THEME", "Adwaita:dark", 1);
        app_fixture::SetUp();
    }
};

TEST_F(DarkTheme, TheColouredRowsAndThePopupKeepTheirTextReadable) {
    app->config.RemindWnd = true;
    add_coloured_rows(*this);

    ASSERT_TRUE(app->popup.Showing());
    gui::dialog& popup = app->popup.Dialog();
    ASSERT_TRUE(gui_test::placed_on_screen(*popup.host()));
    ASSERT_TRUE(run_until([&] { return !app->popup.Shaking(); }));
    const text_on_ground note = text_shown(on_screen(popup, popup.place(TRemindFrm::IDC_INFO)));
    EXPECT_GE(contrast(note.text, note.ground), 4.5) << std::hex << note.text << " on " << note.ground;
    app->popup.Close();

    app->ShowMain();
    ASSERT_TRUE(gui_test::placed_on_screen(*app->main.host()));
    const gui::rect list_place = app->main.place(TClockApp::IDC_LIST);
    // The theme took: the list's own ground below its rows is dark.
    const gui::rect below{list_place.left + 10, list_place.bottom - 40, list_place.right - 30, list_place.bottom - 20};
    const std::optional<text_on_ground> empty = seen_in(on_screen(app->main, below));
    ASSERT_TRUE(empty);
    ASSERT_LT(contrast(empty->ground, 0x000000), 3.0) << "not a dark theme: " << std::hex << empty->ground;

    const struct {
        const wchar_t* countdown;
        std::string colour;
    } rows[] = {{L"进入农场", app->config.NOutTimeColor}, {L"过期", app->config.OutTimeColor}};
    for (const auto& r : rows) {
        SCOPED_TRACE(gui::to_utf8(r.countdown));
        const std::optional<gui::rect> place = note_cell(*this, r.countdown);
        ASSERT_TRUE(place);
        const text_on_ground shown = text_shown(*place);
        EXPECT_EQ(shown.ground, ColorFromText(r.colour).value_or(0)) << std::hex << shown.ground;
        EXPECT_GE(contrast(shown.text, shown.ground), 4.5) << std::hex << shown.text << " on " << shown.ground;
    }
}

// The colours the player picks in 选项 for the rows of 进入农场 and 过期 are their grounds once 确定 is
// pressed, with white text on a dark one and black on a light one (the theme's black text did not read on
// navy).
TEST_F(app_fixture, ARowColourThePlayerPicksGetsTheTextThatReadsOnIt) {
    add_coloured_rows(*this);
    app->ShowMain();
    ASSERT_TRUE(gui_test::placed_on_screen(*app->main.host()));
    const std::uint32_t white = 0xFFFFFF, black = 0x000000;
    const struct {
        std::uint32_t enter_farm, enter_farm_text, expired, expired_text;
    } picks[] = {
        {0x000080, white, 0xFFFFE0, black},  // navy, and a light yellow
        {0xFFFF00, black, 0x404040, white},  // yellow, and a dark grey
        {0x800000, white, 0x00FF00, black},  // maroon, and green
    };
    for (const auto& p : picks) {
        SCOPED_TRACE(::testing::Message() << std::hex << p.enter_farm << " and " << p.expired);
        app->option_frm.ShowPage(0);
        gui::dialog& options = app->option_frm.Dialog();
        options.pick_color(TOptionFrm::IDC_NOUT_COLOR, p.enter_farm);
        options.pick_color(TOptionFrm::IDC_OUT_COLOR, p.expired);
        options.click(TOptionFrm::IDC_OK);
        const struct {
            const wchar_t* countdown;
            std::uint32_t ground, text;
        } rows[] = {{L"进入农场", p.enter_farm, p.enter_farm_text}, {L"过期", p.expired, p.expired_text}};
        for (const auto& r : rows) {
            SCOPED_TRACE(gui::to_utf8(r.countdown));
            // The list lays its columns out anew when it redraws: the cell is looked for each time.
            std::optional<text_on_ground> seen;
            EXPECT_TRUE(run_until([&] {
                const std::optional<gui::rect> place = note_cell(*this, r.countdown);
                return place && (seen = seen_in(*place)) && seen->ground == r.ground && seen->text != r.ground;
            })) << "the row shows " << std::hex << (seen ? seen->ground : 0);
            ASSERT_TRUE(seen);
            EXPECT_LT(contrast(seen->text, r.text), 1.2) << std::hex << seen->text << " on " << seen->ground;
        }
    }
}

// At this text size the list window's table (535 pixels high at the usual size) asks for about 785, more
// than a screen of 800 has beside the window's frame, and the window manager gives it less: the lists give
// way, and every button, label and the status bar show whole inside the window, also once it is made
// smaller still.
TEST_F(LargestText, TheListWindowLaysOutForTheHeightItIsGiven) {
    ASSERT_STREQ(std::getenv("GDK_DPI_SCALE"), "1.5") << "runs on the desktop of text 1.5 times the usual size";
    app->ShowMain();
    gui::window& host = *app->main.host();
    const std::optional<gui::rect> given = gui_test::placed_on_screen(host);
    ASSERT_TRUE(given);
    ASSERT_LT(given->height(), MainSpec().cy * 1.45) << "the window got the height it asks for";
    const int shorter[] = {0, 120};
    for (int less : shorter) {
        SCOPED_TRACE(std::to_string(less) + " pixels less than the window manager gave");
        if (less > 0) {
            host.move({given->left, given->top, given->right, given->bottom - less});
            ASSERT_TRUE(gui_test::placed_on_screen(host));
        }
        const gui::rect client = host.client_rect();
        ASSERT_EQ(client.height(), given->height() - less);
        EXPECT_EQ(gui_test::misfits(app->main), std::vector<std::string>{});
        const gui::rect status = app->main.place(TClockApp::IDC_STATUS);
        EXPECT_EQ(status.bottom, client.bottom) << "the status bar lies along the window's bottom";
        std::optional<text_on_ground> seen;
        EXPECT_TRUE(run_until([&] {
            return (seen = seen_in(on_screen(app->main, status))) && contrast(seen->text, seen->ground) >= 4.5;
        })) << "the status bar's text does not read: " << std::hex << (seen ? seen->text : 0) << " on "
            << (seen ? seen->ground : 0);
    }
}


// The window's client area made `height` pixels high, as the player's drag or a window manager makes it;
// answers once the window has that height.
::testing::AssertionResult made_shorter(gui::window& host, const gui::rect& given, int height) {
    host.move({given.left, given.top, given.right, given.top + height});
    if (!gui_test::placed_on_screen(host))
        return ::testing::AssertionFailure() << "the window left the screen";
    if (!run_until([&] { return host.client_rect().height() == height; }))
        return ::testing::AssertionFailure() << "the window is " << host.client_rect().height() << " high, not "
                                             << height;
    return ::testing::AssertionSuccess();
}

// At this text size the add dialog asks for about 465 pixels' height. Given less (the player making it
// smaller), its message box gives way: 添加 and 取消 stay whole inside the window, apart, and show.
TEST_F(LargestText, TheAddDialogGivenLessHeightKeepsItsButtonsInside) {
    ASSERT_STREQ(std::getenv("GDK_DPI_SCALE"), "1.5") << "runs on the desktop of text 1.5 times the usual size";
    app->add_frm.ShowAdd();
    gui::dialog& d = app->add_frm.Dialog();
    gui::window& host = *d.host();
    const std::optional<gui::rect> given = gui_test::placed_on_screen(host);
    ASSERT_TRUE(given);
    // Less than the message box (about 110 pixels here) can give.
    for (int less : {20, 40}) {
        SCOPED_TRACE(std::to_string(less) + " pixels less than it asked for");
        ASSERT_TRUE(made_shorter(host, *given, given->height() - less));
        const gui::rect client = host.client_rect();
        EXPECT_EQ(gui_test::misfits(d), std::vector<std::string>{});
        const gui::rect add = d.place(TAddFrm::IDC_OK), cancel = d.place(TAddFrm::IDC_CANCEL);
        for (const gui::rect& button : {add, cancel}) {
            EXPECT_TRUE(button.left >= client.left && button.top >= client.top && button.right <= client.right &&
                        button.bottom <= client.bottom)
                << "a button at " << button.left << "," << button.top << " " << button.width() << "x"
                << button.height() << " in the window's " << client.width() << "x" << client.height();
            text_shown(on_screen(d, button));
        }
        EXPECT_LE(add.right, cancel.left) << "添加 runs into 取消";
    }
}

// How many rows of a list, from its first, lie whole in its place and above the window's bottom.
int rows_in_view(gui::dialog& d, int id) {
    gui::list_view list(d, id);
    const gui::rect place = d.place(id);
    const int bottom = std::min(place.bottom, d.host()->client_rect().bottom);
    int rows = 0;
    while (rows < list.item_count() && place.top + list.cell_rect(rows, 0).bottom <= bottom)
        ++rows;
    return rows;
}

// Made shorter than its lists can give, the list window keeps three rows of each list in view (rows are 28
// pixels high here); what lies below them (the status bar) is cut by the window's bottom.
TEST_F(LargestText, TheListWindowMadeShortKeepsThreeRowsOfEachList) {
    ASSERT_STREQ(std::getenv("GDK_DPI_SCALE"), "1.5") << "runs on the desktop of text 1.5 times the usual size";
    for (const char* act : {"Tom(1)", "Ann(2)", "Bob(3)", "Eve(4)"})
        app->core.AddReminder(rec(act, "收白萝卜", now_s() + 600));
    app->ShowMain();
    gui::window& host = *app->main.host();
    const std::optional<gui::rect> given = gui_test::placed_on_screen(host);
    ASSERT_TRUE(given);
    // The accounts' list begins about 140 pixels down.
    ASSERT_TRUE(made_shorter(host, *given, 240));
    for (int id : {int(TClockApp::IDC_LIST), int(TClockApp::IDC_ACCOUNTS)}) {
        SCOPED_TRACE(id == TClockApp::IDC_LIST ? "the reminders" : "the accounts");
        EXPECT_GE(rows_in_view(app->main, id), 3);
        // The third row shows on the screen.
        const gui::rect place = app->main.place(id), row = gui::list_view(app->main, id).cell_rect(2, 0);
        text_shown(on_screen(app->main, {place.left + row.left, place.top + row.top, place.left + row.right,
                                         place.top + row.bottom}));
    }
}

}  // namespace
}  // namespace wclk
