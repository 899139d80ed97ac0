#include "clock/clock_core.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "clock/shown_text.h"
#include "clock/test_util.h"
#include "platform/messages.h"
#include "text/exchange_hook_test_util.h"
#include "text/odd_files_test_util.h"
#include "text/text_utls.h"

namespace wclk {
namespace {

using testing::local_ms;
using testing::read_bytes;
using testing::temp_folder;
using testing::write_bytes;
using testing::zone_scope;

// A game window's message of reminders {account, message}, due 2024-05-01 15:00 in Shanghai.
std::vector<std::uint8_t> message_of(const std::vector<std::pair<std::string, std::string>>& reminders) {
    std::string text = "[";
    for (const auto& [act, event] : reminders)
        text += std::string(text.size() > 1 ? "," : "") + "{\"game\":\"QQ农场\",\"act\":\"" + Base64Encode(act) +
                "\",\"event\":\"" + Base64Encode(event) + "\",\"time\":1714546800,\"tag\":\"9\"}";
    text += "]";
    return {text.begin(), text.end()};
}

struct core_fixture : ::testing::Test {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
    TClockCore core{config, clock, dir.file("Clock.db")};

    static TRemindInfo rec(const std::string& act, const std::string& event, const std::string& time) {
        return testing::reminder(act, event, time, "QQ农场", "7");
    }
    static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
};

TEST_F(core_fixture, TwoDueInOneSecondGiveOneRingTwoBalloonsAndATwoLinePopup) {
    config.RemindWnd = true;
    core.AddReminder(rec("A(1)", "收白菜", "2024-05-01 12:00:40"));
    core.AddReminder(rec("B(2)", "", "2024-05-01 12:00:50"));
    const TTickResult r = core.DataTimerTimer();
    EXPECT_EQ(r.status, "当前时间：2024-05-01 12:00:00");
    EXPECT_EQ(r.due.size(), 2u);
    EXPECT_TRUE(r.ring);
    EXPECT_EQ(r.ring_file, dir.file("default.wav"));
    ASSERT_EQ(r.balloons.size(), 2u);
    EXPECT_EQ(r.balloons[0].title, "A(1)");
    EXPECT_EQ(r.balloons[0].text, "收白菜");
    EXPECT_EQ(r.balloons[1].title, "B(2)");
    EXPECT_EQ(r.balloons[1].text, " ");
    EXPECT_TRUE(r.popup);
    ASSERT_EQ(r.popup_lines.size(), 2u);
    EXPECT_EQ(r.popup_lines[0].note + "|" + r.popup_lines[0].when, "收白菜|05-01 12:00");
    EXPECT_EQ(r.popup_lines[1].note + "|" + r.popup_lines[1].when, "|05-01 12:00");
    EXPECT_EQ(core.viewer.Items()[0].countdown, "进入农场");
    // The marks reached the file.
    EXPECT_NE(read_bytes(dir.file("Clock.db")).find("\"reminded\":true"), std::string::npos);
    // Nothing more until something else falls due.
    clock.Advance(1000);
    const TTickResult next = core.DataTimerTimer();
    EXPECT_TRUE(next.due.empty());
    EXPECT_FALSE(next.ring);
}

TEST_F(core_fixture, SwitchesDecideWhatADueReminderDoes) {
    struct row {
        bool remind, ring, bubble, wnd;
    };
    const row rows[] = {{true, false, false, false}, {true, true, true, true}, {false, true, true, true}};
    for (const row& s : rows) {
        TClockCore c(config, clock, dir.file("x.db"));
        config.Remind = s.remind;
        config.RemindRing = s.ring;
        config.RemindBubble = s.bubble;
        config.RemindWnd = s.wnd;
        c.AddReminder(rec("A", "e", "2024-05-01 12:00:10"));
        c.AddReminder(rec("A", "old", "2024-05-01 11:00:00"));
        const TTickResult r = c.DataTimerTimer();
        EXPECT_FALSE(r.status.empty());
        EXPECT_EQ(r.due.size(), s.remind ? 1u : 0u);
        EXPECT_EQ(r.removed.size(), s.remind ? 1u : 0u);
        EXPECT_EQ(r.ring, s.remind && s.ring);
        EXPECT_EQ(r.balloons.size(), s.remind && s.bubble ? 1u : 0u);
        EXPECT_EQ(r.popup, s.remind && s.wnd);
        EXPECT_EQ(c.data.GetAll().size(), s.remind ? 1u : 2u);
    }
}

TEST_F(core_fixture, AutoDeleteTakesExpiredRemindersOutOfTheListAndTheFile) {
    core.AddReminder(rec("A", "keep", "2024-05-01 13:00:00"));
    core.AddReminder(rec("A", "gone", "2024-05-01 11:45:00"));
    ASSERT_TRUE(core.Save().empty());
    EXPECT_TRUE(core.DataTimerTimer().removed.empty());  // exactly 15 minutes: not yet
    clock.Advance(1001);
    const TTickResult r = core.DataTimerTimer();
    EXPECT_EQ(r.removed, (TDataIndexList{2}));
    EXPECT_EQ(core.viewer.Items().size(), 1u);
    EXPECT_EQ(read_bytes(dir.file("Clock.db")).find(Base64Encode("gone")), std::string::npos);

    config.AutoDeleteOutOfTime = false;
    core.AddReminder(rec("A", "stays", "2024-05-01 11:00:00"));
    EXPECT_TRUE(core.DataTimerTimer().removed.empty());
    EXPECT_EQ(core.ExpiredRows().size(), 1u);
    EXPECT_EQ(DeleteExpiredQuestion(3), "您确定要删除 3 条过期提醒？");
}

TEST_F(core_fixture, RemindersFromAGameWindow) {
    core.LoadData();
    const std::string one = "{\"game\":\"QQ农场\",\"act\":\"" + Base64Encode("Tom(12345)") + "\",\"event\":\"" +
                            Base64Encode("收") + "\",\"time\":1714539600,\"tag\":\"9\"}";
    TReceived got = core.ReceiveReminders(bytes("[" + one + "," + one + "]"));
    ASSERT_EQ(got.balloons.size(), 2u);
    EXPECT_EQ(got.balloons[0].title, "添加提醒成功!");
    EXPECT_EQ(got.balloons[0].text, "Tom(12345)\r\n2024-05-01 13:00:00\r\n收");
    EXPECT_EQ(got.balloons[1].title, "添加提醒成功!");
    EXPECT_EQ(got.ids.size(), 1u);
    EXPECT_EQ(core.viewer.Items().size(), 1u);
    EXPECT_EQ(core.viewer.Accounts(), (std::vector<std::string>{"全部", "Tom(12345)"}));

    // Bytes after a zero are not read; the same reminder again is a duplicate.
    got = core.ReceiveReminders(bytes("[" + one + "]" + std::string(1, '\0') + "garbage"));
    ASSERT_EQ(got.balloons.size(), 1u);
    EXPECT_EQ(got.balloons[0].title, "提示");
    EXPECT_EQ(got.balloons[0].text, "数据重复!");
    EXPECT_TRUE(got.ids.empty());

    EXPECT_TRUE(core.ReceiveReminders(bytes("hello")).balloons.empty());

    // Balloons are cut to 63 and 255 bytes without cutting a character.
    const std::string long_act(40, 'a');
    const std::string big = "[{\"game\":\"g\",\"act\":\"" + Base64Encode(long_act) + "\",\"event\":\"" +
                            Base64Encode(std::string(300, 'e')) + "\",\"time\":1714539601,\"tag\":\"\"}]";
    got = core.ReceiveReminders(bytes(big));
    ASSERT_EQ(got.balloons.size(), 1u);
    EXPECT_EQ(got.balloons[0].text.size(), 255u);
    EXPECT_EQ(core.SortAndSave(), "");
}

// A message redraws only what it changed: one that adds nothing (a duplicate, a
// refused reminder) leaves the rows and the account box alone, and a new
// account joins the box at its end.
TEST_F(core_fixture, AMessageThatAddsNothingRedrawsNothing) {
    core.LoadData();
    int rows = 0, accounts = 0;
    core.viewer.on_items_changed = [&] { ++rows; };
    core.viewer.on_accounts_changed = [&] { ++accounts; };
    ASSERT_TRUE(core.ReceiveReminders(message_of({{"Tom(1)", "收"}, {"Ann(2)", "浇水"}})).kept);
    EXPECT_EQ(core.viewer.Accounts(), (std::vector<std::string>{"全部", "Tom(1)", "Ann(2)"}));
    rows = accounts = 0;

    struct row {
        const char* what;
        std::vector<std::uint8_t> message;
        int rows, accounts;
    };
    const row cases[] = {
        {"a duplicate", message_of({{"Tom(1)", "收"}}), 0, 0},
        {"a refused reminder", message_of({{"Tom(1)", std::string(kMaxEventBytes + 1, 'e')}}), 0, 0},
        {"no reminder", bytes("[]"), 0, 0},
        {"a reminder of a listed account", message_of({{"Ann(2)", "除草"}}), 1, 0},
        {"a reminder of a new account", message_of({{"Bob(3)", "收"}}), 1, 1},
    };
    for (const row& c : cases) {
        core.ReceiveReminders(c.message);
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(accounts, c.accounts) << c.what;
        rows = accounts = 0;
    }
    EXPECT_EQ(core.viewer.Accounts(), (std::vector<std::string>{"全部", "Tom(1)", "Ann(2)", "Bob(3)"}));
    EXPECT_EQ(core.viewer.Items().size(), 4u);
}

// Reminders removed together (expired ones at a check, a deletion of many)
// redraw the rows once, not once for each: a large store's rows cost a redraw.
TEST_F(core_fixture, RemindersRemovedTogetherRedrawTheRowsOnce) {
    config.AutoDeleteOutOfTime = true;
    for (int i = 0; i < 5; ++i)
        core.AddReminder(rec("Tom(1)", "收 " + std::to_string(i), i < 3 ? "2024-05-01 11:00:00" : "2024-05-01 15:00:00"));
    int rows = 0;
    core.viewer.on_items_changed = [&] { ++rows; };
    EXPECT_EQ(core.DataTimerTimer().removed.size(), 3u);
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(core.viewer.Items().size(), 2u);
    EXPECT_EQ(core.viewer.Items()[0].event, "收 3");
    EXPECT_EQ(core.viewer.Items()[1].event, "收 4");
}

// The answer to a game window is its receipt: kept only when every reminder of
// the message is in the file, as the next start reads it; held when the clock
// took the whole message but its save failed (it saves it at a later check);
// else refused.
TEST_F(core_fixture, AMessageIsKeptOnlyWhenAllItsRemindersAreInTheFile) {
    const std::string at_bound_act = "Tom(1)" + std::string(kMaxActBytes - 6, 'a');
    // A reminder whose time is given as a text cannot be read.
    std::vector<std::uint8_t> one_unreadable = message_of({{"Tom(1)", "收"}});
    const std::string unreadable = ",{\"game\":\"QQ农场\",\"act\":\"" + Base64Encode("Tom(1)") + "\",\"event\":\"" +
                                   Base64Encode("浇水") + "\",\"time\":\"1714546800\",\"tag\":\"9\"}";
    one_unreadable.insert(one_unreadable.end() - 1, unreadable.begin(), unreadable.end());
    struct row {
        const char* name;
        std::vector<std::uint8_t> message;
        bool folder_is_file;        // the store's folder is a file: no save can succeed
        std::int64_t receipt;
        std::vector<std::size_t> in_memory;  // the sizes of the messages the clock holds afterwards
        const char* first_notice;   // the first balloon's title
    };
    using platform::CLOCK_RECEIPT_KEPT, platform::CLOCK_RECEIPT_HELD, platform::CLOCK_RECEIPT_REFUSED;
    const row rows[] = {
        {"stored", message_of({{"Tom(1)", "收"}}), false, CLOCK_RECEIPT_KEPT, {3}, "添加提醒成功!"},
        {"at the bounds", message_of({{at_bound_act, std::string(kMaxEventBytes, 'e')}}), false, CLOCK_RECEIPT_KEPT,
         {kMaxEventBytes}, "添加提醒成功!"},
        {"save fails", message_of({{"Tom(1)", "收"}}), true, CLOCK_RECEIPT_HELD, {3}, "提醒未保存!"},
        {"account text too long", message_of({{at_bound_act + "a", "收"}}), false, CLOCK_RECEIPT_REFUSED, {}, "提示"},
        {"message too long", message_of({{"Tom(1)", std::string(kMaxEventBytes + 1, 'e')}}), false,
         CLOCK_RECEIPT_REFUSED, {}, "提示"},
        {"one of two too long", message_of({{"Tom(1)", "收"}, {"Tom(1)", std::string(kMaxEventBytes + 1, 'e')}}),
         false, CLOCK_RECEIPT_REFUSED, {3}, "添加提醒成功!"},
        {"one of two unreadable", one_unreadable, false, CLOCK_RECEIPT_REFUSED, {3}, "添加提醒成功!"},
        {"no reminder", bytes("hello"), false, CLOCK_RECEIPT_REFUSED, {}, nullptr},
    };
    for (const row& r : rows) {
        temp_folder d;
        const std::string db = d.file("data/Clock.db");
        if (r.folder_is_file)
            write_bytes(d.file("data"), "");
        else
            boost::filesystem::create_directory(d.file("data"));
        TClockCore c(config, clock, db);
        c.LoadData();
        const TReceived got = c.ReceiveReminders(r.message);
        EXPECT_EQ(got.kept, r.receipt == CLOCK_RECEIPT_KEPT) << r.name;
        EXPECT_EQ(ReceiptOf(got), r.receipt) << r.name;
        EXPECT_EQ(got.save_error.empty(), !r.folder_is_file) << r.name;
        if (r.first_notice) {
            ASSERT_FALSE(got.balloons.empty()) << r.name;
            EXPECT_EQ(got.balloons[0].title, r.first_notice) << r.name;
        }
        std::vector<std::size_t> events;
        for (const TRemindInfo& i : c.data.GetAll())
            events.push_back(i.event.size());
        EXPECT_EQ(events, r.in_memory) << r.name;
        if (r.folder_is_file)
            continue;
        // What the clock holds is what the next start reads.
        TClockCore next(config, clock, db);
        next.LoadData();
        EXPECT_EQ(next.data.GetAll().size(), r.in_memory.size()) << r.name;
    }

    // A reminder whose save failed stays in memory; sent again once the file can
    // be written, it is a duplicate that is now in the file, and kept.
    temp_folder d;
    write_bytes(d.file("data"), "");
    TClockCore c(config, clock, d.file("data/Clock.db"));
    c.LoadData();
    EXPECT_EQ(ReceiptOf(c.ReceiveReminders(message_of({{"Tom(1)", "收"}}))), CLOCK_RECEIPT_HELD);
    // Sent again while the file still cannot be written: held still, not refused as a duplicate.
    EXPECT_EQ(ReceiptOf(c.ReceiveReminders(message_of({{"Tom(1)", "收"}}))), CLOCK_RECEIPT_HELD);
    boost::filesystem::remove(d.file("data"));
    boost::filesystem::create_directory(d.file("data"));
    const TReceived again = c.ReceiveReminders(message_of({{"Tom(1)", "收"}}));
    ASSERT_EQ(again.balloons.size(), 1u);
    EXPECT_EQ(again.balloons[0].text, "数据重复!");
    EXPECT_TRUE(again.kept);
    TClockCore next(config, clock, d.file("data/Clock.db"));
    next.LoadData();
    EXPECT_EQ(next.data.GetAll().size(), 1u);
}

// Before the store is read, a reminder taken and saved would write over the
// records not read yet: none is taken, and the file stays as it was.
TEST_F(core_fixture, NoReminderIsTakenBeforeTheStoreIsRead) {
    for (int i = 0; i < 3; ++i)
        core.AddReminder(rec("Tom(1)", "旧的 " + std::to_string(i), "2024-05-02 12:00:00"));
    ASSERT_EQ(core.Save(), "");
    const std::string stored = read_bytes(dir.file("Clock.db"));
    TClockCore starting(config, clock, dir.file("Clock.db"));
    const std::vector<std::uint8_t> one = message_of({{"Tom(1)", "新的"}});
    const TReceived early = starting.ReceiveReminders(one);
    EXPECT_FALSE(early.kept);
    EXPECT_EQ(ReceiptOf(early), platform::CLOCK_RECEIPT_REFUSED) << "nothing taken is not held";
    EXPECT_TRUE(starting.data.GetAll().empty());
    EXPECT_EQ(starting.SortAndSave(), "");
    EXPECT_EQ(read_bytes(dir.file("Clock.db")), stored);

    starting.LoadData();
    EXPECT_TRUE(starting.ReceiveReminders(one).kept);
    EXPECT_EQ(starting.data.ReadText(ReadTextFile(dir.file("Clock.db"))).size(), 4u);
}

// A reminder the file could not take (its folder gone) waits in memory and
// reaches the file at a later check once the folder is back, with no new
// reminder sent; the player reads why in Chinese. The checks try again after
// 1, 2, then at most 4 seconds, not every second; a check with nothing new
// writes nothing.
TEST_F(core_fixture, WhatASaveCouldNotWriteIsSavedAtALaterCheck) {
    const std::string db = dir.file("data/Clock.db");
    write_bytes(dir.file("data"), "");
    TClockCore c(config, clock, db);
    c.LoadData();
    c.AddReminder(rec("Tom(1)", "收", "2024-05-02 12:00:00"));
    const std::string error = c.DataTimerTimer().save_error;  // t = 0: fails, next try at 1
    EXPECT_EQ(error, "无法写入文件夹 " + dir.file("data/") + "：文件夹不存在");
    clock.Advance(1000);
    EXPECT_EQ(c.DataTimerTimer().save_error, error) << "t = 1: fails, next try at 3";
    clock.Advance(2000);
    EXPECT_EQ(c.DataTimerTimer().save_error, error) << "t = 3: fails, next try at 7";
    boost::filesystem::remove(dir.file("data"));
    boost::filesystem::create_directory(dir.file("data"));
    for (int t = 4; t < 7; ++t) {
        clock.Advance(1000);
        EXPECT_EQ(c.DataTimerTimer().save_error, error) << "t = " << t << ": not tried";
        EXPECT_FALSE(boost::filesystem::exists(db)) << "t = " << t;
    }
    clock.Advance(1000);
    EXPECT_EQ(c.DataTimerTimer().save_error, "") << "t = 7";
    EXPECT_EQ(c.data.ReadText(ReadTextFile(db)).size(), 1u);

    const wdra::file_mark written = testing::mark(db);
    clock.Advance(1000);
    c.DataTimerTimer();
    EXPECT_TRUE(testing::mark(db) == written) << "written again with nothing new";
}

// What the player reads when the reminders cannot be written: what cannot be
// written, with its path, and why, in the clock's words.
TEST(SaveTroubleText, SaysWhatCannotBeWrittenAndWhyInChinese) {
    using trouble = wdra::store_file::trouble;
    struct row {
        trouble why;
        std::string where;
        std::string said;
    };
    const row rows[] = {
        {trouble::no_permission, "/d/", "无法写入文件夹 /d/：没有写入权限"},
        {trouble::no_space, "/d/", "无法写入文件夹 /d/：磁盘已满"},
        {trouble::no_folder, "/d/", "无法写入文件夹 /d/：文件夹不存在"},
        {trouble::busy, "/d/Clock.db", "无法写入提醒文件 /d/Clock.db：另一个程序正在使用它"},
        {trouble::too_large, "/d/Clock.db", "无法写入提醒文件 /d/Clock.db：文件太大，小闹钟启动时无法读回"},
        {trouble::not_read, "/d/Clock.db", "无法写入提醒文件 /d/Clock.db：它还没能读出，小闹钟不会覆盖其中的提醒"},
        {trouble::other, "/d/", "无法写入文件夹 /d/：写入时出错（详情见日志）"},
    };
    for (const row& r : rows) {
        wdra::store_file::saved s;
        s.why = r.why;
        s.where = r.where;
        EXPECT_EQ(SaveTroubleText(s), r.said);
    }
}

// A list a save kept beside the file (killed before it wrote its records) is
// read in at the next start, reaches the file at the next save and goes.
TEST_F(core_fixture, AListKeptBesideTheFileIsReadInAtStartAndSaved) {
    const std::string db = dir.file("Clock.db");
    ASSERT_TRUE(WriteTextFile(RemindersToText({rec("Tom(1)", "在文件里", "2024-05-02 12:00:00")}), db));
    const std::string kept = dir.file(".Clock.db.kept.a1B2c3");
    ASSERT_TRUE(WriteTextFile(RemindersToText({rec("Ann(2)", "留在旁边的", "2024-05-02 13:00:00")}), kept));
    TClockCore c(config, clock, db);
    c.LoadData();
    EXPECT_EQ(c.data.GetAll().size(), 2u);
    EXPECT_EQ(c.viewer.Items().size(), 2u);
    EXPECT_FALSE(c.data.Unsaved());
    EXPECT_EQ(c.data.ReadText(ReadTextFile(db)).size(), 2u);
    EXPECT_FALSE(boost::filesystem::exists(kept));
}

// A save killed right after its exchange, while the old file stands under a
// kept name (a power cut before its removal reached the disk leaves it
// alike): the next start brings no deleted reminder back.
TEST_F(core_fixture, AReminderDeletedByASaveKilledAfterItsExchangeStaysDeleted) {
    const std::string db = dir.file("Clock.db");
    core.LoadData();
    core.AddReminder(rec("Tom(1)", "留下的", "2024-05-02 12:00:00"));
    core.AddReminder(rec("Tom(1)", "删掉的", "2024-05-02 13:00:00"));
    ASSERT_EQ(core.Save(), "");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        core.DeleteIds({core.data.GetAll().back().id});
        exchange_hook::after_exchange = [] { ::_exit(0); };
        core.Save();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not killed at the exchange";
    TClockCore next(config, clock, db);
    next.LoadData();
    ASSERT_EQ(next.data.GetAll().size(), 1u);
    EXPECT_EQ(next.data.GetAll()[0].event, "留下的");
    // The start removed the old file kept beside the store, deleted reminder and all.
    for (const auto& e : boost::filesystem::directory_iterator(boost::filesystem::path(db).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".kept."), std::string::npos) << e.path();
    next.AddReminder(rec("Tom(1)", "新的", "2024-05-02 14:00:00"));
    EXPECT_EQ(next.Save(), "");
    EXPECT_EQ(next.data.ReadText(ReadTextFile(db)).size(), 2u);
}

// A list put in place whose reminders, in the store's own form, would take
// it past what a start reads (though its bytes and the store's fit) is set
// aside whole, not read in: the store saves its own reminders at once, and
// the next start has nothing of it to read again.
TEST_F(core_fixture, AListThatWouldTakeTheStorePastWhatAStartReadsIsSetAsideWhole) {
    const std::size_t limit = 64 << 10;
    const std::string db = dir.file("Clock.db");
    TClockCore small(config, clock, db, limit);
    small.LoadData();
    small.AddReminder(rec("Tom(1)", "我的", "2024-05-02 12:00:00"));
    ASSERT_EQ(small.Save(), "");
    const std::size_t own = boost::filesystem::file_size(db);
    // Without "reminded", which the store's own form writes for each.
    const auto shorter = [](std::string text) {
        const std::string member = ",\"reminded\":false";
        for (std::size_t at; (at = text.find(member)) != std::string::npos;)
            text.erase(at, member.size());
        return text;
    };
    TRmdDataList theirs;
    std::string text;
    while (text.size() + own + 200 < limit) {
        theirs.push_back(rec("Ann(2)", "n" + std::to_string(theirs.size()), "2024-05-02 13:00:00"));
        text = shorter(RemindersToText(theirs));
    }
    ASSERT_LT(text.size() + own, limit);
    ASSERT_GT(RemindersToText(theirs).size() + own, limit);
    write_bytes(db + ".new", text);
    boost::filesystem::rename(db + ".new", db);
    small.AddReminder(rec("Tom(1)", "新的", "2024-05-02 14:00:00"));
    EXPECT_EQ(small.Save(), "");
    EXPECT_FALSE(small.data.Unsaved());
    EXPECT_EQ(small.data.GetAll().size(), 2u);
    EXPECT_EQ(small.data.ReadText(ReadTextFile(db)).size(), 2u);
    EXPECT_EQ(read_bytes(db + ".bad"), text);
    TClockCore next(config, clock, db, limit);
    next.LoadData();
    EXPECT_EQ(next.data.GetAll().size(), 2u);
    EXPECT_FALSE(next.data.Unsaved());
}

// A list put in place that reads only in part: what can be read of it joins
// the file at the save, the list itself is kept whole, and the player is told
// that its reminders were loaded.
TEST_F(core_fixture, AListReadInPartIsJoinedAndThePlayerToldSo) {
    const std::string db = dir.file("Clock.db");
    core.LoadData();
    core.AddReminder(rec("Tom(1)", "我的", "2024-05-02 12:00:00"));
    ASSERT_EQ(core.Save(), "");
    std::string told;
    core.on_set_aside = [&](const std::string& notice) { told = notice; };
    // The readable element, then one that is no reminder.
    std::string text = RemindersToText({rec("Ann(2)", "能读的", "2024-05-02 13:00:00")});
    text.insert(text.rfind(']'), ",{\"game\": 7}");
    write_bytes(db + ".new", text);
    boost::filesystem::rename(db + ".new", db);
    core.AddReminder(rec("Tom(1)", "新的", "2024-05-02 14:00:00"));
    EXPECT_EQ(core.Save(), "");
    std::vector<std::string> in_file;
    for (const TRemindInfo& i : core.data.ReadText(ReadTextFile(db)))
        in_file.push_back(i.event);
    std::sort(in_file.begin(), in_file.end());
    EXPECT_EQ(in_file, (std::vector<std::string>{"我的", "新的", "能读的"}));
    EXPECT_FALSE(core.data.Unsaved());
    EXPECT_EQ(read_bytes(db + ".bad"), text);
    EXPECT_EQ(told, "提醒文件 " + db + " 有一部分无法读取，原文件已另存为 " + db + ".bad，其中能读出的提醒已经载入。");
}

// At start, a store that could not be read is set aside at once, and the
// player is told under which name it is kept.
TEST_F(core_fixture, AStoreThatCouldNotBeReadIsSetAsideAtStartAndThePlayerToldWhere) {
    write_bytes(dir.file("Clock.db"), "[{\"game\":");
    core.LoadData();
    EXPECT_EQ(core.SetAsideUnreadStore(),
              "提醒文件 " + dir.file("Clock.db") + " 无法读取，原文件已另存为 " + dir.file("Clock.db.bad") +
                  "，其中的提醒没有载入。");
    EXPECT_EQ(read_bytes(dir.file("Clock.db.bad")), "[{\"game\":");
    EXPECT_EQ(read_bytes(dir.file("Clock.db")), "[]\r\n");
    EXPECT_EQ(core.SetAsideUnreadStore(), "") << "told once";

    TClockCore sound(config, clock, dir.file("Clock.db"));
    sound.LoadData();
    EXPECT_EQ(sound.SetAsideUnreadStore(), "");

    // ".bad" taken by an earlier damage: the player is told the name it has now.
    write_bytes(dir.file("Clock.db"), "[{\"game\": again");
    TClockCore later(config, clock, dir.file("Clock.db"));
    later.LoadData();
    EXPECT_NE(later.SetAsideUnreadStore().find("另存为 " + dir.file("Clock.db.bad.1") + "，"), std::string::npos);
    EXPECT_EQ(read_bytes(dir.file("Clock.db.bad.1")), "[{\"game\": again");
}

// A list of another program (no "reminded", slashes not escaped) that a start
// reads, but whose reminders in the clock's own form would take more than a
// start reads: the clock cannot write it back, so it is set aside whole at
// start and the player told so; the clock goes on with an empty store, takes
// a reminder and keeps it, and the next start reads that one. A list that
// fits in the clock's form to the byte is read in as it is.
TEST_F(core_fixture, AStartOnAListItCannotWriteBackSetsItAsideWholeAndGoesOn) {
    const std::string db = dir.file("Clock.db");
    TRmdDataList theirs;
    for (int i = 0; i < 40; ++i)
        theirs.push_back(rec("Ann(2)", "收/" + std::to_string(i) + "?>", "2024-05-02 13:00:00"));
    std::string text = RemindersToText(theirs);
    for (const std::string cut : {",\"reminded\":false", "\\"})
        for (std::size_t at; (at = text.find(cut)) != std::string::npos;)
            text.erase(at, cut.size());
    const std::size_t own = RemindersToText(theirs).size() + 2;  // and CR LF
    ASSERT_LT(text.size() + 2, own - 40 * 17) << "the other form is the shorter";
    struct row {
        const char* name;
        std::size_t limit;
        bool set_aside;
    };
    const row rows[] = {{"one byte past", own - 1, true}, {"to the byte", own, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        boost::filesystem::remove(db + ".bad");
        write_bytes(db, text);
        std::vector<std::string> notes;
        TClockCore start(config, clock, db, r.limit);
        start.data.on_note = [&](const std::string& n) { notes.push_back(n); };
        start.LoadData();
        if (!r.set_aside) {
            EXPECT_EQ(start.data.GetAll().size(), theirs.size());
            EXPECT_EQ(start.SetAsideUnreadStore(), "");
            EXPECT_FALSE(boost::filesystem::exists(db + ".bad"));
            continue;
        }
        EXPECT_TRUE(start.data.GetAll().empty());
        EXPECT_TRUE(start.viewer.Items().empty());
        ASSERT_FALSE(notes.empty()) << "the log says why";
        EXPECT_NE(notes[0].find("more than the " + std::to_string(r.limit) + " a start reads"), std::string::npos)
            << notes[0];
        EXPECT_EQ(start.SetAsideUnreadStore(),
                  "提醒文件 " + db + " 中的提醒太多，小闹钟无法把它们写回（会超过启动时能读取的大小），原文件已另存为 " +
                      db + ".bad，其中的提醒没有载入。");
        EXPECT_EQ(read_bytes(db + ".bad"), text) << "set aside whole";
        const TReceived got = start.ReceiveReminders(message_of({{"Tom(1)", "收白萝卜"}}));
        EXPECT_TRUE(got.kept);
        ASSERT_EQ(start.data.ReadText(ReadTextFile(db)).size(), 1u);
        TClockCore next(config, clock, db, r.limit);
        next.LoadData();
        ASSERT_EQ(next.data.GetAll().size(), 1u);
        EXPECT_EQ(next.data.GetAll()[0].event, "收白萝卜");
        EXPECT_EQ(next.SetAsideUnreadStore(), "");
    }
}

// Reminders that would take the store past what a start reads are refused: the
// store stays readable with every reminder that was answered kept. A refused
// reminder writes nothing, and the size of the store is kept as it changes, not
// counted again from every record. (A read limit of 64 KiB in place of 64 MiB.)
TEST_F(core_fixture, TheStoreIsNotGrownPastWhatAStartReads) {
    const std::size_t limit = 64 << 10;
    const std::string db = dir.file("Clock.db");
    // A store some 8 KB short of the limit, of old reminders with large texts
    // (a start reads them whatever their size).
    const std::size_t target = limit - 8000;
    TRmdDataList old;
    const auto old_one = [&](std::size_t payload) {
        return rec("Old(1)", std::to_string(old.size()) + std::string(payload, 'x'), "2024-05-02 12:00:00");
    };
    const auto bytes_in_store = [](const TRemindInfo& r) { return TDataAdmin::RecordBytes(r) + 1; };  // and a comma
    std::size_t total = 3;  // "[]", CR LF, and no comma before the first
    for (std::size_t one = 0; total + one <= target;) {
        if (one)
            old.push_back(old_one(1 << 10));
        total += one;
        one = bytes_in_store(old_one(1 << 10));
    }
    TRemindInfo last = old_one(0);
    last.event += std::string((target - total - bytes_in_store(last)) / 4 * 3, 'x');
    old.push_back(last);
    ASSERT_TRUE(WriteTextFile(RemindersToText(old), db));
    const auto store_size = boost::filesystem::file_size(db);
    ASSERT_LE(store_size, target);
    ASSERT_GT(store_size, target - 8);
    TClockCore small(config, clock, db, limit);
    small.LoadData();
    ASSERT_EQ(small.data.GetAll().size(), old.size());
    EXPECT_EQ(small.data.StoreBytes(), store_size);

    std::vector<std::string> kept;
    int refused = 0;
    for (int i = 0; i < 6 && refused < 2; ++i) {
        const std::string event = std::to_string(i) + std::string(kMaxEventBytes - 1, 'e');
        const wdra::file_mark before = testing::mark(db);
        const TReceived got = small.ReceiveReminders(message_of({{"Tom(1)", event}}));
        EXPECT_EQ(small.SortAndSave(), "");
        if (got.kept) {
            kept.push_back(event);
        } else {
            ++refused;
            ASSERT_EQ(got.balloons.size(), 1u);
            EXPECT_EQ(got.balloons[0].text, "数据过大!");
            EXPECT_TRUE(got.save_error.empty()) << got.save_error;
            EXPECT_TRUE(testing::mark(db) == before) << "a refused reminder wrote the store";
        }
        EXPECT_EQ(small.data.StoreBytes(), boost::filesystem::file_size(db)) << i;
    }
    EXPECT_EQ(refused, 2) << "the store grew past the limit";
    EXPECT_FALSE(kept.empty()) << "nothing fitted the room left";
    EXPECT_LE(boost::filesystem::file_size(db), limit);

    TClockCore next(config, clock, db, limit);
    next.LoadData();
    ASSERT_EQ(next.data.GetAll().size(), old.size() + kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(next.data.GetAll()[old.size() + i].event, kept[i]);

    // The known size follows every change: due marks, an edit, a removal.
    clock.Set(local_ms("2024-05-02 11:59:30"));
    next.DataTimerTimer();
    const std::uint32_t first = next.data.GetAll().front().id;
    std::string error;
    EXPECT_EQ(next.ConfirmDialog(false, first, "Old(1)", "short now", local_ms("2024-05-03 12:00:00"), &error),
              TAddOutcome::updated);
    next.DeleteIds({next.data.GetAll().back().id});
    EXPECT_EQ(next.Save(), "");
    EXPECT_EQ(next.data.StoreBytes(), boost::filesystem::file_size(db));
}

TEST_F(core_fixture, ImportLogsEachRecordAndSavesTheStore) {
    TClockCore other(config, clock, dir.file("other.db"));
    other.AddReminder(rec("张三(1)", "a", "2024-05-01 13:00:00"));
    other.AddReminder(rec("李四(2)", "b", "2024-05-01 14:00:00"));
    ASSERT_TRUE(other.data.ExportTo({2, 1}, dir.file("out.wdx")));

    auto log = core.Import("  " + dir.file("out.wdx") + " ");
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, (std::vector<std::string>{"导入数据： \"李四(2) b 2024-05-01 14:00:00\" 成功！",
                                              "导入数据： \"张三(1) a 2024-05-01 13:00:00\" 成功！", "导入完成!"}));
    // Saved at once, in the same form as the exported file.
    const TRmdDataList saved = core.data.ReadText(ReadTextFile(dir.file("Clock.db")));
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(read_bytes(dir.file("Clock.db")), read_bytes(dir.file("out.wdx")));

    log = core.Import(dir.file("out.wdx"));
    ASSERT_TRUE(log);
    EXPECT_EQ((*log)[0], "导入数据： \"李四(2) b 2024-05-01 14:00:00\" 失败,数据重复！");

    clock.Set(local_ms("2024-05-01 14:10:00"));
    core.data.Init();
    log = core.Import(dir.file("out.wdx"));
    EXPECT_EQ((*log)[0], "导入数据： \"李四(2) b 2024-05-01 14:00:00\" 成功！");
    EXPECT_EQ((*log)[1], "导入数据： \"张三(1) a 2024-05-01 13:00:00\" 失败,已过期！");

    // A reminder over its bounds is not taken.
    TClockCore big(config, clock, dir.file("big.db"));
    big.AddReminder(rec("王五(3)", std::string(kMaxEventBytes + 1, 'e'), "2024-05-01 15:00:00"));
    ASSERT_TRUE(big.data.ExportTo({1}, dir.file("big.wdx")));
    log = core.Import(dir.file("big.wdx"));
    ASSERT_TRUE(log);
    EXPECT_NE((*log)[0].find("失败,数据过大！"), std::string::npos);
    EXPECT_EQ(core.data.GetAll().size(), 1u);

    EXPECT_FALSE(core.Import(dir.file("none.wdx")));
    // A file without reminder data says so, as a missing one does, and writes nothing.
    const wdra::file_mark untouched = testing::mark(dir.file("Clock.db"));
    for (const char* junk : {"not a reminder file", "[{\"game\":\"g\",\"act\":", "[]"}) {
        write_bytes(dir.file("junk.wdx"), junk);
        EXPECT_EQ(*core.Import(dir.file("junk.wdx")),
                  (std::vector<std::string>{"导入失败，文件中没有提醒数据：" + dir.file("junk.wdx")}))
            << junk;
    }
    EXPECT_TRUE(testing::mark(dir.file("Clock.db")) == untouched);
}

TEST_F(core_fixture, DialogRefusesPastTimesSkipsDuplicatesAndEditsRemindAgain) {
    std::string error;
    EXPECT_EQ(core.ConfirmDialog(true, 0, "A", "e", clock.NowMs() - 1, &error), TAddOutcome::too_early);
    EXPECT_TRUE(core.data.GetAll().empty());

    const std::int64_t t = ChosenTime(1, {}, {}, 0, 5, clock.NowMs());
    EXPECT_EQ(core.ConfirmDialog(true, 0, " A ", " e ", t, &error), TAddOutcome::added);
    ASSERT_EQ(core.data.GetAll().size(), 1u);
    const TRemindInfo& r = core.data.GetAll()[0];
    EXPECT_EQ(r.act, "A");
    EXPECT_EQ(r.game, "QQ游戏");
    EXPECT_EQ(r.tag, "");
    EXPECT_EQ(r.time, "2024-05-01 12:05:00");
    EXPECT_EQ(core.ConfirmDialog(true, 0, "A", "e", t, &error), TAddOutcome::duplicate);
    EXPECT_EQ(core.data.GetAll().size(), 1u);
    EXPECT_TRUE(error.empty());

    core.data.UpdateById(r, r.id);
    clock.Advance(5 * 60 * 1000);
    core.DataTimerTimer();
    ASSERT_TRUE(core.data.GetAll()[0].reminded);
    EXPECT_EQ(core.ConfirmDialog(false, r.id, "A", "new", clock.NowMs() + 60000, &error), TAddOutcome::updated);
    EXPECT_FALSE(core.data.GetAll()[0].reminded);
    EXPECT_EQ(core.data.GetAll()[0].game, "QQ游戏");
    EXPECT_EQ(core.ConfirmDialog(false, 99, "A", "x", clock.NowMs() + 60000, &error), TAddOutcome::gone);

    // Texts over their bounds are refused, in an add and in an edit, and the store stays as it was.
    const std::string saved = read_bytes(dir.file("Clock.db"));
    const std::string too_long(kMaxEventBytes + 1, 'e');
    EXPECT_EQ(core.ConfirmDialog(true, 0, "A", too_long, t, &error), TAddOutcome::too_large);
    EXPECT_EQ(core.ConfirmDialog(true, 0, std::string(kMaxActBytes + 1, 'a'), "e2", t, &error),
              TAddOutcome::too_large);
    EXPECT_EQ(core.ConfirmDialog(false, r.id, "A", too_long, t, &error), TAddOutcome::too_large);
    ASSERT_EQ(core.data.GetAll().size(), 1u);
    EXPECT_EQ(core.data.GetAll()[0].event, "new");
    EXPECT_EQ(read_bytes(dir.file("Clock.db")), saved);
}

TEST(ChosenTime, PickedDateAndTimeOrTimeLeft) {
    zone_scope zone("Europe/Berlin");
    const std::int64_t now = testing::local_ms("2024-03-30 23:30:00");
    // Across the night summer time begins: the picked local time is kept.
    EXPECT_EQ(ChosenTime(0, TDateTime{2024, 3, 31, 9, 9, 9}, TDateTime{2000, 1, 1, 8, 15, 0}, 1, 1, now),
              testing::local_ms("2024-03-31 08:15:00"));
    EXPECT_EQ(ChosenTime(1, {}, {}, 2, 30, now), now + 2 * 3600000 + 30 * 60000);
    EXPECT_EQ(UnixToTimeText(ChosenTime(1, {}, {}, 5, 0, now) / 1000), "2024-03-31 05:30:00");
}

TEST(QQOfAct, TheNumberInTheLastParentheses) {
    struct row {
        const char* act;
        const char* qq;
    };
    const row rows[] = {{"Tom(12345)", "12345"}, {"Tom", ""},           {"Tom(123", ""},
                        {"Tom(1))", ""},         {"a(b)(678)", "678"},  {"x)", ""},
                        {"()", ""},              {"张三(42)", "42"}};
    for (const row& r : rows)
        EXPECT_EQ(QQOfAct(r.act), r.qq) << r.act;
    const auto command = FarmTabCommand("12345");
    ASSERT_TRUE(command);
    EXPECT_EQ(*command, "WORK_ACTIVE_TAB@Tencent_qqfarm_qzone_12345");
    EXPECT_EQ(command->size(), 42u);
    for (const char* bad : {"", "12a", "1_2", "12 ", "../1"})
        EXPECT_FALSE(FarmTabCommand(bad)) << bad;
}

TEST_F(core_fixture, FloatingWindowShowsTheNextReminder) {
    EXPECT_EQ(core.FloatText(true).label, "暂无提醒!");
    EXPECT_EQ(core.FloatText(true).led, "");
    core.AddReminder(rec("A", "overdue", "2024-05-01 11:59:00"));
    EXPECT_EQ(core.FloatText(true).label, "暂无提醒!");
    core.AddReminder(rec("A", "tomorrow", "2024-05-02 14:00:05"));
    EXPECT_EQ(core.FloatText(true).led, "02:00:05");
    EXPECT_EQ(core.FloatText(true).label, "tomorrow");
    EXPECT_EQ(core.FloatText(false).led, "");
    EXPECT_EQ(core.FloatText(false).label, "02:00:05\n\rtomorrow");
    // A note of any length is cut to what the floating clock shows before it is copied.
    core.AddReminder(rec("A", std::string(1 << 20, 'x'), "2024-05-02 13:00:00"));
    EXPECT_EQ(core.FloatText(true).label, ShownText(std::string(1 << 20, 'x'), TShownPlace::floating));
}

TEST_F(core_fixture, LoadDataReadsTheFileIntoListAndAccounts) {
    write_bytes(dir.file("Clock.db"),
                "[{\"game\":\"g\",\"act\":\"" + Base64Encode("B") + "\",\"event\":\"\",\"time\":1714550400,\"tag\":\"\"},"
                "{\"game\":\"g\",\"act\":\"" + Base64Encode("A") + "\",\"event\":\"\",\"time\":1714546800,\"tag\":\"\"},"
                "{\"game\":\"g\",\"act\":\"" + Base64Encode("B") + "\",\"event\":\"x\",\"time\":1714546800,\"tag\":\"\"}]\r\n");
    core.LoadData();
    EXPECT_EQ(core.viewer.Accounts(), (std::vector<std::string>{"全部", "B", "A"}));
    ASSERT_EQ(core.viewer.Items().size(), 3u);
    EXPECT_EQ(core.viewer.Items()[2].id, 1u);  // the latest last

    EXPECT_TRUE(core.DeleteAccount(" B "));
    EXPECT_EQ(core.data.GetAll().size(), 1u);
    EXPECT_FALSE(core.data.Users().Exists("B"));
    EXPECT_FALSE(core.DeleteAccount("B"));
    EXPECT_EQ(MinimizeBalloon("Alt+Q").text, "Hi,Wendra小闹钟在此继续为您服务！\r\n按 [Alt+Q] 呼叫我吧! ^_^  ");
}

// Clock.db at start and a message from a game window: a text nested past
// JsonCpp's limit is no reminder, and the clock goes on.
TEST_F(core_fixture, TextNestedTooDeepIsNoReminderAtStartNorInAMessage) {
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    std::vector<std::string> told;
    core.data.on_parse_error = [&](const std::string& t) { told.push_back(t); };
    write_bytes(dir.file("Clock.db"), deep);
    ASSERT_NO_THROW(core.LoadData());
    EXPECT_TRUE(core.data.GetAll().empty());
    TReceived got;
    ASSERT_NO_THROW(got = core.ReceiveReminders(bytes("{\"a\":" + deep + "}")));
    EXPECT_TRUE(got.balloons.empty());
    EXPECT_EQ(told.size(), 2u);
    // and the next good message is taken
    got = core.ReceiveReminders(bytes("[{\"game\":\"g\",\"act\":\"QQ==\",\"event\":\"\",\"time\":1714546800,\"tag\":\"\"}]"));
    EXPECT_EQ(got.ids.size(), 1u);
}

TEST_F(core_fixture, AStoreThatCouldNotBeReadIsSetAsideBeforeItIsFirstSaved) {
    for (int i = 0; i < 200; ++i)
        core.AddReminder(rec("Tom(12345)", "收白菜 " + std::to_string(i), "2024-05-02 12:00:00"));
    ASSERT_EQ(core.Save(), "");
    const std::string whole = read_bytes(dir.file("Clock.db"));
    ASSERT_GT(whole.size(), 20000u);
    const std::string truncated = whole.substr(0, whole.size() / 2);
    write_bytes(dir.file("Clock.db"), truncated);

    std::vector<std::string> notes;
    TClockCore next(config, clock, dir.file("Clock.db"));
    next.data.on_note = [&](const std::string& n) { notes.push_back(n); };
    next.LoadData();
    EXPECT_TRUE(next.data.GetAll().empty());
    EXPECT_FALSE(boost::filesystem::exists(dir.file("Clock.db.bad")));  // reading alone writes nothing
    next.AddReminder(rec("Ann(1)", "new", "2024-05-03 12:00:00"));
    ASSERT_EQ(next.Save(), "");
    EXPECT_EQ(read_bytes(dir.file("Clock.db.bad")), truncated);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("Clock.db.bad"), std::string::npos);
    ASSERT_EQ(next.Save(), "");  // the store is readable now: no second copy, no note
    EXPECT_EQ(notes.size(), 1u);

    // Damage again at a later start: kept under its own name, the first stays.
    write_bytes(dir.file("Clock.db"), "[{\"game\":");
    TClockCore third(config, clock, dir.file("Clock.db"));
    third.data.on_note = [&](const std::string& n) { notes.push_back(n); };
    third.LoadData();
    EXPECT_EQ(third.Save(), "");
    EXPECT_EQ(read_bytes(dir.file("Clock.db.bad")), truncated);
    EXPECT_EQ(read_bytes(dir.file("Clock.db.bad.1")), "[{\"game\":");
    EXPECT_EQ(notes.size(), 2u);

    // A store with an element that could not be read loses it on a save: it is kept too.
    boost::filesystem::remove(dir.file("Clock.db.bad"));
    write_bytes(dir.file("Clock.db"), "[5,{\"game\":\"g\",\"act\":\"QQ==\",\"event\":\"\",\"time\":1714546800,\"tag\":\"\"}]");
    TClockCore fourth(config, clock, dir.file("Clock.db"));
    fourth.LoadData();
    EXPECT_EQ(fourth.data.GetAll().size(), 1u);
    EXPECT_EQ(fourth.Save(), "");
    EXPECT_TRUE(boost::filesystem::exists(dir.file("Clock.db.bad")));
    // An empty store file is nothing to keep.
    boost::filesystem::remove(dir.file("Clock.db.bad"));
    write_bytes(dir.file("Clock.db"), "");
    TClockCore fifth(config, clock, dir.file("Clock.db"));
    fifth.LoadData();
    EXPECT_EQ(fifth.Save(), "");
    EXPECT_FALSE(boost::filesystem::exists(dir.file("Clock.db.bad")));
}

// Settings or a store the clock cannot read (damaged text, no permission, over
// the size bound, not a regular file, the disk too full for a copy) are damage,
// not a first start: they are told, not read, and set aside whole under a
// ".bad" name before new files take their place; reading them must neither
// wait nor take all memory.
TEST(OddFiles, SettingsOrAStoreTheClockCannotReadAreSetAsideAndNewOnesWritten) {
    zone_scope zone{"Asia/Shanghai"};
    const std::string damaged = "[{\"game\":\"g\",\"act\":\"QQ==\"," + std::string(64 << 10, ' ');
    struct row {
        std::string what;
        std::function<bool(const std::string&)> make;
        std::function<bool(const std::string&)> kept;  // the thing as it was, under the ".bad" name
        rlim_t file_size_limit = RLIM_INFINITY;
    };
    std::vector<row> rows;
    for (const odd_files::kind k : odd_files::all_kinds)
        rows.push_back({odd_files::name_of(k), [k](const std::string& p) { return odd_files::make(k, p); },
                        [k](const std::string& p) { return odd_files::is_made(k, p); }});
    const auto put_damaged = [&](const std::string& p) {
        write_bytes(p, damaged);
        return true;
    };
    const auto has_damaged = [&](const std::string& p) { return read_bytes(p) == damaged; };
    rows.push_back({"damaged text", put_damaged, has_damaged});
    // No room for a copy of the damaged text, room enough for the new file.
    rows.push_back({"damaged text, the disk too full for a copy", put_damaged, has_damaged, 16 << 10});
    // The superuser reads a file of mode 000: only others have it as unreadable.
    if (::geteuid() != 0)
        rows.push_back({"a file of mode 000",
                        [&](const std::string& p) { return put_damaged(p) && ::chmod(p.c_str(), 0) == 0; },
                        [&](const std::string& p) { return ::chmod(p.c_str(), 0600) == 0 && has_damaged(p); }});
    for (const row& r : rows) {
        const char* kind = r.what.c_str();
        temp_folder dir;
        const std::string ini = dir.file("ClockCfg.ini"), db = dir.file("Clock.db");
        ASSERT_TRUE(r.make(ini) && r.make(db)) << kind;
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                if (r.file_size_limit != RLIM_INFINITY) {
                    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
                    const struct rlimit rl {r.file_size_limit, r.file_size_limit};
                    ::setrlimit(RLIMIT_FSIZE, &rl);
                }
                std::string out;
                TConfigSvc config{ini, dir.file("default.wav")};
                config.on_note = [&](const std::string& n) { out += "note: " + n + "\n"; };
                std::string error;
                out += std::string("load: ") + (config.Load(&error) ? "ok" : "failed") + "\n";
                out += "remind: " + std::to_string(config.Remind) + " hot key: " + config.HotKeyStr + "\n";
                TFixedClock clock{local_ms("2024-05-01 12:00:00")};
                TClockCore core{config, clock, db};
                core.data.on_note = config.on_note;
                core.LoadData();
                out += "records: " + std::to_string(core.data.GetAll().size()) + "\n";
                core.AddReminder(testing::reminder("Ann(1)", "new", "2024-05-03 12:00:00"));
                out += "save: " + core.Save() + "\n";
                return out;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(run.finished) << kind << ": " << run.failure;
        const std::string& out = run.answer;
        EXPECT_NE(out.find("load: ok\nremind: 1 hot key: Alt+Q\n"), std::string::npos) << kind << "\n" << out;
        EXPECT_NE(out.find("records: 0\n"), std::string::npos) << kind << "\n" << out;
        EXPECT_NE(out.find("save: \n"), std::string::npos) << kind << "\n" << out;
        for (const std::string& file : {ini, db}) {
            EXPECT_TRUE(r.kept(file + ".bad")) << kind << ": " << file;
            EXPECT_NE(out.find("it is kept as " + file + ".bad and"), std::string::npos) << kind << "\n" << out;
        }
        // The new files take the usual modes, never those of what stood in their place.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        for (const auto& [file, mode] : {std::pair{ini, 0666 & ~mask}, std::pair{db, mode_t(0600)}}) {
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0) << kind;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << kind << ": " << file;
            EXPECT_EQ(st.st_mode & 0777, mode) << kind << ": " << file;
        }
        EXPECT_NE(read_bytes(ini).find("HotKeyStr=Alt+Q"), std::string::npos) << kind;
        TFixedClock clock{local_ms("2024-05-01 12:00:00")};
        TConfigSvc config{ini, dir.file("default.wav")};
        TClockCore again{config, clock, db};
        again.LoadData();
        EXPECT_EQ(again.data.GetAll().size(), 1u) << kind;
    }
}

// A file put in Clock.db's place while the clock runs (another program, a
// restore, a second clock) was never read by this clock: the next save keeps
// it under a ".bad" name instead of writing over it, and the reminder that
// caused the save is answered kept only when it is in the file.
TEST(OddFiles, AStoreReplacedWhileTheClockRunsIsKeptAndTheReminderAnsweredHonestly) {
    zone_scope zone{"Asia/Shanghai"};
    const std::string other_list =
        RemindersToText({testing::reminder("Ann(2)", "别人的", "2024-05-02 08:00:00")}) + "\r\n";
    struct row {
        const char* what;
        std::string replacing;
        bool in_place;  // written into the file as it is, not renamed over it
        std::vector<std::string> after;  // the file's reminders after the message
        bool set_aside;
    };
    const row rows[] = {
        {"another valid list, renamed into place", other_list, false, {"我的", "新的", "别人的"}, false},
        {"another valid list, written in place", other_list, true, {"我的", "新的", "别人的"}, false},
        {"the same list copied back", "", false, {"我的", "新的"}, false},
        {"damaged text, renamed into place", "[{\"game\":", false, {"我的", "新的"}, true},
    };
    for (const row& r : rows) {
        temp_folder dir;
        const std::string db = dir.file("Clock.db");
        TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
        TFixedClock clock{local_ms("2024-05-01 12:00:00")};
        TClockCore core{config, clock, db};
        core.LoadData();
        core.AddReminder(testing::reminder("Tom(1)", "我的", "2024-05-02 12:00:00"));
        ASSERT_EQ(core.Save(), "") << r.what;
        const std::string replacing = r.replacing.empty() ? read_bytes(db) : r.replacing;
        if (r.in_place) {
            std::ofstream(db, std::ios::binary | std::ios::trunc) << replacing;
        } else {
            write_bytes(db + ".new", replacing);
            boost::filesystem::rename(db + ".new", db);
        }
        const TReceived got = core.ReceiveReminders(message_of({{"Tom(1)", "新的"}}));
        if (r.set_aside)
            EXPECT_EQ(read_bytes(db + ".bad"), replacing) << r.what << ": the replacing file is kept";
        else
            EXPECT_FALSE(boost::filesystem::exists(db + ".bad")) << r.what;
        std::vector<std::string> in_file;
        for (const TRemindInfo& i : core.data.ReadText(ReadTextFile(db)))
            in_file.push_back(i.event);
        const bool stored = std::find(in_file.begin(), in_file.end(), "新的") != in_file.end();
        EXPECT_TRUE(stored) << r.what;
        EXPECT_EQ(got.kept, stored) << r.what;
        EXPECT_EQ(in_file, r.after) << r.what;
        // What was read in shows in the list.
        EXPECT_EQ(core.viewer.Items().size(), r.after.size()) << r.what;
    }
}

// A passing error (here: the process out of descriptors) at the store's read
// or save costs no good file: nothing is set aside or written over, the
// failure says why and nothing is answered kept; with descriptors free again
// every record is read and saved.
TEST(OddFiles, AStoreReadOrSavedOutOfDescriptorsLosesNothing) {
    zone_scope zone{"Asia/Shanghai"};
    struct row {
        const char* what;
        bool at_read;  // out of descriptors from the start's read on, else from after it
    };
    const row rows[] = {{"read at start", true}, {"saved", false}};
    for (const row& r : rows) {
        temp_folder dir;
        const std::string db = dir.file("Clock.db");
        TRmdDataList stored;
        for (int i = 0; i < 3; ++i)
            stored.push_back(testing::reminder("Tom(1)", "旧的 " + std::to_string(i), "2024-05-02 12:00:00"));
        ASSERT_TRUE(WriteTextFile(RemindersToText(stored), db));
        const std::string good = read_bytes(db);
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                std::string out;
                TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
                TFixedClock clock{local_ms("2024-05-01 12:00:00")};
                TClockCore core{config, clock, db};
                core.data.on_note = [&](const std::string& n) { out += "note: " + n + "\n"; };
                const std::vector<std::uint8_t> bytes = message_of({{"Tom(1)", "新的"}});
                std::vector<int> held;
                if (r.at_read)
                    held = odd_files::use_up_descriptors();
                core.LoadData();
                if (!r.at_read)
                    held = odd_files::use_up_descriptors();
                const TReceived got = core.ReceiveReminders(bytes);
                out += "records: " + std::to_string(core.data.GetAll().size()) + "\n";
                out += "kept: " + std::to_string(got.kept) + "\n";
                out += "save: " + got.save_error + "\n";
                out += "check: " + core.DataTimerTimer().save_error + "\n";
                odd_files::give_back(held);
                clock.Advance(4000);  // the check's next try
                out += std::string("file: ") + (read_bytes(db) == good ? "unchanged" : "changed") + "\n";
                out += std::string("set aside: ") + (boost::filesystem::exists(db + ".bad") ? "yes" : "no") + "\n";
                out += "check again: " + core.DataTimerTimer().save_error + "\n";
                out += "kept again: " + std::to_string(core.ReceiveReminders(bytes).kept) + "\n";
                return out;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(run.finished) << r.what << ": " << run.failure;
        const std::string& out = run.answer;
        EXPECT_NE(out.find("kept: 0\n"), std::string::npos) << r.what << "\n" << out;
        EXPECT_NE(out.find("file: unchanged\nset aside: no\n"), std::string::npos) << r.what << "\n" << out;
        EXPECT_NE(out.find(std::strerror(EMFILE)), std::string::npos) << r.what << ": says why\n" << out;
        // Tried again at the message and at the check: told once all the same.
        std::size_t notes = 0;
        for (std::size_t at = out.find("note: "); at != std::string::npos; at = out.find("note: ", at + 1))
            ++notes;
        EXPECT_EQ(notes, 1u) << r.what << ": a repeated failure is told once\n" << out;
        EXPECT_NE(out.find("check again: \nkept again: 1\n"), std::string::npos) << r.what << "\n" << out;
        EXPECT_NE(out.find(r.at_read ? "records: 0\n" : "records: 4\n"), std::string::npos) << r.what << "\n" << out;
        TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
        TFixedClock clock{local_ms("2024-05-01 12:00:00")};
        TClockCore next{config, clock, db};
        next.LoadData();
        EXPECT_EQ(next.data.GetAll().size(), 4u) << r.what;
        EXPECT_FALSE(boost::filesystem::exists(db + ".bad")) << r.what;
    }
}

// A reminder the player adds in the dialog while the store could not be read
// (out of descriptors) waits in memory and reaches the file beside the
// stored ones once the store is read again.
TEST(OddFiles, AReminderAddedWhileTheStoreCouldNotBeReadReachesTheFileLater) {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    const std::string db = dir.file("Clock.db");
    ASSERT_TRUE(WriteTextFile(RemindersToText({testing::reminder("Tom(1)", "旧的", "2024-05-02 12:00:00")}), db));
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
            TFixedClock clock{local_ms("2024-05-01 12:00:00")};
            TClockCore core{config, clock, db};
            std::vector<int> held = odd_files::use_up_descriptors();
            core.LoadData();
            std::string error;
            const TAddOutcome added =
                core.ConfirmDialog(true, 0, "Ann(2)", "对话框的", local_ms("2024-05-03 12:00:00"), &error);
            odd_files::give_back(held);
            std::string out = "added: " + std::to_string(added == TAddOutcome::added) + "\n";
            out += "check: " + core.DataTimerTimer().save_error + "\n";
            return out;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.answer, "added: 1\ncheck: \n");
    std::vector<std::string> in_file;
    for (const TRemindInfo& i : RemindersFromText(ReadTextFile(db), nullptr))
        in_file.push_back(i.event);
    std::sort(in_file.begin(), in_file.end());
    EXPECT_EQ(in_file, (std::vector<std::string>{"对话框的", "旧的"}));
}

// A store that cannot be set aside (its folder read-only) is left as it is:
// the reminders stay in memory, each save says why it failed, and once the
// folder is writable again the store is set aside and saved.
TEST(OddFiles, AStoreThatCannotBeSetAsideIsLeftUntouched) {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    const std::string db = dir.file("Clock.db");
    write_bytes(db, "[{\"game\":");
    TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
    TClockCore core{config, clock, db};
    core.LoadData();
    core.AddReminder(testing::reminder("Ann(1)", "new", "2024-05-03 12:00:00"));
    write_bytes(turn_lock_of(db), "");  // left by an earlier save: the turn can be taken
    std::string notes;
    core.data.on_note = [&](const std::string& n) { notes += n + "\n"; };
    if (!odd_files::read_only_folder(dir.path(), true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    const std::string first = core.Save(), second = core.Save();
    ASSERT_TRUE(odd_files::read_only_folder(dir.path(), false));
    EXPECT_EQ(first, "无法写入文件夹 " + dir.path() + "：没有写入权限");
    EXPECT_NE(notes.find(db + " could not be read and cannot be set aside"), std::string::npos) << notes;
    EXPECT_EQ(second, first);
    EXPECT_EQ(read_bytes(db), "[{\"game\":");
    EXPECT_EQ(core.data.GetAll().size(), 1u);

    EXPECT_EQ(core.Save(), "");
    EXPECT_EQ(read_bytes(db + ".bad"), "[{\"game\":");
    TClockCore again{config, clock, db};
    again.LoadData();
    EXPECT_EQ(again.data.GetAll().size(), 1u);
}

}  // namespace
}  // namespace wclk
