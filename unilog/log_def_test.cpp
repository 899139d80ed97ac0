/*
 * Tests the logging set-up end to end through real log files in test directories. It covers name
 * lookup, logger identity, preset filtering, the line format and the process-wide record counter,
 * double set-up of one file under several threads, descriptors inherited by spawned children, the
 * catch-all preset, skipping records below a floor, failure reporting, and 1 MiB rotation. Records
 * go through write, which uses UNILOG just as programs do. Sinks added by a test stay in the
 * Boost.Log core for the rest of the process. So tests that need an untouched floor, or whose
 * sinks would take every record, run in a child through EXPECT_EXIT.
 */
#include "unilog/log_def.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <regex>
#include <thread>

#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "unilog/log_test_util.h"

namespace {

using namespace log_def;
using unilog_test::count_message;
using unilog_test::log_lines;
using unilog_test::test_dir;
using unilog_test::wide;
namespace fs = std::filesystem;

// The text is streamed only when UNILOG lets the record through.
void write(aspect_t aspect, level_t level, const std::string& text) { UNILOG(aspect, level) << text; }

// This backend discards everything. Its sink serves as a probe whose filter counts how often the
// core offers it a record.
struct refuse_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view&) {}
};

TEST(LogNames, NamesAndCaseInsensitiveLookup) {
    EXPECT_EQ("main", aspect_name(asp_main));
    EXPECT_EQ("auto", aspect_name(asp_auto));
    EXPECT_EQ("fps", aspect_name(asp_fps));
    EXPECT_EQ("data", aspect_name(asp_data));
    EXPECT_EQ("rt", aspect_name(asp_rt));
    EXPECT_EQ("warnning", level_name(warnning));
    EXPECT_EQ("fatal", level_name(fatal));

    aspect_t aspect = asp_rt;
    EXPECT_TRUE(aspect_from_name("MaIn", aspect));
    EXPECT_EQ(asp_main, aspect);
    // A prefix of a name does not match, and a failed lookup leaves the earlier value in place.
    EXPECT_FALSE(aspect_from_name("dat", aspect));
    EXPECT_EQ(asp_main, aspect);  // left alone

    level_t level = debug;
    EXPECT_TRUE(level_from_name("WARNNING", level));
    EXPECT_EQ(warnning, level);
    // Only the table's own spelling "warnning" matches, in any letter case.
    EXPECT_FALSE(level_from_name("warning", level));
    EXPECT_EQ(warnning, level);
}

TEST(LogIns, OneLoggerPerAspectOnEveryThread) {
    EXPECT_EQ(nullptr, log_ins(static_cast<aspect_t>(5)));
    EXPECT_EQ(nullptr, log_ins(static_cast<aspect_t>(-1)));
    unilog_logger* main_logger = log_ins(asp_main);
    ASSERT_NE(nullptr, main_logger);
    EXPECT_EQ(main_logger, log_ins(asp_main));
    EXPECT_NE(main_logger, log_ins(asp_rt));
    // The same pointer comes back on another thread, since the loggers are process-wide statics.
    EXPECT_EQ(main_logger, std::async(std::launch::async, [] { return log_ins(asp_main); }).get());
}

// Which of the five files of a preset gets a record of each aspect and level.
TEST(ConfigLogger, PresetsFilterEachAspectIntoItsOwnFile) {
    const char* files[] = {"main", "auto", "fps", "data", "rt"};  // by aspect value
    // Lowest level written, by preset and aspect (main, auto, fps, data, rt).
    const level_t lowest[3][5] = {
        {debug, debug, debug, info, debug},
        {info, info, debug, info, info},
        {error, error, info, error, error},
    };
    const fs::path dir = test_dir();
    for (int env = 0; env < 3; ++env) {
        // Sinks of earlier presets still see later records. Putting the preset name into each text
        // keeps the counts per preset.
        const std::string name = "p" + std::to_string(env);
        config_logger(wide(dir), wide(fs::path(name)), static_cast<env_t>(env));
        for (int a = 0; a < 5; ++a)
            for (int l = 0; l < 5; ++l)
                write(static_cast<aspect_t>(a), static_cast<level_t>(l),
                      "rec " + name + " " + files[a] + " " + level_name(static_cast<level_t>(l)));
    }
    for (int env = 0; env < 3; ++env) {
        const std::string name = "p" + std::to_string(env);
        for (int a = 0; a < 5; ++a) {
            const fs::path file = dir / (name + "_" + files[a] + ".log");
            ASSERT_TRUE(fs::exists(file)) << file;
            for (int l = 0; l < 5; ++l) {
                const std::string level = level_name(static_cast<level_t>(l));
                for (int other = 0; other < 5; ++other) {
                    // A record must appear once in its own aspect's file when at or above the
                    // preset's lowest level, and never in another aspect's file.
                    const int expected = other == a && l >= lowest[env][a] ? 1 : 0;
                    EXPECT_EQ(expected, count_message(file, "rec " + name + " " + files[other] + " " + level))
                        << file << " " << files[other] << " " << level;
                }
            }
        }
    }
}

TEST(ConfigLogger, LineFormatAndOneCounterForTheProcess) {
    const fs::path dir = test_dir();
    config_logger(wide(dir), L"fmt", env_debug);
    write(asp_main, info, "first line");
    write(asp_rt, info, "in between");
    write(asp_main, error, "[err: wdra::CMainDlg::CloseDialog] : 中文");
    // The rt record is filtered out of the main file, so only two lines are expected.
    const auto lines = log_lines(dir / "fmt_main.log");
    ASSERT_EQ(2u, lines.size());
    // The line is a record number, then a stamp with a three-letter month and six fractional
    // digits, then " - " and the message. The message is capture group 9.
    const std::regex format(R"(^(\d+): \[(\d{4})-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6})\] - (.*)$)");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(lines[0], first, format)) << lines[0];
    ASSERT_TRUE(std::regex_match(lines[1], second, format)) << lines[1];
    EXPECT_EQ("first line", first[9].str());
    EXPECT_EQ("[err: wdra::CMainDlg::CloseDialog] : 中文", second[9].str());
    // The rt record took the number between them: one counter for all files.
    EXPECT_EQ(std::stoul(first[1]) + 2, std::stoul(second[1]));
    const auto rt = log_lines(dir / "fmt_rt.log");
    ASSERT_EQ(1u, rt.size());
    EXPECT_EQ(std::to_string(std::stoul(first[1]) + 1) + ":", rt[0].substr(0, rt[0].find(' ')));
}

// As every program sets up: the settings file's sinks, then the preset's for the same name.
TEST(ConfigLogger, SecondSetUpOfAFileWritesEachRecordOnceWithWholeLines) {
    const fs::path dir = test_dir();
    // No settings file exists yet, so it is written with defaults. Both set-ups then add sinks for
    // the same twice_fps.log.
    config_logger_by_file(wide(dir / "log_conf.dat"), wide(dir), L"twice");
    config_logger(wide(dir), L"twice", env_release);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                write(asp_fps, info, "thread " + std::to_string(t) + " record " + std::to_string(i) +
                                         std::string(100, 'x'));
        });
    for (auto& w : writers)
        w.join();
    const auto lines = log_lines(dir / "twice_fps.log");
    // 4 threads × 200 records must give exactly 800 lines. Any duplicated record from the second
    // sink would raise the count.
    EXPECT_EQ(4u * 200, lines.size());
    EXPECT_EQ(1, count_message(dir / "twice_fps.log", "thread 3 record 199" + std::string(100, 'x')));
    // Each whole line must match, so pieces of two records never share a line.
    const std::regex whole(R"(^\d+: \[[^\]]+\] - thread \d record \d+x{100}$)");
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// The browser engine starts its own children from the game window's process
// without closing descriptors: they must not hold our log files open.
TEST(ConfigLogger, AProgramStartedLaterInheritsNoLogFile) {
    const fs::path dir = test_dir();
    config_logger(wide(dir), L"inherit", env_debug);
    for (aspect_t a : {asp_main, asp_auto, asp_fps, asp_data, asp_rt})
        write(a, error, "opens the file");
    // Flushing makes sure every file is open before the child is started.
    boost::log::core::get()->flush();
    pid_t child = 0;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(0, ::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ));
    std::vector<std::string> held;
    // The child's open descriptors are read from /proc. Any whose target lies under the test
    // folder is held over from this process.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (target.rfind(dir.string(), 0) == 0)
            held.push_back(target);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(held.empty()) << held.size() << " inherited, the first " << held.front();
}

TEST(ConfigLogger, OtherPresetValueWritesEverythingEverywhere) {
    // Its sinks accept every record of the process, so it runs in a child of its own.
    const fs::path dir = test_dir();
    EXPECT_EXIT(
        {
            config_logger(wide(dir), L"all", static_cast<env_t>(3));
            write(asp_auto, debug, "everywhere");
            bool ok = true;
            for (const char* f : {"main", "auto", "fps", "data", "rt"})
                ok = ok && count_message(dir / (std::string("all_") + f + ".log"), "everywhere") == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ConfigLogger, ReleaseDoesNotOpenDebugRecordsAndKeepsTheNumbering) {
    // A re-started child: sinks of earlier tests would lower the floor of every aspect.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The "threadsafe" style re-runs the test binary for the child, so it starts with no sinks
    // from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = test_dir();
    EXPECT_EXIT(
        {
            config_logger(wide(dir), L"rel", env_release);
            // Not a file sink: it sees every opened record and refuses it.
            int asked = 0;
            auto probe = boost::make_shared<boost::log::sinks::synchronous_sink<refuse_backend>>();
            probe->set_filter([&asked](const boost::log::attribute_value_set&) {
                ++asked;
                return false;
            });
            boost::log::core::get()->add_sink(probe);
            int built = 0;
            write(asp_main, error, "kept one");
            const int asked_by_kept = asked;
            UNILOG(asp_main, debug) << "skipped " << ++built;
            UNILOG(asp_main, warnning) << "skipped " << ++built;
            write(asp_main, error, "kept two");
            const auto lines = log_lines(dir / "rel_main.log");
            std::string why;
            if (built != 0 || asked != 2 * asked_by_kept || asked_by_kept != 1)
                why = "records below error were opened";
            else if (lines.size() != 2 || lines[0].find("] - kept one") == std::string::npos ||
                     lines[1].find("] - kept two") == std::string::npos)
                why = "accepted records not in the file";
            else if (std::stoul(lines[0]) + 1 != std::stoul(lines[1]))
                why = "numbering: " + lines[0] + " / " + lines[1];
            std::cerr << why;
            std::exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
    // The style is restored for the tests that follow.
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(ConfigLogger, FolderThatCannotBeMadeIsReportedNotThrown) {
    const fs::path dir = test_dir();
    std::ofstream(dir / "plain_file") << "x";
    ::testing::internal::CaptureStdout();
    // The folder would have to be made under a regular file, which fails.
    config_logger(wide(dir / "plain_file" / "logs"), L"bad", env_release);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The report starts at offset 0 and ends with a newline. Logging still works afterwards and
    // nothing is thrown.
    EXPECT_EQ(0u, out.find("FAILURE: ")) << out;
    EXPECT_EQ('\n', out.back());
    write(asp_main, error, "still fine");
}

TEST(FileSink, RotatesAtOneMebibyteIntoAKeptFile) {
    const fs::path dir = test_dir();
    // An existing kept file numbered 5 must make the next rotation number 6.
    std::ofstream(dir / "rot.20200101_000000.5.log") << "kept earlier\n";
    auto sink = make_file_sink(wide(dir), L"rot", 0);
    set_aspect_filter(sink, asp_data, fatal);
    boost::log::core::get()->add_sink(sink);
    const std::string record(1000, 'r');
    // 1100 records of 1000 bytes pass 1 MiB once, so exactly one rotation happens.
    for (int i = 0; i < 1100; ++i)
        write(asp_data, fatal, record);
    boost::log::core::get()->flush();

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "rot.log")
            kept.push_back(entry.path());
    // The two non-current files are the earlier kept file and the one just rotated. Sorting by
    // size puts the rotated file last.
    ASSERT_EQ(2u, kept.size());
    std::sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    const fs::path full = kept[1];
    // The counter continues after the kept file found at set-up.
    EXPECT_NE(std::string::npos, full.filename().string().find(".6.log")) << full;
    EXPECT_LE(fs::file_size(full), 1024u * 1024u);
    // The rotated file stops within 2000 bytes of 1 MiB, since rotation happens before a record
    // would pass it.
    EXPECT_GT(fs::file_size(full), 1024u * 1024u - 2000u);
    const auto total = fs::file_size(full) + fs::file_size(dir / "rot.log");
    const auto lines = log_lines(dir / "rot.log").size() + log_lines(full).size();
    EXPECT_EQ(1100u, lines);
    // The total exceeds the bare message bytes because each line adds its number and stamp.
    EXPECT_GT(total, 1100u * 1000u);
    // The sink is removed so later tests do not write into this folder.
    boost::log::core::get()->remove_sink(sink);
}

}  // namespace
