/*
 * Tests the local time texts, then the reminder store: its JSON text form, duplicates, removal,
 * due-time rules and account search, plus the CR LF text files. Store tests share a fixture that
 * builds a fresh store in a temporary folder, with a fixed clock at noon on 2024-05-01 and the
 * Shanghai zone. The program's own mktime counts every local time conversion, so a test can show
 * that the store's one-second check keeps times as numbers instead of converting texts.
 */
#include "clock/remind_info.h"

#include <dlfcn.h>

#include <atomic>
#include <ctime>

#include <gtest/gtest.h>

#include "clock/config_svc.h"
#include "clock/test_util.h"

// Every local time text becomes a moment through mktime: this program counts
// the calls, and the C library's own does the work.
namespace wclk::testing {
// Counts every call to mktime in the program; read before and after a run of checks.
std::atomic<long> mktime_calls{0};
}  // namespace wclk::testing

// Defined in the program itself, this mktime is found before the C library's. dlsym with RTLD_NEXT
// finds the next definition, the library's. The static local looks it up on the first call only.
extern "C" time_t mktime(struct tm* tm) noexcept {
    using real_t = time_t (*)(struct tm*);
    static const real_t real = reinterpret_cast<real_t>(::dlsym(RTLD_NEXT, "mktime"));
    ++wclk::testing::mktime_calls;
    return real(tm);
}

namespace wclk {
namespace {

using testing::local_ms;
using testing::read_bytes;
using testing::temp_folder;
using testing::write_bytes;
using testing::zone_scope;

// Each row must convert both ways under its zone; in Shanghai (UTC+8), 2024-05-01 08:00:00 local
// is midnight UTC, 1714521600.
TEST(RemindTime, LocalTimesFollowTheZoneRulesAndReadBackTheirText) {
    struct row {
        const char* zone;
        const char* text;
        std::int64_t unix;
    };
    const row rows[] = {
        {"Asia/Shanghai", "2024-05-01 08:00:00", 1714521600},
        {"Europe/Berlin", "2024-07-01 12:00:00", 1719828000},  // summer time: UTC+2
        {"Europe/Berlin", "2024-01-15 12:00:00", 1705316400},  // winter: UTC+1
        {"UTC", "1970-01-01 00:00:00", 0},
        {"America/New_York", "2024-11-03 12:30:05", 1730655005},
    };
    for (const row& r : rows) {
        // The zone holds for this row only, ending with the iteration.
        zone_scope zone(r.zone);
        EXPECT_EQ(TimeTextToUnix(r.text), r.unix) << r.zone << " " << r.text;
        EXPECT_EQ(UnixToTimeText(r.unix), r.text) << r.zone;
    }
}

TEST(RemindTime, RefusesTextsThatAreNoTime) {
    // Refused: impossible days (Feb 30, and Feb 29 in 2023), trailing text, hour 24, a "T"
    // separator and missing seconds.
    for (const char* t : {"", "2024-02-30 10:00:00", "2023-02-29 00:00:00", "2024-1-1 10:00:00x",
                          "2024-01-01 24:00:00", "2024-01-01T10:00:00", "2024-01-01 10:00"})
        EXPECT_FALSE(TimeTextToDateTime(t)) << t;
    // 2024 is a leap year, so Feb 29 is a real day.
    EXPECT_TRUE(TimeTextToDateTime("2024-02-29 23:59:59"));
    EXPECT_EQ(ShortTimeText(*TimeTextToDateTime("2024-03-05 07:08:09")), "03-05 07:08");
}

// Members start in declaration order, so the zone is set before local_ms reads noon, and the
// folder exists before the settings and store take paths in it.
struct store_fixture : ::testing::Test {
    zone_scope zone{"Asia/Shanghai"};
    temp_folder dir;
    TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
    TFixedClock clock{local_ms("2024-05-01 12:00:00")};
    TDataAdmin data{config, clock, dir.file("Clock.db")};

    // Defaults for game and tag let a test give only the texts that differ.
    static TRemindInfo rec(const std::string& act, const std::string& event, const std::string& time,
                           const std::string& game = "QQ农场", const std::string& tag = "1") {
        return testing::reminder(act, event, time, game, tag);
    }
};

TEST_F(store_fixture, EmptyStoreSavesBracketsAndReadsBackNothing) {
    data.Init();
    ASSERT_TRUE(data.Save());
    // Four bytes: the "[]" and CR LF that an empty store's size starts at.
    EXPECT_EQ(read_bytes(dir.file("Clock.db")), "[]\r\n");
    EXPECT_TRUE(data.ReadText(ReadTextFile(dir.file("Clock.db"))).empty());
}

TEST_F(store_fixture, FileFormIsCompactWithEscapedSlashesAndReadsBackByteForByte) {
    data.Init();
    TRemindInfo a = rec("abc", "???", "2024-05-01 08:00:00", "QQ农场", "12\"3");
    a.reminded = true;
    data.AddRecord(a);
    data.AddRecord(rec("张三(12345)", "[ 白萝卜 X 2 ] 快收", "2024-05-02 09:30:00", "QQ牧场", "a/b\t"));
    ASSERT_TRUE(data.Save());
    // Act and event are written as Base64 ("abc" is "YWJj"); a "/" in Base64 or a tag is escaped.
    // The time is Unix seconds: 08:00 in Shanghai is 1714521600. The tag's quote is escaped, and
    // reminded comes last.
    const std::string expected =
        "[{\"game\":\"QQ农场\",\"act\":\"YWJj\",\"event\":\"Pz8\\/\",\"time\":1714521600,\"tag\":\"12\\\"3\","
        "\"reminded\":true},{\"game\":\"QQ牧场\",\"act\":\"" +
        Base64Encode("张三(12345)") + "\",\"event\":\"" + Base64Encode("[ 白萝卜 X 2 ] 快收") +
        "\",\"time\":1714613400,\"tag\":\"a\\/b\\t\",\"reminded\":false}]\r\n";
    const std::string written = read_bytes(dir.file("Clock.db"));
    EXPECT_EQ(written, expected);

    // Read back, stored again by a new store: the same bytes.
    TDataAdmin again(config, clock, dir.file("again.db"));
    again.Init();
    const TRmdDataList read = again.ReadText(ReadTextFile(dir.file("Clock.db")));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].tag, "12\"3");
    EXPECT_TRUE(read[0].reminded);
    EXPECT_EQ(read[1].act, "张三(12345)");
    again.AddRecords(read);
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(read_bytes(dir.file("again.db")), written);
}

TEST_F(store_fixture, ReadsTheGameWindowsStyledMessage) {
    const std::string message = "[\n   {\n      \"act\" : \"" + Base64Encode("Tom(12345)") + "\",\n      \"event\" : \"" +
                                Base64Encode("[ 白萝卜 X 2 ] abc") +
                                "\",\n      \"game\" : \"QQ\\u519c\\u573a\",\n      \"tag\" : \"123\",\n"
                                "      \"time\" : 1714521600\n   }\n]\n";
    const TRmdDataList list = data.ReadText(message);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].game, "QQ农场");
    EXPECT_EQ(list[0].act, "Tom(12345)");
    EXPECT_EQ(list[0].event, "[ 白萝卜 X 2 ] abc");
    EXPECT_EQ(list[0].time, "2024-05-01 08:00:00");
    EXPECT_EQ(list[0].tag, "123");
    // Without a reminded member the flag is false; ReadText adds nothing to the store, so the id
    // stays 0.
    EXPECT_FALSE(list[0].reminded);
    EXPECT_EQ(list[0].id, 0u);
}

TEST_F(store_fixture, DamagedMembersAndElementsLoseOnlyThemselves) {
    // Four elements. The first keeps its good members; 5 is no object and the third lacks members,
    // so both are skipped.
    std::string message = "[{\"game\":\"\xff\xfe\",\"act\":\"YWJj\",\"event\":\"YWJ\",\"time\":60,\"tag\":\"t\"},"
                          "5,{\"game\":\"g\",\"act\":\"YWJj\"},"
                          "{\"game\":\"g\",\"act\":\"\",\"event\":\"\",\"time\":-1,\"tag\":\"\",\"reminded\":1}]";
    const TRmdDataList list = data.ReadText(message);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].game, "");  // not UTF-8
    EXPECT_EQ(list[0].act, "abc");
    EXPECT_EQ(list[0].event, "");  // Base64 of a length that is not a multiple of four
    // 60 seconds after the epoch is 08:01 in Shanghai.
    EXPECT_EQ(list[0].time, "1970-01-01 08:01:00");
    EXPECT_EQ(list[0].tag, "t");
    EXPECT_EQ(list[1].time, UnixToTimeText(4294967295LL));  // taken as unsigned 32-bit seconds
    EXPECT_TRUE(list[1].reminded);
}

// Each text below gives no records. Only texts that fail to parse are told: the object root
// parses, so three calls give three messages.
TEST_F(store_fixture, TextThatIsNoReminderArrayGivesNothing) {
    std::vector<std::string> told;
    data.on_parse_error = [&](const std::string& t) { told.push_back(t); };
    EXPECT_TRUE(data.ReadText("not json").empty());
    EXPECT_TRUE(data.ReadText("{\"game\":\"g\"}").empty());
    EXPECT_TRUE(data.ReadText("").empty());
    // Nested past JsonCpp's limit: no exception, the same as any other broken text.
    EXPECT_TRUE(data.ReadText(std::string(1001, '[') + std::string(1001, ']')).empty());
    EXPECT_EQ(told, (std::vector<std::string>{"Json数据分析出错", "Json数据分析出错", "Json数据分析出错"}));
}

// The third element repeats the first, so three records are added with ids 1 to 3. A record
// differing only in its tag is new.
TEST_F(store_fixture, AddsWithoutDuplicatesAndKeepsAccountsInFirstOrder) {
    data.Init();
    const TRmdDataList list = {rec("B", "e1", "2024-05-01 13:00:00"), rec("A", "e2", "2024-05-01 13:00:00"),
                               rec("B", "e1", "2024-05-01 13:00:00"), rec("B", "e3", "2024-05-01 14:00:00")};
    EXPECT_EQ(data.AddRecords(list), (TDataIndexList{1, 2, 3}));
    EXPECT_TRUE(data.AddIfNew(rec("A", "e2", "2024-05-01 13:00:00")).empty());
    EXPECT_EQ(data.AddIfNew(rec("A", "e2", "2024-05-01 13:00:00", "QQ农场", "other")), (TDataIndexList{4}));
    std::vector<std::string> names;
    for (const TUserInfo& u : data.Users().List())
        names.push_back(u.name);
    // "全部" heads the list; accounts follow in the order first seen.
    EXPECT_EQ(names, (std::vector<std::string>{"全部", "B", "A"}));
    EXPECT_EQ(data.GetIdsOfAccount("B"), (TDataIndexList{1, 3}));
    EXPECT_EQ(data.GetIdsOfAccount("全部"), (TDataIndexList{1, 2, 3, 4}));
    // Account names match exactly: a leading space finds nothing.
    EXPECT_TRUE(data.GetIdsOfAccount(" B").empty());
}

TEST_F(store_fixture, RemovingMovesTheLastRecordIntoTheSlot) {
    data.Init();
    data.AddRecords({rec("A", "1", "2024-05-01 13:00:00"), rec("A", "2", "2024-05-01 13:00:00"),
                     rec("A", "3", "2024-05-01 13:00:00")});
    // Removing id 1 moves id 3, the last record, into slot 0.
    data.Remove(*data.FindById(1));
    ASSERT_EQ(data.GetAll().size(), 2u);
    EXPECT_EQ(data.GetAll()[0].id, 3u);
    EXPECT_EQ(data.GetAll()[1].id, 2u);
    EXPECT_EQ(data.FindById(1), nullptr);

    TUsersAdmin users;
    users.AddUser("x", 1);
    users.AddUser("y", 2);
    // Spaces around a name are ignored, so " x " is refused as "x" again.
    EXPECT_FALSE(users.AddUser(" x ", 3));
    EXPECT_TRUE(users.RemoveUser("全部 "));
    // Removing "全部" (its trailing space ignored) leaves y first, not x.
    EXPECT_EQ(users.List()[0].name, "y");
}

// A duplicate is told by the texts the records hold now: after an edit, a
// removal, and an edit that makes two records alike.
TEST_F(store_fixture, DuplicatesFollowEditsAndRemovals) {
    data.Init();
    data.AddRecords({rec("A", "1", "2024-05-01 13:00:00"), rec("A", "2", "2024-05-01 13:00:00")});
    // An edit replaces the record's texts in the duplicate set, so the old texts no longer count.
    data.UpdateById(rec("A", "1b", "2024-05-01 13:00:00"), 1);
    EXPECT_FALSE(data.IsDuplicate(rec("A", "1", "2024-05-01 13:00:00")));
    EXPECT_TRUE(data.IsDuplicate(rec("A", "1b", "2024-05-01 13:00:00")));
    // Now two records share these texts; the multiset keeps both, so removing one leaves a
    // duplicate.
    data.UpdateById(rec("A", "2", "2024-05-01 13:00:00"), 1);  // now alike
    data.Remove(rec("A", "2", "2024-05-01 13:00:00"));
    EXPECT_TRUE(data.IsDuplicate(rec("A", "2", "2024-05-01 13:00:00"))) << "the other one is left";
    data.Remove(rec("A", "2", "2024-05-01 13:00:00"));
    EXPECT_FALSE(data.IsDuplicate(rec("A", "2", "2024-05-01 13:00:00")));
    // An account that differs only by a control byte is not a duplicate.
    EXPECT_FALSE(data.IsDuplicate(rec("A\x01", "2", "2024-05-01 13:00:00")));
    // Init empties the store and its duplicate set.
    data.Init();
    EXPECT_FALSE(data.IsDuplicate(rec("A", "1b", "2024-05-01 13:00:00")));
}

// Noon, record at 12:00:30: inside the advance window at once. The first check marks it reminded;
// a second gives nothing.
TEST_F(store_fixture, DueOnceInTheAdvanceWindowAndOnceMoreAtItsSecond) {
    data.Init();
    const std::uint32_t id = data.AddRecord(rec("A", "e", "2024-05-01 12:00:30"));
    EXPECT_EQ(data.GetDueIds(), (TDataIndexList{id}));
    EXPECT_TRUE(data.FindById(id)->reminded);
    EXPECT_TRUE(data.GetDueIds().empty());

    config.RingAtTime = true;
    // At 12:00:29.000 the at-time ring is not due; one millisecond later it is.
    clock.Set(local_ms("2024-05-01 12:00:29"));  // a whole second before: not yet
    EXPECT_TRUE(data.GetDueIds().empty());
    clock.Advance(1);
    EXPECT_EQ(data.GetDueIds(), (TDataIndexList{id}));
    // The at-time ring is given once; later checks give nothing.
    clock.Advance(1500);
    EXPECT_TRUE(data.GetDueIds().empty());

    // Editing clears both marks: it reminds again.
    data.UpdateById(rec("A", "e2", "2024-05-01 12:00:31"), id);
    EXPECT_FALSE(data.FindById(id)->reminded);
    EXPECT_EQ(data.GetDueIds(), (TDataIndexList{id}));
}

// With the default settings a record expires more than 15 minutes after its time, and is due up to
// 60 seconds ahead. From noon, 11:44 is 16 minutes past (expired, not due), while 12:01:01 is
// still ahead of the window.
TEST_F(store_fixture, ExpiryFollowsOutTime) {
    struct row {
        const char* time;
        bool reminded;
        bool expired;
        bool due;
    };
    const row rows[] = {
        {"2024-05-01 11:46:00", false, false, true},   // 14 minutes past
        {"2024-05-01 11:44:00", false, true, false},   // 16 minutes past
        {"2024-05-01 11:45:00", false, false, true},   // exactly 15: not later
        {"2024-05-01 12:01:00", false, false, true},   // at the window's edge
        {"2024-05-01 12:01:01", false, false, false},  // not yet
        {"2024-05-01 12:00:10", true, false, false},   // reminded in an earlier run
    };
    for (const row& r : rows) {
        // Init empties the store, so each row's record is checked alone.
        data.Init();
        TRemindInfo x = rec("A", "e", r.time);
        x.reminded = r.reminded;
        const std::uint32_t id = data.AddRecord(x);
        EXPECT_EQ(data.IsExpired(*data.FindById(id)), r.expired) << r.time;
        EXPECT_EQ(data.GetExpiredIds().size(), r.expired ? 1u : 0u) << r.time;
        EXPECT_EQ(data.GetDueIds().size(), r.due ? 1u : 0u) << r.time;
    }
}

// The 11:59 record is past. Two share 13:00, and the first added (id 3) wins over id 4.
TEST_F(store_fixture, NextUpcomingIsTheEarliestFutureOneFirstInOrder) {
    data.Init();
    EXPECT_EQ(data.NextUpcoming(), nullptr);
    data.AddRecords({rec("A", "past", "2024-05-01 11:59:00"), rec("A", "late", "2024-05-01 15:00:00"),
                     rec("A", "soon", "2024-05-01 13:00:00"), rec("B", "soon", "2024-05-01 13:00:00")});
    ASSERT_NE(data.NextUpcoming(), nullptr);
    EXPECT_EQ(data.NextUpcoming()->id, 3u);
}

// The one-second check, and the floating window's look for the next
// reminder, on a store of many: no record's time text is converted again
// while the time zone stays (the store keeps each time as a number).
TEST_F(store_fixture, AnIdleCheckConvertsNoTimeTextWhateverTheStore) {
    data.Init();
    constexpr int kRecords = 2000;
    for (int i = 0; i < kRecords; ++i)
        data.AddRecord(rec("A(" + std::to_string(i % 40) + ")", "e" + std::to_string(i),
                           UnixToTimeText(clock.NowMs() / 1000 + 3600 + i)));
    // Counted after the adds, so the conversions that adding makes are left out.
    const long before = testing::mktime_calls;
    for (int tick = 0; tick < 10; ++tick) {
        EXPECT_TRUE(data.GetExpiredIds().empty());
        EXPECT_TRUE(data.GetDueIds().empty());
        ASSERT_NE(data.NextUpcoming(), nullptr);
        clock.Advance(1000);
    }
    // Ten checks converting every text would take at least 20000 calls; fewer than 2000 shows no
    // pass over the texts.
    EXPECT_LT(testing::mktime_calls - before, kRecords) << "ten checks converted time texts again";
}

// The times kept as numbers follow what changes them: the settings read at
// each check (a wider advance window), a removal that moves the last record
// into a slot, an edit, and a time zone changed while the clock runs (a time
// text then names another moment).
TEST_F(store_fixture, DueTimesFollowTheSettingsRemovalsEditsAndTheZone) {
    data.Init();
    const std::uint32_t a = data.AddRecord(rec("A", "a", "2024-05-01 12:05:00"));
    const std::uint32_t b = data.AddRecord(rec("A", "b", "2024-05-01 12:10:00"));
    const std::uint32_t c = data.AddRecord(rec("A", "c", "2024-05-01 12:30:00"));
    EXPECT_TRUE(data.GetDueIds().empty());
    // The setting is read at each check: a 600-second window takes in 12:05 and 12:10 but not
    // 12:30.
    config.AdvanceTime = 600;
    EXPECT_EQ(data.GetDueIds(), (TDataIndexList{a, b}));
    EXPECT_EQ(data.NextUpcoming()->id, a);

    // The kept times move with their records; had c's number stayed behind, a's old time would
    // still decide which record is next.
    data.Remove(*data.FindById(a));  // c takes a's slot
    EXPECT_EQ(data.NextUpcoming()->id, b);
    // Moved to 12:01, c is due and becomes the next upcoming one.
    data.UpdateById(rec("A", "c", "2024-05-01 12:01:00"), c);
    EXPECT_EQ(data.GetDueIds(), (TDataIndexList{c}));
    EXPECT_EQ(data.NextUpcoming()->id, c);

    // Eight hours ago in Shanghai: expired there; in UTC, 30 seconds from now.
    config.AdvanceTime = 60;
    // Under Shanghai, 04:00:30 is eight hours before noon and expired. Under UTC the clock reads
    // 04:00:00, so d is 30 seconds ahead, inside the 60-second window.
    const std::uint32_t d = data.AddRecord(rec("A", "d", "2024-05-01 04:00:30"));
    EXPECT_EQ(data.GetExpiredIds(), (TDataIndexList{d}));
    EXPECT_TRUE(data.GetDueIds().empty());
    // After the zone change the store remakes its numbers from the texts at the next check.
    zone_scope utc("UTC");
    EXPECT_TRUE(data.GetExpiredIds().empty());
    EXPECT_EQ(data.GetDueIds(), (TDataIndexList{d}));
    EXPECT_EQ(data.NextUpcoming()->id, d);
}

// Accounts are found by their text, full pinyin or pinyin initials, case-sensitive; "(" matches
// every account but not "全部", which "qb" finds.
TEST_F(store_fixture, SearchFindsAccountsByTextPinyinAndInitials) {
    TUsersAdmin users;
    users.AddUser("张三(12345)", 1);
    users.AddUser("李四(678)", 2);
    users.AddUser("Lucy(999)", 3);
    struct row {
        const char* query;
        std::vector<std::string> found;
    };
    const row rows[] = {
        {"zs", {"张三(12345)"}},
        {"zhangsan", {"张三(12345)"}},
        {"123", {"张三(12345)"}},
        {"ls", {"李四(678)"}},
        {"l", {"李四(678)"}},  // case-sensitive: "Lucy" has no lower-case l
        {"ZS", {}},
        {"(", {"张三(12345)", "李四(678)", "Lucy(999)"}},
        {"qb", {"全部"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> names;
        for (const TUserInfo& u : users.Search(r.query))
            names.push_back(u.name);
        EXPECT_EQ(names, r.found) << r.query;
    }
}

TEST_F(store_fixture, AFailedSaveIsReportedAndLeavesTheStore) {
    // The folder does not exist, so no file can be written there.
    TDataAdmin lost(config, clock, dir.file("missing/Clock.db"));
    lost.Init();
    lost.AddRecord(rec("A", "e", "2024-05-01 13:00:00"));
    std::string error;
    EXPECT_FALSE(lost.Save(&error));
    // The error names the path that could not be written; the record stays in memory.
    EXPECT_NE(error.find("missing/Clock.db"), std::string::npos);
    EXPECT_EQ(lost.GetAll().size(), 1u);
}

TEST(TextFiles, LinesEndInCrLf) {
    temp_folder dir;
    write_bytes(dir.file("a.txt"), "one\ntwo\r\nthree");
    // LF and CR LF line ends both come back as CR LF, and a last line without one gets it; a
    // missing file reads as empty.
    EXPECT_EQ(ReadTextFile(dir.file("a.txt")), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(ReadTextFile(dir.file("none.txt")), "");
    ASSERT_TRUE(WriteTextFile("x\ny", dir.file("b.txt")));
    EXPECT_EQ(read_bytes(dir.file("b.txt")), "x\r\ny\r\n");
}

}  // namespace
}  // namespace wclk
