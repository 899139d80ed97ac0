// The clock on a disk that is full: what the file lacks is held beside it
// at the cost of a look at the folder, and saved once the folder has room.
#include "clock/clock_core.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "clock/test_util.h"
#include "text/odd_files_test_util.h"
#include "text/small_disk_test_util.h"
#include "text/text_utls.h"

namespace wclk {
namespace {

using testing::local_ms;
using testing::read_bytes;
using testing::temp_folder;
using testing::write_bytes;
using testing::zone_scope;

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The files beside the store that hold what the clock could not write.
std::vector<std::string> held_beside(const std::string& folder) {
    std::vector<std::string> kept;
    for (const auto& e : boost::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(".Clock.db.kept.", 0) == 0)
            kept.push_back(e.path().string());
    return kept;
}

// A reminder sent on a disk with too little room for the clock's store of
// about a megabyte, or with room while another program holds the store's
// turn (the control: the hold is written there). Over 20 s of checks the
// clock writes at most a few kilobytes, and the checks between the save's
// own tries cost next to nothing; once the folder has room and the turn is
// free, the reminder is in the file within seconds.
TEST(FullDisk, AHeldReminderCostsALookAtTheFolderAndIsSavedOnceThereIsRoom) {
    struct row {
        const char* what;
        bool full;
        bool busy;
    };
    const row rows[] = {
        {"a full disk", true, false},
        {"a full disk and the turn busy", true, true},
        {"room and the turn busy", false, true},
    };
    zone_scope zone{"Asia/Shanghai"};
    TRmdDataList many;
    for (int i = 0; i < 6000; ++i)
        many.push_back(testing::reminder("Tom(12345)", "收白萝卜和胡萝卜，浇水，除草，杀虫 " + std::to_string(i),
                                         "2024-06-01 12:00:00"));
    const std::string store = RemindersToText(many);
    ASSERT_GT(store.size(), 1000000u);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_folder dir;
        TConfigSvc config{dir.file("ClockCfg.ini"), dir.file("default.wav")};
        TFixedClock clock{local_ms("2024-05-01 12:00:00")};
        const std::string db = dir.file("Clock.db");
        write_bytes(db, store);
        TClockCore core(config, clock, db);
        core.LoadData();
        ASSERT_EQ(core.data.GetAll().size(), many.size());
        // What one save try costs at the least: the store's text made once.
        double text_cost = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double at = cpu_seconds();
            const std::string made = RemindersToText(core.data.GetAll());
            text_cost = std::min(text_cost, cpu_seconds() - at);
            ASSERT_FALSE(made.empty());
        }

        small_disk::scope disk(dir.path(), r.full ? store.size() / 2 : std::uint64_t(1) << 30);
        std::optional<odd_files::lock_holder> holder;
        if (r.busy) {
            holder.emplace(turn_lock_of(db));
            ASSERT_TRUE(holder->holding());
        }
        const std::string sent = "[{\"game\":\"QQ农场\",\"act\":\"" + Base64Encode("Ann(2)") + "\",\"event\":\"" +
                                 Base64Encode("收玉米") + "\",\"time\":1714546800,\"tag\":\"1\"}]";
        const TReceived got = core.ReceiveReminders(std::vector<std::uint8_t>(sent.begin(), sent.end()));
        ASSERT_FALSE(got.kept);
        ASSERT_EQ(got.balloons.size(), 1u);
        EXPECT_EQ(got.balloons[0].title, "提醒未保存!");
        EXPECT_EQ(held_beside(dir.path()).size(), r.full ? 0u : 1u) << "the hold";
        disk.take_tried();  // the first try meets the full disk: it writes what fits

        std::vector<double> spent;  // each check's CPU
        for (int t = 1; t <= 20; ++t) {
            clock.Advance(1000);
            const double at = cpu_seconds();
            EXPECT_NE(core.DataTimerTimer().save_error, "") << t << " s";
            spent.push_back(cpu_seconds() - at);
        }
        EXPECT_LE(disk.take_tried(), 8192u) << "written in 20 s";
        // The save tries again after 1, 2, then 4 s: six tries in 20 s, each
        // as costly as the store's text. The other checks cost next to nothing.
        std::sort(spent.begin(), spent.end(), std::greater<double>());
        double besides_tries = 0;
        for (std::size_t i = 6; i < spent.size(); ++i)
            besides_tries += spent[i];
        EXPECT_LE(besides_tries, text_cost) << "the CPU of the checks besides the save's own tries, against "
                                            << text_cost << " s to make the store's text once";
        if (!r.full) {
            const std::vector<std::string> kept = held_beside(dir.path());
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_NE(read_bytes(kept[0]).find(Base64Encode("收玉米")), std::string::npos);
        }
        EXPECT_EQ(read_bytes(db).find(Base64Encode("收玉米")), std::string::npos);

        disk.set_room(std::uint64_t(1) << 30);
        holder.reset();
        int saved_at = -1;
        for (int t = 1; t <= 5 && saved_at < 0; ++t) {
            clock.Advance(1000);
            core.DataTimerTimer();
            if (read_bytes(db).find(Base64Encode("收玉米")) != std::string::npos)
                saved_at = t;
        }
        EXPECT_GT(saved_at, 0) << "not in the file 5 s after room came back";
        EXPECT_EQ(held_beside(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(core.data.ReadText(read_bytes(db)).size(), many.size() + 1);
    }
}

}  // namespace
}  // namespace wclk
