// The clock as the desktop runs it: what it has answered outlives a kill, it
// answers that a reminder is kept only when it is in its file, the signals a
// session ends programs with take its own quit road, and the main programs it
// starts are collected as soon as they end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "clock/clock_app.h"
#include "clock/clock_forms.h"
#include "clock/dialog_table.h"
#include "clock/test_util.h"
#include "text/odd_files_test_util.h"
#include "platform/child_test_util.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/shared_handle.h"

namespace wclk {
namespace {

namespace fs = boost::filesystem;
namespace gui = platform::gui;
using platform::testing::zombie_children;
using testing::env;
using testing::read_bytes;
using testing::temp_folder;

// Sanitized builds run several times slower (their test limits grow by 8 too).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlower = 8;
#else
constexpr int kSlower = 1;
#endif

// Polls without a loop (the clock runs in another process); false at the deadline.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The events a clock lists when it starts on the store, sorted.
std::vector<std::string> events_in(const std::string& db) {
    TConfigSvc config(db + ".ini", "");
    TSystemClock now;
    TClockCore core(config, now, db);
    core.LoadData();
    std::vector<std::string> events;
    for (const TListItem& item : core.viewer.Items())
        events.push_back(item.event);
    std::sort(events.begin(), events.end());
    return events;
}

// The events in the store's file as it stands, without a load (which would
// read in what is kept beside it).
std::vector<std::string> events_in_place(const std::string& db) {
    std::vector<std::string> events;
    for (const TRemindInfo& r : RemindersFromText(ReadTextFile(db)))
        events.push_back(r.event);
    std::sort(events.begin(), events.end());
    return events;
}

bool has(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Another program that holds the store's turn: all the time until cycle(),
// then 1950 ms of every two seconds, letting it go for 50 ms, until it ends
// (after a minute at the most). A wait for the turn beside it takes nearly
// the turn's whole bound (2 s).
class busy_writer {
public:
    explicit busy_writer(const std::string& lock_file) {
        int held[2];
        if (::pipe(_go) != 0 || ::pipe(held) != 0)
            return;
        _child = ::fork();
        if (_child == 0) {
            ::close(_go[1]);
            const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
            (void)!::write(held[1], &c, 1);
            struct pollfd p {_go[0], POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1 || ::read(_go[0], &c, 1) != 1)
                ::_exit(0);  // ended before it cycled
            for (int round = 0; round < 30; ++round) {
                if (::poll(&p, 1, 1950) != 0)
                    ::_exit(0);
                ::flock(fd, LOCK_UN);
                if (::poll(&p, 1, 50) != 0)
                    ::_exit(0);
                ::flock(fd, LOCK_EX);
            }
            ::_exit(0);
        }
        char c = 0;
        _holding = _child > 0 && ::read(held[0], &c, 1) == 1 && c == '1';
        ::close(held[0]);
        ::close(held[1]);
        ::close(_go[0]);
    }
    ~busy_writer() {
        ::close(_go[1]);  // the writer ends
        if (_child > 0)
            ::waitpid(_child, nullptr, 0);
    }
    busy_writer(const busy_writer&) = delete;
    busy_writer& operator=(const busy_writer&) = delete;
    bool holding() const { return _holding; }
    void cycle() { (void)!::write(_go[1], "c", 1); }

private:
    int _go[2] = {-1, -1};
    pid_t _child = -1;
    bool _holding = false;
};

std::string reminder_json(const std::string& event) {
    const std::int64_t in_an_hour = TSystemClock().NowMs() / 1000 + 3600;
    return "[{\"game\":\"QQ农场\",\"act\":\"" + Base64Encode("Tom(12345)") + "\",\"event\":\"" + Base64Encode(event) +
           "\",\"time\":" + std::to_string(in_an_hour) + ",\"tag\":\"1\"}]";
}

// wen_clock copied into a folder of its own, where it keeps its files.
struct installed_clock : ::testing::Test {
    platform::message_loop loop;
    temp_folder dir;
    platform::process clock;

    void SetUp() override {
        ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
        const std::string bin = env("WENDRA_BINARY_DIR") + "/Bin/";
        for (const char* f : {"wen_clock", "libmer_base.so", "libunilog.so", "libcontext.so", "libjson.so"})
            if (fs::exists(bin + f))
                fs::copy_file(bin + f, dir.file(f));
    }
    void TearDown() override { EXPECT_TRUE(testing::end_clock(clock)) << "the clock did not end"; }
    // Starts the clock and waits until it takes reminders (once it has read its store).
    platform::window_handle start(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        platform::start_options o;
        o.stdout_path = dir.file("clock.out");
        clock = platform::process::start(dir.file("wen_clock"), {}, o);
        EXPECT_TRUE(clock) << "wen_clock did not start";
        platform::window_handle window = 0;
        EXPECT_TRUE(wait_until([&] { return (window = platform::shared_handle::find_live(kClockHandleName)) != 0; },
                               bound))
            << "the clock never published its window";
        return window;
    }
    // Starts a clock of another desktop session (`session`: its runtime
    // folder) on the same files; true once it said that another clock uses them.
    bool start_second(platform::process& second, const temp_folder& session) {
        const testing::env_scope runtime("XDG_RUNTIME_DIR", session.path().c_str());
        platform::start_options o;
        o.stdout_path = dir.file("second.out");
        second = platform::process::start(dir.file("wen_clock"), {}, o);
        EXPECT_TRUE(second) << "the second wen_clock did not start";
        const bool said = wait_until(
            [&] { return read_bytes(dir.file("second.out")).find("in use by another clock") != std::string::npos; });
        EXPECT_TRUE(said) << "the second clock did not say so: " << read_bytes(dir.file("second.out"));
        return said;
    }
    // The events the clock lists when it starts on its folder's files.
    std::vector<std::string> listed() const { return events_in(dir.file("Clock.db")); }
    // Those its Clock.db holds now.
    std::vector<std::string> in_place() const { return events_in_place(dir.file("Clock.db")); }
    std::optional<std::int64_t> send(platform::window_handle window, const std::string& event) const {
        const std::string json = reminder_json(event);
        return platform::send_copydata(window, 0, 0, json.data(), json.size());
    }
};

TEST_F(installed_clock, AnAnsweredReminderOutlivesAKillRightAfterTheAnswer) {
    // Each round: the clock starts on the file of the rounds before, answers a reminder and dies at once.
    const std::vector<std::string> events = {"收白萝卜", "收胡萝卜", "收玉米"};
    for (const std::string& event : events) {
        const platform::window_handle window = start();
        ASSERT_NE(window, 0u);
        const std::string json = reminder_json(event);
        ASSERT_TRUE(platform::send_copydata(window, 0, 0, json.data(), json.size())) << "no answer for " << event;
        ASSERT_EQ(::kill(clock.id(), SIGKILL), 0);
        ASSERT_TRUE(clock.wait_for(std::chrono::seconds(10))) << "the clock outlived SIGKILL";
    }
    EXPECT_EQ(listed(), (std::vector<std::string>{"收玉米", "收白萝卜", "收胡萝卜"}));
}

// The answer is the game window's receipt: kept only when the reminder is in
// Clock.db. With the clock's folder gone (a file in its place) nothing can be
// saved: answered held, the reminder waits in memory and is saved with the
// next one once the folder is back; one over its bound is refused.
TEST_F(installed_clock, AReminderIsAnsweredOneOnlyWhenItIsInTheFile) {
    const platform::window_handle window = start();
    ASSERT_NE(window, 0u);
    const auto send = [&](const std::string& event) {
        const std::string json = reminder_json(event);
        return platform::send_copydata(window, 0, 0, json.data(), json.size());
    };
    EXPECT_EQ(send("收白萝卜"), platform::CLOCK_RECEIPT_KEPT);
    const std::string folder = dir.path().substr(0, dir.path().size() - 1);
    fs::rename(folder, folder + ".away");
    testing::write_bytes(folder, "");
    EXPECT_EQ(send("收胡萝卜"), platform::CLOCK_RECEIPT_HELD) << "not answered held while nothing could be saved";
    fs::remove(folder);
    fs::rename(folder + ".away", folder);
    EXPECT_EQ(send(std::string(kMaxEventBytes + 1, 'e')), platform::CLOCK_RECEIPT_REFUSED)
        << "a message over its bound was kept";
    EXPECT_EQ(send("收玉米"), platform::CLOCK_RECEIPT_KEPT);
    ASSERT_TRUE(testing::end_clock(clock));
    EXPECT_EQ(listed(), (std::vector<std::string>{"收玉米", "收白萝卜", "收胡萝卜"}));
}

// A box of the clock's start (here: its settings folder takes no file) runs a
// loop that handles the clock's messages. A reminder sent while it shows is
// answered 0 or taken into the whole list: the stored records are never
// written over before they are read.
TEST_F(installed_clock, AReminderSentWhileAStartBoxShowsLeavesEveryStoredOne) {
    // Beside a main program the clock keeps its files in the user's folders.
    testing::write_bytes(dir.file("wendra"), "");
    const testing::env_scope data_home("XDG_DATA_HOME", dir.file("data").c_str()), no_space("WENDRA_SPACE", nullptr);
    const std::string root = dir.file("data/wendra/"), db = root + "_userdata/Clock.db";
    fs::create_directories(root + "_userconf");
    fs::create_directories(root + "_userdata");
    TRmdDataList stored;
    std::vector<std::string> expected;
    const std::int64_t later = TSystemClock().NowMs() / 1000 + 3600;
    for (int i = 0; i < 300; ++i) {
        expected.push_back("收白萝卜 " + std::to_string(i));
        stored.push_back(testing::reminder("Tom(12345)", expected.back(), UnixToTimeText(later)));
    }
    ASSERT_TRUE(WriteTextFile(RemindersToText(stored), db));
    testing::read_only_folder settings(root + "_userconf");
    if (!settings.made())
        GTEST_SKIP() << "no way to make a folder read-only here";

    const platform::window_handle window = start();
    ASSERT_NE(window, 0u);
    const std::optional<std::int64_t> answer = send(window, "收玉米");
    ASSERT_TRUE(answer) << "no answer while the box shows";
    ASSERT_TRUE(testing::end_clock(clock));  // the signal ends the box and the clock
    if (*answer == 1)
        expected.push_back("收玉米");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events_in(db), expected) << "answered " << *answer;
}

// The clock starts at login, so a box of its start (here: another program
// holds its hot key) may wait for hours: its one-second check runs meanwhile.
TEST_F(installed_clock, AReminderFallsDueWhileAStartBoxWaits) {
    gui_test::helper_process other({"--grab"});
    ASSERT_TRUE(other.saw("grabbed")) << "the other program holds Alt+Q";
    const std::string db = dir.file("Clock.db");
    const std::int64_t due = TSystemClock().NowMs() / 1000 + 30;
    ASSERT_TRUE(WriteTextFile(RemindersToText({testing::reminder("Tom(12345)", "收白萝卜", UnixToTimeText(due))}), db));
    ASSERT_NE(start(), 0u);
    const auto reminded = [&] {
        const TRmdDataList in_file = RemindersFromText(ReadTextFile(db));
        return in_file.size() == 1 && in_file[0].reminded;
    };
    EXPECT_TRUE(wait_until(reminded, std::chrono::seconds(15))) << "the reminder due in 30 s was not marked reminded";
}

// A store that an older clock or another program wrote may hold a note of
// many megabytes (the clock itself takes at most kMaxEventBytes). Its windows
// show the note as far as each place can show it: the clock answers a message
// as soon as it has read its store, and an end signal ends it at once.
TEST_F(installed_clock, ANoteOfThirtyMegabytesLeavesTheClockQuickToAnswerAndToEnd) {
    std::string note;
    note.reserve(30u << 20);
    while (note.size() < (30u << 20))
        note += "收白萝卜 [ 玉米 X 3 ] 第12块地 ";
    const std::int64_t later = TSystemClock().NowMs() / 1000 + 3600;
    ASSERT_TRUE(WriteTextFile(RemindersToText({testing::reminder("Tom(12345)", note, UnixToTimeText(later))}),
                              dir.file("Clock.db")));
    note.clear();
    note.shrink_to_fit();
    // Its read takes seconds on a loaded machine.
    const platform::window_handle window = start(std::chrono::seconds(90));
    ASSERT_NE(window, 0u);
    // A reminder over its bound: answered 0 at once, with nothing to save.
    const std::string json = reminder_json(std::string(kMaxEventBytes + 1, 'e'));
    EXPECT_EQ(platform::send_copydata(window, 0, 0, json.data(), json.size(), std::chrono::seconds(2 * kSlower)), 0)
        << "no answer within 2 s of the store's read";
    // Idle a while: the floating clock counts down once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(::kill(clock.id(), SIGTERM), 0);
    EXPECT_EQ(clock.wait_for(std::chrono::seconds(1 * kSlower)), 0) << "the clock did not end within 1 s of SIGTERM";
}

// Two boxes of the start (settings that cannot be written, a reminders file
// that could not be read): one end signal ends the clock, whichever shows.
TEST_F(installed_clock, OneEndSignalEndsTheStartWhateverBoxShows) {
    testing::write_bytes(dir.file("wendra"), "");  // beside a main program: the files in the user's folders
    const testing::env_scope data_home("XDG_DATA_HOME", dir.file("data").c_str()), no_space("WENDRA_SPACE", nullptr);
    const std::string root = dir.file("data/wendra/");
    fs::create_directories(root + "_userconf");
    fs::create_directories(root + "_userdata");
    testing::write_bytes(root + "_userdata/Clock.db", "[{\"game\":");
    testing::read_only_folder settings(root + "_userconf");
    if (!settings.made())
        GTEST_SKIP() << "no way to make a folder read-only here";
    ASSERT_NE(start(), 0u);
    ASSERT_EQ(::kill(clock.id(), SIGTERM), 0);
    EXPECT_TRUE(clock.wait_for(std::chrono::seconds(10))) << "the clock outlived the end signal";
    EXPECT_EQ(read_bytes(root + "_userdata/Clock.db.bad"), "[{\"game\":");
}

// With the clock's folder read-only a reminder is answered held and waits in
// memory; once the folder takes files again it reaches Clock.db with no new
// reminder sent, also when the clock is ended meanwhile.
TEST_F(installed_clock, AReminderTheFolderCouldNotTakeReachesTheFileOnceItCan) {
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended by SIGTERM" : "running on");
        const platform::window_handle window = start();
        ASSERT_NE(window, 0u);
        const std::string event = ended ? "收玉米" : "收白萝卜";
        {
            testing::read_only_folder folder(dir.path());
            if (!folder.made())
                GTEST_SKIP() << "no way to make a folder read-only here";
            EXPECT_EQ(send(window, event), platform::CLOCK_RECEIPT_HELD) << "not answered held while nothing could be saved";
        }
        const auto in_file = [&] {
            const std::vector<std::string> events = listed();
            return std::find(events.begin(), events.end(), event) != events.end();
        };
        if (ended) {
            ASSERT_EQ(::kill(clock.id(), SIGTERM), 0);
            EXPECT_EQ(clock.wait_for(std::chrono::seconds(5)), 0) << "the clock did not end";
            EXPECT_TRUE(in_file());
        } else {
            EXPECT_TRUE(wait_until(in_file, std::chrono::seconds(10)));
        }
        ASSERT_TRUE(testing::end_clock(clock));
    }
}

// Another program holds the store's turn and does not go on (stopped, or
// hung on a network disk): the clock still answers at once, a reminder held
// after the turn's bounded wait and the next ones without waiting, a message
// of no kind too, and the reminders reach the file once the turn is free.
// The check's retries of the save try the turn once: between them the window
// answers within a second all along.
TEST_F(installed_clock, AWriterHoldingTheStoresTurnDoesNotStopTheClock) {
    const platform::window_handle window = start();
    ASSERT_NE(window, 0u);
    odd_files::lock_holder holder(turn_lock_of(dir.file("Clock.db")));
    ASSERT_TRUE(holder.holding());
    using clock_type = std::chrono::steady_clock;
    const auto within = [&](std::chrono::milliseconds bound, const std::function<void()>& what) {
        const auto at = clock_type::now();
        what();
        return clock_type::now() - at < bound;
    };
    // Each save tries for the turn up to its bound (2 s), and no longer.
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { EXPECT_EQ(send(window, "收白萝卜"), platform::CLOCK_RECEIPT_HELD); }))
        << "the first reminder waited past the turn's bound";
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { EXPECT_EQ(send(window, "收胡萝卜"), platform::CLOCK_RECEIPT_HELD); }))
        << "the next reminder waited past the turn's bound";
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] {
        EXPECT_TRUE(platform::send_message(window, platform::WM_USER + 100, 0, 0, std::chrono::seconds(5)));
    })) << "the clock did not answer a message while the turn was held";
    // Retries at 1, 2 and then every 4 s: eight seconds of messages one after the other span several.
    const auto until = clock_type::now() + std::chrono::seconds(8);
    int slow = 0;
    while (clock_type::now() < until)
        if (!within(std::chrono::seconds(1), [&] {
                platform::send_message(window, platform::WM_USER + 100, 0, 0, std::chrono::seconds(5));
            }))
            ++slow;
    EXPECT_EQ(slow, 0) << "messages the window answered past a second while the check retried";

    holder.release();
    EXPECT_TRUE(wait_until([&] { return in_place() == std::vector<std::string>{"收白萝卜", "收胡萝卜"}; },
                           std::chrono::seconds(15)))
        << "the reminders did not reach the file once the turn was free";
}

// Another program holds the store's turn 1950 ms of every two seconds. A
// reminder answered held (the turn was held all along while the clock waited
// for it) is in Clock.db within a few seconds, and the window answers within
// a second all the while (a wait for the turn would take nearly 2 s; a loaded
// machine has taken half a second): short tries from the window's loop catch
// the turn in one of its free moments.
TEST_F(installed_clock, AHeldReminderReachesTheFileWithinSecondsBesideAWriterThatLetsTheTurnGoNowAndThen) {
    const platform::window_handle window = start();
    ASSERT_NE(window, 0u);
    busy_writer writer(turn_lock_of(dir.file("Clock.db")));
    ASSERT_TRUE(writer.holding());
    ASSERT_EQ(send(window, "收白萝卜"), platform::CLOCK_RECEIPT_HELD);
    writer.cycle();
    using clock_type = std::chrono::steady_clock;
    const auto until = clock_type::now() + std::chrono::seconds(5 * kSlower);
    auto slowest = clock_type::duration::zero();
    bool saved = false;
    while (!(saved = has(in_place(), "收白萝卜")) && clock_type::now() < until) {
        const auto at = clock_type::now();
        EXPECT_TRUE(platform::send_message(window, platform::WM_USER + 100, 0, 0, std::chrono::seconds(5)));
        slowest = std::max(slowest, clock_type::now() - at);
    }
    EXPECT_TRUE(saved) << "the held reminder is not in the file 5 s after the writer began to let the turn go";
    EXPECT_LT(slowest, std::chrono::milliseconds(1000 * kSlower))
        << "the window answered a message after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
}

// A reminder answered held while another program holds the store's turn is
// kept beside Clock.db before the answer: the clock's end with the turn still
// busy (a session's end, a kill) loses it not, and the next start writes it
// into the file. Where the folder takes no file, nothing can be kept: the
// clock's last words name the reminder lost.
TEST_F(installed_clock, AHeldReminderOutlivesTheClocksEndAndTheNextStartWritesIt) {
    struct row {
        const char* what;
        int signal;
        bool read_only;      // else the turn is busy
        const char* said;    // on the clock's output as it ends
    };
    const row rows[] = {
        {"SIGTERM, the turn busy", SIGTERM, false, "is kept beside it and read in at the next start"},
        {"SIGKILL, the turn busy", SIGKILL, false, nullptr},
        {"SIGTERM, the folder read-only", SIGTERM, true, "of them, which are lost: "},
    };
    testing::write_bytes(dir.file("clock.out"), "");  // the output's file, made while it can be
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string event = std::string("收萝卜 ") + r.what;
        const platform::window_handle window = start();
        ASSERT_NE(window, 0u);
        const std::vector<std::string> before = in_place();
        {
            std::optional<odd_files::lock_holder> holder;
            std::optional<testing::read_only_folder> folder;
            if (r.read_only && !folder.emplace(dir.path()).made()) {
                GTEST_SKIP() << "no way to make a folder read-only here";
            }
            if (!r.read_only) {
                ASSERT_TRUE(holder.emplace(turn_lock_of(dir.file("Clock.db"))).holding());
            }
            ASSERT_EQ(send(window, event), platform::CLOCK_RECEIPT_HELD);
            ASSERT_EQ(::kill(clock.id(), r.signal), 0);
            EXPECT_TRUE(clock.wait_for(std::chrono::seconds(10)).has_value()) << "the clock outlived the signal";
            EXPECT_EQ(in_place(), before) << "written though the turn was busy";
        }
        const std::string out = read_bytes(dir.file("clock.out"));
        if (r.said) {
            EXPECT_NE(out.find(r.said), std::string::npos) << out;
            if (r.read_only) {
                EXPECT_NE(out.find(event), std::string::npos) << "the reminder lost is not named: " << out;
            }
        }
        ASSERT_NE(start(), 0u);
        EXPECT_EQ(has(in_place(), event), !r.read_only) << ::testing::PrintToString(in_place());
        ASSERT_TRUE(testing::end_clock(clock));
    }
}

// Two desktop sessions of one user, each with its own runtime folder (where
// the one-instance lock and the shared handle live), start a clock on the one
// Clock.db: the second says so and does not run, and no reminder answered 1
// in either session is lost.
TEST_F(installed_clock, ASecondSessionsClockOnTheSameRemindersFileDoesNotRun) {
    const platform::window_handle window = start();
    ASSERT_NE(window, 0u);
    std::vector<std::string> kept;
    ASSERT_EQ(send(window, "t801"), 1);
    kept.push_back("t801");

    temp_folder session2;  // the other session's runtime folder
    platform::process second, sender;
    const testing::clock_ender end_second{second};
    start_second(second, session2);
    {
        // A game window of the second session hands its reminder to whichever clock runs there.
        const testing::env_scope runtime("XDG_RUNTIME_DIR", session2.path().c_str());
        platform::start_options o;
        o.stdout_path = dir.file("sender.out");
        sender = platform::process::start(env("WENDRA_BINARY_DIR") + "/tests/clock_test_peer",
                                          {"send", reminder_json("t802")}, o);
    }
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender.wait_for(std::chrono::seconds(20)).has_value());
    if (read_bytes(dir.file("sender.out")) == "answer 1\n")
        kept.push_back("t802");
    ASSERT_EQ(send(window, "t803"), 1);
    kept.push_back("t803");

    EXPECT_FALSE(second.wait_for(std::chrono::milliseconds(0))) << "the second clock ended before it was told";
    EXPECT_TRUE(testing::end_clock(second));
    ASSERT_TRUE(testing::end_clock(clock));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(listed(), kept);
}

// A clock started while its folder was read-only holds the folder's lock
// alone; a clock of another session, started once the folder is writable
// again, finds it and does not run.
TEST_F(installed_clock, AClockStartedOnAReadOnlyFolderShutsOutOneStartedOnceItIsWritable) {
    testing::write_bytes(dir.file("clock.out"), "");  // the output's file, made while it can be
    {
        testing::read_only_folder folder(dir.path());
        if (!folder.made())
            GTEST_SKIP() << "no way to make a folder read-only here";
        ASSERT_NE(start(), 0u);
    }
    temp_folder session2;  // the other session's runtime folder
    platform::process second;
    const testing::clock_ender end_second{second};
    start_second(second, session2);
    EXPECT_FALSE(platform::shared_handle::find_live(kClockHandleName) == 0) << "the first clock is gone";
}

TEST_F(installed_clock, SessionEndSignalsEndTheClockAsItsQuitDoes) {
    std::vector<std::string> sent;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const platform::window_handle window = start();
        ASSERT_NE(window, 0u);
        sent.push_back(std::string("收萝卜 ") + strsignal(signal));
        const std::string json = reminder_json(sent.back());
        ASSERT_TRUE(platform::send_copydata(window, 0, 0, json.data(), json.size()));
        ASSERT_EQ(::kill(clock.id(), signal), 0);
        EXPECT_EQ(clock.wait_for(std::chrono::seconds(10)), 0) << "ended by the signal, not by its quit";
        // The shared handle is withdrawn: nothing of ours stays in /dev/shm.
        EXPECT_FALSE(platform::shared_handle::read(kClockHandleName));
        clock = platform::process();
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(listed(), sent);
}

// The installed clock worked as a player does: 添加 on its main window, 填入剩余时间, 2 typed into 小时 and
// Enter while the box still has the focus: the stored reminder falls due in 2 hours and 5 minutes; with the
// wheel turned up over the box before Enter, in 3 hours and 5 minutes (it steps from the 2 typed).
TEST_F(installed_clock, HoursTypedIntoTheAddDialogAndEnterSetTheStoredDueTime) {
    const platform::window_handle window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(platform::post_message(window, platform::WM_CLOCK_SHOW_MAIN));  // as a click on the tray icon
    std::map<std::string, gui::dialog_spec> tables;
    for (auto& [name, spec] : DialogTables())
        tables[name] = spec;
    // A click in the middle of a control's height, dx pixels into it, of the window with that title.
    auto click = [&](const std::string& title, const gui::dialog_spec& spec, int id, int dx, int button = 1) {
        gui::rect at;
        ASSERT_TRUE(gui_test::settled_place([&] { return gui_test::titled_window_place(title); }, &at)) << title;
        for (const gui::control_spec& c : spec.controls)
            if (c.id == id)
                gui_test::click(at.left + c.place.x + dx, at.top + c.place.y + c.place.cy / 2, button);
    };
    const struct {
        bool wheel_up;
        int hours;
    } rows[] = {{false, 2}, {true, 3}};
    std::vector<std::int64_t> due_from, due_to;  // the bounds of each reminder's due time
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wheel_up ? "2 typed, the wheel up and Enter" : "2 typed and Enter");
        click(kClockTitle, tables["main"], TClockApp::IDC_NEW, 10);
        const std::string add_title = "添加闹钟";
        ASSERT_TRUE(gui_test::run_until([&] { return gui_test::input_focus_within(add_title); }))
            << "the add dialog did not come up with the keyboard";
        click(add_title, tables["add"], TAddFrm::IDC_BY_LEFT, 8);
        click(add_title, tables["add"], TAddFrm::IDC_HOUR, 8);  // into the text, not onto its arrows
        const std::int64_t before = TSystemClock().NowMs() / 1000;
        for (const std::vector<std::string>& keys : {std::vector<std::string>{"Control_L", "a"}, {"2"}})
            ASSERT_TRUE(gui_test::send_keys(keys, [&] { return gui_test::input_focus_within(add_title); },
                                            [] { return true; }, 15000, 0));
        if (r.wheel_up)
            click(add_title, tables["add"], TAddFrm::IDC_HOUR, 8, 4);  // the X server keeps its order before Enter
        ASSERT_TRUE(gui_test::send_keys({"Return"}, [&] { return gui_test::input_focus_within(add_title); },
                                        [] { return true; }, 15000, 0));
        std::vector<TRemindInfo> stored;
        EXPECT_TRUE(wait_until([&] {
            return (stored = RemindersFromText(ReadTextFile(dir.file("Clock.db")))).size() == due_from.size() + 1;
        })) << "no reminder was stored";
        const std::int64_t after = TSystemClock().NowMs() / 1000;
        due_from.push_back(before + r.hours * 3600 + 5 * 60);
        due_to.push_back(after + r.hours * 3600 + 5 * 60);
    }
    std::vector<TRemindInfo> stored = RemindersFromText(ReadTextFile(dir.file("Clock.db")));
    ASSERT_EQ(stored.size(), 2u);
    std::sort(stored.begin(), stored.end(), [](const TRemindInfo& a, const TRemindInfo& b) { return a.time < b.time; });
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_GE(stored[i].time, UnixToTimeText(due_from[i])) << "reminder " << i;
        EXPECT_LE(stored[i].time, UnixToTimeText(due_to[i])) << "reminder " << i;
    }
}

// The clock's window in this process, with a stand-in main program in its folder.
struct clock_window : ::testing::Test {
    platform::message_loop loop;
    temp_folder dir;
    std::shared_ptr<platform::recorded_message_boxes> boxes = std::make_shared<platform::recorded_message_boxes>();
    std::unique_ptr<TClockApp> app;

    void SetUp() override {
        ASSERT_TRUE(gui_test::start_gui()) << "the clock needs the test desktop";
        platform::set_message_box_service(boxes);
        // The stand-in tells its process id and ends at once, as a second main program does.
        testing::write_bytes(dir.file("wendra"), "#!/bin/sh\necho $$ > \"$0.pid.part\"\nexec mv \"$0.pid.part\" \"$0.pid\"\n");
        fs::permissions(dir.file("wendra"), fs::owner_all);
        TClockApp::options o;
        o.paths = testing::paths_in(dir);
        o.app_dir = dir.path();
        o.program_file = dir.file("wen_clock");
        app.reset(new TClockApp(o));
        ASSERT_TRUE(app->Start());
    }
    void TearDown() override {
        app.reset();
        platform::set_message_box_service(nullptr);
    }
};

TEST_F(clock_window, TheMainProgramStartedByTheButtonIsCollectedWhenItEnds) {
    app->ShowMain();
    platform::gui::window& host = *app->main.host();
    ASSERT_TRUE(gui_test::placed_on_screen(host));
    const platform::gui::rect b = app->main.place(TClockApp::IDC_OPEN_MAIN);
    const auto at = gui_test::client_to_screen(host, (b.left + b.right) / 2, (b.top + b.bottom) / 2);
    gui_test::click(at.first, at.second);
    ASSERT_TRUE(gui_test::run_until([&] { return fs::exists(dir.file("wendra.pid")); }))
        << "the button did not start the main program";
    const pid_t started = std::atoi(read_bytes(dir.file("wendra.pid")).c_str());
    ASSERT_GT(started, 0);
    EXPECT_TRUE(gui_test::run_until([&] { return !fs::exists("/proc/" + std::to_string(started)); }, 10000))
        << "the ended main program stays a zombie";
    EXPECT_EQ(zombie_children(::getpid()), std::vector<pid_t>{});
}

// Another user who makes the clock's shared memory name first keeps the game
// windows from finding the clock: the clock runs on and says so on its error
// output.
TEST_F(installed_clock, AHandleNameAnotherUserMadeFirstIsToldOnTheErrorOutput) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the name as uid 65534";
    const std::string object = platform::shared_handle::object_name(kClockHandleName);
    ASSERT_TRUE(platform::testing::make_shm_as_other_user(object, std::string(8, '\0')));
    const struct removed_at_end {
        std::string path;
        ~removed_at_end() { ::shm_unlink(path.c_str()); }
    } other_users{"/" + object};
    platform::start_options o;
    o.stdout_path = dir.file("clock.out");
    clock = platform::process::start(dir.file("wen_clock"), {}, o);
    ASSERT_TRUE(clock) << "wen_clock did not start";
    const std::string said = object + " is held by another user (uid 65534)";
    EXPECT_TRUE(wait_until([&] { return read_bytes(dir.file("clock.out")).find(said) != std::string::npos; }))
        << "the clock said: " << read_bytes(dir.file("clock.out"));
    EXPECT_FALSE(clock.wait_for(std::chrono::milliseconds(0))) << "the clock ended";
    EXPECT_EQ(platform::shared_handle::find_live(kClockHandleName), 0u);
}

}  // namespace
}  // namespace wclk
