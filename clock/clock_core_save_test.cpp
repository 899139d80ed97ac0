// The clock's saves that fail and what it says of them: the check's retries,
// the log told once, the words of a start on a store it could not read, and
// the window's own saves beside a writer that holds the store's turn.
#include "clock/clock_core.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "clock/test_util.h"
#include "text/odd_files_test_util.h"

namespace wclk {
namespace {

using testing::local_ms;
using testing::read_bytes;
using testing::temp_folder;
using testing::write_bytes;
using testing::zone_scope;

// A clock's folder, settings and time, in Shanghai.
struct clock_folder : ::testing::Test {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
};

// A clock whose store lies in "data/" of the folder, where a file stands in
// the folder's place until back() puts the folder there: every save fails
// the same way till then.
struct failing_store : clock_folder {
    const std::string db = dir.file("data/Clock.db");
    std::vector<std::string> notes;
    std::unique_ptr<TClockCore> core;

    void SetUp() override {
        write_bytes(dir.file("data"), "");
        core = std::make_unique<TClockCore>(config, clock, db);
        core->data.on_note = [this](const std::string& n) { notes.push_back(n); };
        core->LoadData();
        core->AddReminder(testing::reminder("Tom(1)", "收", "2024-05-02 12:00:00"));
    }
    void back() {
        boost::filesystem::remove(dir.file("data"));
        boost::filesystem::create_directory(dir.file("data"));
    }
    bool saved() const { return !core->data.ReadText(ReadTextFile(db)).empty(); }
    // The checks one second apart from now on, up to `seconds` after the last failure: the second the
    // reminder reached the file, or -1.
    int saved_within(int seconds) {
        for (int t = 1; t <= seconds; ++t) {
            clock.Advance(1000);
            core->DataTimerTimer();
            if (saved())
                return t;
        }
        return -1;
    }
};

// A save that fails the same way at every check is told to the clock's log
// once, not once a try; a save that works again and then fails is told again.
TEST_F(failing_store, ASaveFailingAtEveryCheckIsLoggedOnce) {
    for (int t = 0; t < 30; ++t) {
        EXPECT_NE(core->DataTimerTimer().save_error, "") << "t = " << t;
        clock.Advance(1000);
    }
    std::string told;
    for (const std::string& n : notes)
        told += n + "\n";
    ASSERT_EQ(notes.size(), 1u) << told;
    EXPECT_NE(notes[0].find(dir.file("data")), std::string::npos) << notes[0];

    back();
    ASSERT_GE(saved_within(4), 0);
    boost::filesystem::remove_all(dir.file("data"));
    write_bytes(dir.file("data"), "");
    core->AddReminder(testing::reminder("Tom(1)", "浇水", "2024-05-02 13:00:00"));
    for (int t = 0; t < 10; ++t) {
        core->DataTimerTimer();
        clock.Advance(1000);
    }
    EXPECT_EQ(notes.size(), 2u) << "the failure after a save that worked";
}

// After failures at 0, 1, 3 and 7 seconds the check waits 4 seconds, not 8:
// the folder back at 8, the reminder is in the file at 11.
TEST_F(failing_store, TheWaitBetweenTriesStopsGrowingAtFourSeconds) {
    core->DataTimerTimer();  // t = 0
    for (int t = 1; t <= 7; ++t) {
        clock.Advance(1000);
        core->DataTimerTimer();
    }
    back();  // t = 7 failed: the next try at 11
    EXPECT_EQ(saved_within(8), 4) << "seconds after t = 7";
}

// The system time set back (by hand, or by the network time) does not put
// the next try off by as much: the first check after it tries again.
TEST_F(failing_store, AClockSetBackDoesNotStallTheRetry) {
    core->DataTimerTimer();
    clock.Advance(1000);
    core->DataTimerTimer();  // failed at 1: the next try at 3
    back();
    clock.Set(clock.NowMs() - 3600 * 1000);
    core->DataTimerTimer();
    EXPECT_TRUE(saved()) << "the retry waits for the time it was set back by";
}

// Whether `what` returns within a second (the window answers between two checks).
bool within_a_second(const std::function<void()>& what) {
    const auto at = std::chrono::steady_clock::now();
    what();
    return std::chrono::steady_clock::now() - at < std::chrono::seconds(1);
}

// Another program holds the store's turn and does not go on (stopped, or hung
// on a network disk). The window's own saves (the check's retries, the add
// dialog, an import, the sort after a game window's message) try the turn
// once and leave what they could not write to the next retry: each returns
// within a second, the player is told the reminder waits to be saved, and it
// reaches the file once the turn is free.
TEST(HeldTurn, TheWindowsOwnSavesDoNotWaitForAWriterThatDoesNotGoOn) {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
    const std::string db = dir.file("Clock.db");
    TClockCore core(config, clock, db);
    core.LoadData();
    write_bytes(dir.file("in.wdx"), RemindersToText({testing::reminder("Ann(2)", "收玉米", "2024-05-01 16:00:00")}));
    odd_files::lock_holder holder(turn_lock_of(db));
    ASSERT_TRUE(holder.holding());
    const std::string busy = "无法写入提醒文件 " + db + "：另一个程序正在使用它";

    std::string error;
    TAddOutcome added{};
    EXPECT_TRUE(within_a_second([&] {
        added = core.ConfirmDialog(true, 0, "Tom(1)", "收白萝卜", local_ms("2024-05-01 15:00:00"), &error);
    })) << "the add dialog waited for the turn";
    EXPECT_EQ(added, TAddOutcome::added);
    EXPECT_EQ(error, busy);
    std::optional<std::vector<std::string>> imported;
    EXPECT_TRUE(within_a_second([&] { imported = core.Import(dir.file("in.wdx"), &error); }))
        << "the import waited for the turn";
    EXPECT_TRUE(imported);
    EXPECT_EQ(error, busy);
    EXPECT_TRUE(within_a_second([&] { error = core.SortAndSave(); }))
        << "the sort after a game window's message waited for the turn";
    EXPECT_EQ(error, busy);
    for (int t = 1; t <= 8; ++t) {
        clock.Advance(1000);
        TTickResult r;
        EXPECT_TRUE(within_a_second([&] { r = core.DataTimerTimer(); })) << "the check at " << t << " s waited";
        EXPECT_EQ(r.save_error, busy) << t;
    }
    EXPECT_TRUE(core.data.Unsaved());

    holder.release();
    for (int t = 0; t < 5 && core.data.Unsaved(); ++t) {
        clock.Advance(1000);
        core.DataTimerTimer();
    }
    EXPECT_EQ(core.data.ReadText(ReadTextFile(db)).size(), 2u) << "the retry did not carry the reminders";
}

// A clock on a store whose turn another writer holds, with what it could not write.
struct busy_store : clock_folder {
    const std::string db = dir.file("Clock.db");
    std::unique_ptr<TClockCore> core;
    std::optional<odd_files::lock_holder> holder;

    void SetUp() override {
        core = std::make_unique<TClockCore>(config, clock, db);
        core->LoadData();
        holder.emplace(turn_lock_of(db));
        ASSERT_TRUE(holder->holding());
    }
    void add(const std::string& event) {
        std::string error;
        ASSERT_EQ(core->ConfirmDialog(true, 0, "Tom(1)", event, local_ms("2024-05-01 15:00:00"), &error),
                  TAddOutcome::added);
        ASSERT_NE(error, "") << event << " was saved";
    }
    // The events a clock started on the folder lists, and those in Clock.db after its start.
    static std::vector<std::string> events(const TRmdDataList& records) {
        std::vector<std::string> e;
        for (const TRemindInfo& r : records)
            e.push_back(r.event);
        std::sort(e.begin(), e.end());
        return e;
    }
    // The clock lists the one reminder, Clock.db holds it, and nothing waits beside the file.
    void expect_only_in_list_and_file(const TClockCore& c, const std::string& event) const {
        EXPECT_EQ(events(c.data.GetAll()), std::vector<std::string>{event});
        EXPECT_EQ(events(RemindersFromText(ReadTextFile(db))), std::vector<std::string>{event});
        EXPECT_FALSE(c.data.Unsaved());
        for (const auto& e : boost::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".kept."), std::string::npos) << e.path();
    }
};

// What the clock could not write while the turn was busy is kept beside the
// file as the clock holds it, also after a removal made while the retry
// waits; the clock then ends without another save (killed), and the next
// start reads it in and writes it, with no removed reminder back.
TEST_F(busy_store, WhatTheClockHoldsOutlivesItAndTheNextStartReadsItIn) {
    add("收白萝卜");
    add("浇水");
    EXPECT_TRUE(core->data.UnsavedKept());
    clock.Advance(500);  // the retry waits
    core->DeleteIds({core->data.GetAll().back().id});
    core->DataTimerTimer();
    EXPECT_TRUE(core->data.UnsavedKept()) << "the removal is not held";
    holder.reset();
    TClockCore next(config, clock, db);
    next.LoadData();
    expect_only_in_list_and_file(next, "收白萝卜");
}

// A start while the turn is still busy cannot read in what the clock before
// it held; its check's retry does, with no change of the player's, so that
// the held reminder is listed (and rings) once the turn is free.
TEST_F(busy_store, AStartWhileTheTurnIsBusyReadsTheHeldRemindersInAtItsRetry) {
    add("收白萝卜");
    ASSERT_TRUE(core->data.UnsavedKept());
    core.reset();  // ended without another save
    TClockCore next(config, clock, db);
    next.LoadData();
    EXPECT_TRUE(next.data.GetAll().empty());
    EXPECT_TRUE(next.data.Unsaved()) << "what waits beside the file is left to a change that may not come";
    EXPECT_TRUE(next.data.UnsavedKept()) << "a quit now would be asked about losing what is kept";
    holder.reset();
    clock.Advance(1000);
    next.DataTimerTimer();
    expect_only_in_list_and_file(next, "收白萝卜");
}

// A save that found the turn busy asks for short tries, each one look at the
// turn that does not wait; they stop after their count and the check's next
// retry asks for them again. A turn let go meanwhile is taken by the next try.
TEST_F(busy_store, ShortTriesForABusyTurnStopAfterTheirCountAndTakeItOnceItIsFree) {
    add("收白萝卜");
    ASSERT_TRUE(core->CatchingTurn());
    int tries = 1;
    const auto at = std::chrono::steady_clock::now();
    while (core->CatchTurn())
        ++tries;
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(3)) << "a try waited for the turn";
    EXPECT_EQ(tries, kCatchTurnTries);
    EXPECT_FALSE(core->CatchingTurn());
    EXPECT_TRUE(core->data.Unsaved());

    clock.Advance(4000);
    core->DataTimerTimer();
    ASSERT_TRUE(core->CatchingTurn()) << "the retry that found the turn busy asked for no tries";
    EXPECT_TRUE(core->CatchTurn());
    holder->release();
    EXPECT_FALSE(core->CatchTurn());
    EXPECT_FALSE(core->data.Unsaved());
    EXPECT_EQ(events(RemindersFromText(ReadTextFile(db))), std::vector<std::string>{"收白萝卜"});
}

// A start whose set-aside of the store fails (the turn held by a writer that
// does not go on) tells the player and logs the reason once: the check's
// retries that fail the same way log nothing more. Once the turn is free, a
// retry sets the file aside and the player is told where it is kept. Both
// kinds of file a start sets aside: one it cannot read, and a list of another
// program's form it could not write back.
TEST(HeldTurn, AStartsFailedSetAsideIsLoggedOnceAndToldWhenItWorks) {
    zone_scope zone{"Asia/Shanghai"};
    TRmdDataList theirs;
    for (int i = 0; i < 20; ++i)
        theirs.push_back(testing::reminder("Ann(2)", "收 " + std::to_string(i), "2024-05-02 13:00:00"));
    std::string shorter = RemindersToText(theirs);
    const std::string member = ",\"reminded\":false";
    for (std::size_t at; (at = shorter.find(member)) != std::string::npos;)
        shorter.erase(at, member.size());
    const std::size_t limit = RemindersToText(theirs).size();
    struct row {
        const char* name;
        std::string text;
        std::string cannot;  // what the start tells
        std::string (*kept)(const std::string& db);
    };
    const row rows[] = {
        {"unreadable", "[{\"game\":", "无法读取，",
         [](const std::string& db) { return SetAsideNotice(db, db + ".bad"); }},
        {"not to be written back", shorter, "中的提醒太多，小闹钟无法把它们写回，",
         [](const std::string& db) { return TooLargeNotice(db, db + ".bad"); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder dir;
        TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
        TFixedClock clock{local_ms("2024-05-01 12:00:00")};
        const std::string db = dir.file("Clock.db");
        write_bytes(db, r.text);
        TClockCore core(config, clock, db, limit);
        std::vector<std::string> notes, told;
        core.data.on_note = [&](const std::string& n) { notes.push_back(n); };
        core.on_set_aside = [&](const std::string& t) { told.push_back(t); };
        core.LoadData();
        EXPECT_TRUE(core.data.GetAll().empty());
        odd_files::lock_holder holder(turn_lock_of(db));
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(core.SetAsideUnreadStore(), "提醒文件 " + db + " " + r.cannot +
                                                  "也无法另存，小闹钟不会写入它，新的提醒暂时无法保存。\n无法写入提醒文件 " +
                                                  db + "：另一个程序正在使用它");
        for (int t = 1; t <= 8; ++t) {
            clock.Advance(1000);
            core.DataTimerTimer();
        }
        const auto held = std::count_if(notes.begin(), notes.end(), [](const std::string& n) {
            return n.find("is held by another program") != std::string::npos;
        });
        EXPECT_EQ(held, 1) << "the start's failure told again by the retries";
        EXPECT_TRUE(told.empty());

        holder.release();
        for (int t = 0; t < 5 && told.empty(); ++t) {
            clock.Advance(1000);
            core.DataTimerTimer();
        }
        EXPECT_EQ(told, std::vector<std::string>{r.kept(db)});
        EXPECT_EQ(read_bytes(db + ".bad"), r.text) << "set aside whole";
    }
}

// What a start tells the player of a store it could not read whole, in the
// clock's words: read in part and set aside, and not readable nor to be set
// aside (its folder read-only).
TEST(StartWords, AStoreNotReadWholeAtStartIsToldInChinese) {
    zone_scope zone{"Asia/Shanghai"};
    struct row {
        const char* name;
        bool read_in_part;
        bool read_only_folder;
        std::string (*told)(const std::string& db, const std::string& folder);
        std::size_t listed;
    };
    const row rows[] = {
        {"read in part", true, false,
         [](const std::string& db, const std::string&) {
             return "提醒文件 " + db + " 有一部分无法读取，原文件已另存为 " + db + ".bad，其中能读出的提醒已经载入。";
         },
         1},
        {"not read and not to be set aside", false, true,
         [](const std::string& db, const std::string& folder) {
             return "提醒文件 " + db + " 无法读取，也无法另存，小闹钟不会写入它，新的提醒暂时无法保存。\n无法写入文件夹 " +
                    folder + "：没有写入权限";
         },
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder dir;
        const std::string db = dir.file("Clock.db");
        TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
        TFixedClock clock{local_ms("2024-05-01 12:00:00")};
        // The readable element, then one that is no reminder; or text cut short.
        std::string text = "[{\"game\":";
        if (r.read_in_part) {
            text = RemindersToText({testing::reminder("Ann(2)", "能读的", "2024-05-02 13:00:00")});
            text.insert(text.rfind(']'), ",{\"game\": 7}");
        }
        write_bytes(db, text);
        std::optional<testing::read_only_folder> folder;
        if (r.read_only_folder && !folder.emplace(dir.path()).made())
            GTEST_SKIP() << "no way to make a folder read-only here";
        TClockCore core(config, clock, db);
        core.LoadData();
        EXPECT_EQ(core.SetAsideUnreadStore(), r.told(db, dir.path()));
        EXPECT_EQ(core.data.GetAll().size(), r.listed);
        EXPECT_EQ(read_bytes(r.read_only_folder ? db : db + ".bad"), text) << "the store kept whole";
    }
}

// A store cut in the middle beside the file it replaced, kept whole under a
// name that carries its hash (a save killed after its exchange, the new file
// cut short since): the start lists the previous file's reminders and writes
// them at once, and keeps the cut file as "Clock.db.bad".
TEST(DamagedStore, AStoreCutBesideItsPreviousFileLosesNoReminderAtStart) {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    const std::string db = dir.file("Clock.db");
    TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
    {
        TClockCore before(config, clock, db);
        before.LoadData();
        before.AddReminder(testing::reminder("Tom(1)", "收", "2024-05-02 12:00:00"));
        before.AddReminder(testing::reminder("Ann(2)", "偷", "2024-05-02 13:00:00"));
        ASSERT_EQ(before.SortAndSave(), "");
    }
    const std::string previous = read_bytes(db);
    std::string hash;
    for (int shift = 60; shift >= 0; shift -= 4)
        hash += "0123456789abcdef"[(wdra::id_of(previous).hash >> shift) & 15];
    const std::string kept = dir.file(".Clock.db.kept." + hash + ".Ab12Cd");
    write_bytes(kept, previous);
    const std::string cut = previous.substr(0, previous.size() / 2);
    write_bytes(db, cut);

    TClockCore core(config, clock, db);
    core.LoadData();
    EXPECT_EQ(core.data.GetAll().size(), 2u);
    EXPECT_EQ(core.data.ReadText(ReadTextFile(db)).size(), 2u) << "written at once";
    EXPECT_EQ(read_bytes(db + ".bad"), cut);
    EXPECT_FALSE(boost::filesystem::exists(kept));
}

}  // namespace
}  // namespace wclk
