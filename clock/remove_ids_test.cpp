// Reminders deleted together (the player's deletion of many, the expired ones
// a check takes out) leave the store and the list in one pass over each: every
// id takes its own record and its own row away, and nothing else.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/clock_core.h"
#include "clock/test_util.h"

namespace wclk {
namespace {

using testing::local_ms;
using testing::read_bytes;
using testing::temp_folder;
using testing::zone_scope;

struct remove_fixture : ::testing::Test {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
    TClockCore core{config, clock, dir.file("Clock.db")};

    std::vector<std::uint32_t> record_ids() const {
        std::vector<std::uint32_t> ids;
        for (const TRemindInfo& r : core.data.GetAll())
            ids.push_back(r.id);
        return ids;
    }
    std::vector<std::uint32_t> row_ids() const {
        std::vector<std::uint32_t> ids;
        for (const TListItem& i : core.viewer.Items())
            ids.push_back(i.id);
        return ids;
    }
};

TEST_F(remove_fixture, DeletedIdsTakeTheirRecordsRowsAndEmptiedAccountsAway) {
    // 2,000 reminders in 40 accounts; the deletion takes every third, all of
    // account 7, an id twice and ids that have no record.
    for (int i = 0; i < 2000; ++i)
        core.data.AddRecord(testing::reminder("玩家" + std::to_string(i % 40) + "(" + std::to_string(10000 + i % 40) + ")",
                                              "收 " + std::to_string(i), "2024-05-01 15:00:00"));
    core.viewer.Reshow();
    core.viewer.FillAccounts();
    std::vector<std::uint32_t> gone{99999, 1};  // 1: "收 0", deleted twice
    std::set<std::uint32_t> kept;
    for (const TRemindInfo& r : core.data.GetAll()) {
        const int i = std::stoi(r.event.substr(std::string("收 ").size()));
        if (i % 3 == 0 || i % 40 == 7)
            gone.push_back(r.id);
        else
            kept.insert(r.id);
    }
    gone.push_back(0);
    int redraws = 0;
    core.viewer.on_items_changed = [&] { ++redraws; };
    core.DeleteIds(gone);

    const std::vector<std::uint32_t> records = record_ids();
    EXPECT_EQ(std::set<std::uint32_t>(records.begin(), records.end()), kept);
    EXPECT_EQ(records.size(), kept.size()) << "a record stayed twice";
    std::vector<std::uint32_t> rows = row_ids();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, std::vector<std::uint32_t>(kept.begin(), kept.end()));
    EXPECT_EQ(redraws, 1) << "the rows left in one redraw";
    const std::vector<std::string>& accounts = core.viewer.Accounts();
    EXPECT_EQ(accounts.size(), 40u) << "all of them and 39 accounts";
    EXPECT_EQ(std::count(accounts.begin(), accounts.end(), "玩家7(10007)"), 0);
    // What the store counts of its file is what a save writes.
    EXPECT_EQ(core.Save(), "");
    EXPECT_EQ(read_bytes(dir.file("Clock.db")).size(), core.data.StoreBytes());
    for (const std::uint32_t id : kept)
        EXPECT_NE(core.data.FindById(id), nullptr) << id;
}

// Deleting an account takes its reminders out in one pass over the store, not
// a search and a removal a reminder: with 27,000 of 30,000 reminders in the
// account, the deletion costs less than four times what reading the 30,000
// into the store did (a search a reminder: some thirty times). Measured
// against that, so that a slow or loaded machine slows both alike.
TEST_F(remove_fixture, DeletingAnAccountTakesItsRemindersOutInOnePass) {
    constexpr int kReminders = 30000;
    using steady = std::chrono::steady_clock;
    auto at = steady::now();
    for (int i = 0; i < kReminders; ++i)
        core.data.AddRecord(testing::reminder(i % 10 ? "Tom(1)" : "Ann(2)", "收 " + std::to_string(i),
                                              "2024-05-01 15:00:00"));
    const auto added = steady::now() - at;
    at = steady::now();
    ASSERT_TRUE(core.DeleteAccount("Tom(1)"));
    const auto deleted = steady::now() - at;
    EXPECT_EQ(core.data.GetAll().size(), std::size_t(kReminders / 10));
    EXPECT_TRUE(core.data.GetIdsOfAccount("Tom(1)").empty());
    EXPECT_EQ(core.data.Users().Exists("Tom(1)"), false);
    EXPECT_LT(deleted, 4 * added) << "the deletion searched the store a reminder: "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(deleted).count()
                                  << " ms, the reading "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(added).count() << " ms";
}

// Each record deleted leaves its slot to the last record, as one deletion does:
// the store keeps the order it had with deletions one at a time.
TEST_F(remove_fixture, TheLastRecordTakesTheSlotOfEachDeletedOne) {
    for (int i = 1; i <= 6; ++i)
        core.AddReminder(testing::reminder("Tom(1)", "收 " + std::to_string(i), "2024-05-01 15:00:00"));
    ASSERT_EQ(record_ids(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    core.DeleteIds({2, 5});
    EXPECT_EQ(record_ids(), (std::vector<std::uint32_t>{1, 6, 3, 4}));
}

// An edit may make two reminders alike: the one deleted leaves with its row,
// and the other keeps its record and its row.
TEST_F(remove_fixture, OfTwoRemindersAlikeTheDeletedOneGoesAndTheOtherStays) {
    const TRemindInfo first = testing::reminder("Tom(1)", "收白萝卜", "2024-05-01 15:00:00");
    core.AddReminder(first);
    core.AddReminder(testing::reminder("Tom(1)", "收胡萝卜", "2024-05-01 16:00:00"));
    core.data.UpdateById(first, 2);
    core.viewer.Reshow();
    ASSERT_EQ(core.data.GetAll().size(), 2u);
    ASSERT_TRUE(core.data.GetAll()[0].SameTexts(core.data.GetAll()[1]));
    core.DeleteIds({2});
    EXPECT_EQ(record_ids(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(row_ids(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(core.data.IsDuplicate(first));
}

// A record that takes the slot of a deleted one keeps its own due time: each
// one left falls due at its own time, and the floating clock counts down to
// the one that is really next.
TEST_F(remove_fixture, ARecordMovedIntoADeletedSlotFallsDueAtItsOwnTime) {
    for (int hour = 13; hour <= 17; ++hour)
        core.AddReminder(testing::reminder("Tom(1)", "收 " + std::to_string(hour), "2024-05-01 " + std::to_string(hour) + ":00:00"));
    core.DeleteIds({1, 3});  // 17:00 takes the slot of 13:00, 16:00 that of 15:00
    EXPECT_EQ(core.FloatText(true).label, "收 14");
    const struct {
        const char* time;
        std::uint32_t due;
    } rows[] = {{"2024-05-01 14:00:00", 2}, {"2024-05-01 16:00:00", 4}, {"2024-05-01 17:00:00", 5}};
    for (const auto& r : rows) {
        clock.Set(local_ms(r.time));
        EXPECT_EQ(core.data.GetDueIds(), std::vector<std::uint32_t>{r.due}) << r.time;
    }
}

}  // namespace
}  // namespace wclk
