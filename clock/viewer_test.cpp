/*
 * Tests the reminder list model against a real store kept in a temporary folder, with the time
 * zone and the clock held fixed so every countdown is exact. Each fixture test adds records to the
 * store, hands their ids to the viewer, then reads back the rows, the account box or the export
 * list. The cases cover the countdown text, row colours and short times, the account filter with
 * its column widths, sorting and removal, the pinyin search, a store of 32000 reminders, and the
 * export list.
 */
#include "clock/viewer.h"

#include <gtest/gtest.h>

#include "clock/config_svc.h"
#include "clock/test_util.h"

namespace wclk {
namespace {

using testing::local_ms;
using testing::temp_folder;
using testing::zone_scope;

TEST(FormatCountdown, HoursAndMinutesLeftOrExpired) {
    // The rows below are offsets in seconds from now, so no expectation depends on the value of
    // now itself.
    const std::int64_t now = 1000000000000;
    struct row {
        std::int64_t ahead_s;
        const char* text;
    };
    // Seconds are dropped, not rounded: 3600+300+40 gives "1小时5分" and 59 gives "0小时0分". Zero
    // seconds ahead is still a countdown; one second past turns into "过期".
    const row rows[] = {
        {3 * 3600 + 20 * 60, "3小时20分"}, {27 * 3600 + 5 * 60, "27小时5分"}, {3600 + 5 * 60 + 40, "1小时5分"},
        {59, "0小时0分"},                  {0, "0小时0分"},                   {-1, "过期"},
    };
    for (const row& r : rows)
        EXPECT_EQ(FormatCountdown(now + r.ahead_s * 1000, now), r.text) << r.ahead_s;
}

// Members are built in the order written: config and clock before the store that takes them, and
// the store before the viewer that holds a reference to it.
struct viewer_fixture : ::testing::Test {
    // Holding the zone makes local_ms and the "hh:nn" cells agree on any machine.
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    TConfigSvc config{dir.file("ClockCfg.ini"), "d.wav"};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
    TDataAdmin data{config, clock, dir.file("Clock.db")};
    TViewer viewer{data, config, clock};

    // Does what the window does after an add: stores the record first, then gives its id to the
    // viewer, which only shows records the store can find.
    std::uint32_t add(const std::string& act, const std::string& time, const std::string& event = "e") {
        const std::uint32_t id = data.AddRecord(testing::reminder(act, event, time));
        viewer.AddItems({id});
        return id;
    }
    std::vector<std::uint32_t> row_ids() const {
        std::vector<std::uint32_t> ids;
        for (const TListItem& i : viewer.Items())
            ids.push_back(i.id);
        return ids;
    }
    // The store is initialised before the viewer, whose Init works on that store.
    void SetUp() override {
        data.Init();
        viewer.Init();
    }
};

TEST_F(viewer_fixture, RowsCarryTheirCountdownColourAndShortTime) {
    config.NOutTimeColor = "clYellow";
    config.OutTimeColor = "$00003300";
    // No Sort is called, so rows stay in the order added. With the clock at 12:00, "later" is
    // 3h20m ahead, "soon" 40 s ahead, and the last two 10 and 20 minutes past. FormatCountdown
    // would give "0小时0分" for 40 s ahead, but the row shows "进入农场".
    add("A", "2024-05-01 15:20:00", "later");
    add("A", "2024-05-01 12:00:40", "soon");
    add("A", "2024-05-01 11:50:00", "overdue");   // still within OutTime
    add("A", "2024-05-01 11:40:00", "expired");
    const TItemList& rows = viewer.Items();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].caption, "A");
    EXPECT_EQ(rows[0].event, "later");
    EXPECT_EQ(rows[0].countdown, "3小时20分");
    EXPECT_EQ(rows[0].time, "05-01 15:20");
    EXPECT_EQ(rows[1].countdown, "进入农场");
    EXPECT_EQ(rows[2].countdown, "进入农场");
    EXPECT_EQ(rows[3].countdown, "过期");
    EXPECT_EQ(viewer.RowColor(rows[0]), std::nullopt);
    // The test expects "clYellow" to come out as 0xFFFF00 and "$00003300" as 0x003300.
    EXPECT_EQ(viewer.RowColor(rows[1]), 0xFFFF00u);
    EXPECT_EQ(viewer.RowColor(rows[3]), 0x003300u);

    // Time passes: the cells follow at the next refresh.
    clock.Advance((3 * 3600 + 19 * 60 + 30) * 1000);
    // After 3h19m30s the clock reads 15:19:30: "later" is 30 s ahead and turns "进入农场", while
    // "soon", now over three hours past, turns "过期". The cells change only because RefreshAll
    // rebuilt them.
    viewer.RefreshAll();
    EXPECT_EQ(viewer.Items()[0].countdown, "进入农场");
    EXPECT_EQ(viewer.Items()[1].countdown, "过期");
}

TEST_F(viewer_fixture, FilterHidesOtherAccountsAndTheQQColumn) {
    // Without a filter all four columns show. With one, the QQ column is hidden and the event
    // column widens to 290.
    EXPECT_EQ(viewer.ColumnWidths(), (std::array<int, 4>{120, 180, 80, 100}));
    add("A", "2024-05-01 13:00:00");
    viewer.ShowAccount("A");
    EXPECT_EQ(viewer.ColumnWidths(), (std::array<int, 4>{0, 290, 80, 100}));
    // A record of another account added while the filter is "A" gets no row.
    const std::uint32_t b = add("B", "2024-05-01 13:00:00");
    EXPECT_EQ(viewer.Items().size(), 1u);
    viewer.ShowAccount("B");
    EXPECT_EQ(row_ids(), (std::vector<std::uint32_t>{b}));
    // The test treats "全部" as the every-account choice.
    viewer.ShowAccount("全部");
    EXPECT_EQ(viewer.Items().size(), 2u);
}

TEST_F(viewer_fixture, SortPutsTheEarliestFirst) {
    // Added out of time order, so the sorted order a, b, c differs from both the add order and the
    // id order.
    const std::uint32_t c = add("A", "2024-05-03 10:00:00");
    const std::uint32_t a = add("A", "2024-05-01 13:00:00");
    const std::uint32_t b = add("A", "2024-05-02 10:00:00");
    viewer.Sort();
    EXPECT_EQ(row_ids(), (std::vector<std::uint32_t>{a, b, c}));
    viewer.RemoveItem(b);
    EXPECT_EQ(row_ids(), (std::vector<std::uint32_t>{a, c}));
}

TEST_F(viewer_fixture, AccountBoxSearchesByPinyin) {
    add("张三(12345)", "2024-05-01 13:00:00");
    add("李四(678)", "2024-05-01 13:00:00");
    viewer.FillAccounts();
    EXPECT_EQ(viewer.Accounts(), (std::vector<std::string>{"全部", "张三(12345)", "李四(678)"}));
    // "zs" matches the initials of the pinyin of 张三, so 李四 drops out, and "全部" is not listed while
    // a search is typed.
    viewer.SearchAccounts("zs");
    EXPECT_EQ(viewer.Accounts(), (std::vector<std::string>{"张三(12345)"}));
    viewer.SearchAccounts("");
    EXPECT_EQ(viewer.Accounts().size(), 3u);
}

// The account box of a large store: each account once (blanks around a name
// make no other), in the order of its first reminder in the store, which a
// removal changes (the store's last record takes the removed one's slot); a
// chosen account without reminders left gives way to every reminder.
TEST_F(viewer_fixture, SixteenThousandAccountsAreListedOnceEachInTheStoresOrder) {
    // Each account gets two records, the second with blanks around the name, so 32000 reminders
    // list 16000 accounts plus "全部".
    const int n = 16000;
    std::vector<std::string> listed{kAllAccounts};
    for (int i = 0; i < n; ++i) {
        const std::string act = "玩家" + std::to_string(i) + "(" + std::to_string(10000 + i) + ")";
        data.AddRecord(testing::reminder(act, "收", "2024-05-01 13:00:00"));
        data.AddRecord(testing::reminder(" " + act + " ", "浇水", "2024-05-01 13:00:00"));
        listed.push_back(act);
    }
    viewer.FillAccounts();
    EXPECT_EQ(viewer.Accounts(), listed);

    viewer.ShowAccount(listed[1]);
    // Ids 1 and 2 are both records of 玩家0(10000), the account being shown. Removing id 1 moves the
    // last record (the blanked 玩家15999) into its slot, and removing id 2 moves the plain 玩家15999
    // into the next. So 玩家15999 now comes first, shown with the blanks of its first record, and
    // 玩家0 is gone.
    for (std::uint32_t id : {1u, 2u}) {
        const TRemindInfo gone = *data.FindById(id);
        data.Remove(gone);
    }
    viewer.FillAccounts();
    std::vector<std::string> now{kAllAccounts, " 玩家15999(25999) "};
    now.insert(now.end(), listed.begin() + 2, listed.end() - 1);
    EXPECT_EQ(viewer.Accounts(), now);
    // The chosen account has no reminders left, so the filter falls back to "全部" and all 31998
    // remaining reminders have rows.
    EXPECT_EQ(viewer.Filter(), kAllAccounts);
    EXPECT_EQ(viewer.Items().size(), std::size_t(2 * n - 2));
}

TEST_F(viewer_fixture, ExportListHasEveryIdTickedInIdOrder) {
    const std::uint32_t a = add("A", "2024-05-01 13:00:00");
    const std::uint32_t b = add("B", "2024-05-01 14:00:00");
    TItemList list;
    // 99 has no record and gives no row. The others keep the order passed, not the order they were
    // added.
    viewer.FillExportList({b, 99, a}, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, b);
    EXPECT_EQ(list[1].id, a);
    EXPECT_TRUE(list[0].checked && list[1].checked);
}

}  // namespace
}  // namespace wclk
