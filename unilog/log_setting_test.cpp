/*
 * Tests how the settings file is read and which log files the sinks it sets up produce. Each test
 * works in its own folder from test_dir. default_file is the exact text to_text writes.
 * capture_set_up runs config_logger_by_file and returns what it printed: empty on success, a
 * FAILURE line otherwise. Sinks from earlier tests stay in the core, so each test uses its own log
 * name and message texts and counts exact messages.
 */
#include "unilog/log_setting.h"

#include <gtest/gtest.h>

#include "unilog/err_def.h"
#include "unilog/log_def.h"
#include "unilog/log_test_util.h"

namespace {

using namespace log_def;
using unilog_test::count_message;
using unilog_test::test_dir;
using unilog_test::wide;
namespace fs = std::filesystem;

// Keys are in map order, and the doubled spaces come from to_text's separate pieces.
const std::string default_file =
    "{  \"auto_flush\" : 0, \"setting\" : \n"
    "{\n"
    "  \"auto\" : \"error\" \n"
    ", \"data\" : \"error\" \n"
    ", \"fps\" : \"info\" \n"
    ", \"main\" : \"error\" \n"
    ", \"rt\" : \"error\" \n"
    " \n"
    "}\n"
    "  }";

// This captures stdout through gtest's internal capture functions.
std::string capture_set_up(const fs::path& conf, const fs::path& dir, const std::wstring& name) {
    ::testing::internal::CaptureStdout();
    config_logger_by_file(wide(conf), wide(dir), name);
    return ::testing::internal::GetCapturedStdout();
}

TEST(LogSetting, MissingFileIsWrittenByteForByteAndReadsBackTheSame) {
    const fs::path dir = test_dir();
    const fs::path conf = dir / "log_conf.dat";
    // The first read finds no file and writes the defaults; the second read parses that written
    // file.
    const log_setting defaults = read_log_setting(wide(conf));
    EXPECT_EQ(default_file, read_file(wide(conf)));
    const log_setting again = read_log_setting(wide(conf));
    EXPECT_EQ(defaults.setting, again.setting);
    EXPECT_EQ(0, again.auto_flush);
    EXPECT_EQ(5u, again.setting.size());
    EXPECT_EQ("info", again.setting.at("fps"));
}

TEST(LogSetting, FileContentsAndTheSettingsTheyGive) {
    struct row {
        const char* text;
        int auto_flush;
        std::map<std::string, std::string> changed;  // entries beside the defaults
    };
    // Row notes: "{}" keeps every default; a differently cased key is a new entry; "1" as a string
    // is read as 1; an unknown member such as "other" is ignored.
    const row rows[] = {
        {"{}", 0, {}},
        {"{ \"setting\" : { \"main\" : \"debug\" } }", 0, {{"main", "debug"}}},
        {"{\"setting\":{\"Main\":\"DEBUG\"}}", 0, {{"Main", "DEBUG"}}},
        {"{\"auto_flush\":1}", 1, {}},
        {"{\"auto_flush\":\"1\", \"other\" : [1]}", 1, {}},
    };
    const fs::path dir = test_dir();
    for (const auto& r : rows) {
        write_file(wide(dir / "conf"), r.text);
        const log_setting got = read_log_setting(wide(dir / "conf"));
        // Reading merges into the defaults, so the expected map is the defaults overlaid with the
        // row's changes.
        std::map<std::string, std::string> expected = log_setting().setting;
        for (const auto& [k, v] : r.changed)
            expected[k] = v;
        EXPECT_EQ(expected, got.setting) << r.text;
        EXPECT_EQ(r.auto_flush, got.auto_flush) << r.text;
    }
}

TEST(LogSetting, UnreadableFilesRaiseConfErr) {
    // A trailing newline or empty text fails with the "load conf failed!" message, which quotes
    // the content. A wrong value type fails with the other message prefix.
    const struct {
        const char* text;
        const wchar_t* message_start;
    } rows[] = {
        {"{}\n", L"load conf failed! content : {}\n"},
        {"", L"load conf failed! content : "},
        {"{\"setting\":[]}", L"解析json内容失败! "},
        {"{\"setting\":{\"main\":3}}", L"解析json内容失败! "},
        {"{\"auto_flush\":\"yes\"}", L"解析json内容失败! "},
    };
    const fs::path dir = test_dir();
    for (const auto& r : rows) {
        write_file(wide(dir / "conf"), r.text);
        try {
            read_log_setting(wide(dir / "conf"));
            ADD_FAILURE() << r.text;
        } catch (const wdra::conf_err& e) {
            // find returning 0 means the message starts with the expected prefix.
            EXPECT_EQ(0u, std::wstring(e.message()).find(r.message_start)) << r.text;
        }
    }
}

// With no settings file, the defaults are written. The four aspects at error drop info records,
// while fps at info keeps them.
TEST(ConfigLoggerByFile, DefaultsGiveFiveFilesAtTheirLevels) {
    const fs::path dir = test_dir();
    EXPECT_EQ("", capture_set_up(dir / "log_conf.dat", dir, L"meridia"));
    EXPECT_EQ(default_file, read_file(wide(dir / "log_conf.dat")));
    for (aspect_t a : {asp_main, asp_auto, asp_fps, asp_data, asp_rt}) {
        UNILOG(a, info) << "defaults info";
        UNILOG(a, error) << "defaults error";
    }
    for (const char* f : {"main", "auto", "data", "rt"}) {
        const fs::path file = dir / (std::string("meridia_") + f + ".log");
        EXPECT_EQ(0, count_message(file, "defaults info")) << f;
        EXPECT_EQ(1, count_message(file, "defaults error")) << f;
    }
    EXPECT_EQ(1, count_message(dir / "meridia_fps.log", "defaults info"));
}

TEST(ConfigLoggerByFile, KeyAsWrittenNamesTheFileAndUnknownEntriesAreSkipped) {
    const fs::path dir = test_dir();
    // The map holds Main, auto, dat, data, fps, main, rt. "dat" is not an aspect, and "rt" now has
    // the level "warning", which the test expects to be reported as unknown.
    write_file(wide(dir / "conf"),
               "{\"auto_flush\":\"1\",\"setting\":{\"dat\":\"info\",\"Main\":\"DEBUG\",\"rt\":\"warning\"}}");
    const std::string out = capture_set_up(dir / "conf", dir, L"kw");
    EXPECT_NE(std::string::npos, out.find("FAILURE: unknown log setting \"dat\"")) << out;
    EXPECT_NE(std::string::npos, out.find("\"rt\" : \"warning\"")) << out;
    // Entries after the misspelt ones still get their files, auto flushed.
    UNILOG(asp_main, debug) << "main debug";
    UNILOG(asp_fps, info) << "fps info";
    std::ifstream main_file(dir / "kw_Main.log");
    std::string line;
    ASSERT_TRUE(std::getline(main_file, line));  // on disk without a flush of the core
    EXPECT_NE(std::string::npos, line.find("] - main debug"));
    EXPECT_EQ(0, count_message(dir / "kw_main.log", "main debug"));  // the default main entry is at error
    EXPECT_EQ(1, count_message(dir / "kw_fps.log", "fps info"));
    EXPECT_FALSE(fs::exists(dir / "kw_dat.log"));
    // The file's "rt" entry replaced the default one and was skipped, so no rt file exists at all.
    EXPECT_FALSE(fs::exists(dir / "kw_rt.log"));
}

// The trailing newline makes the load fail, so no sink is made and the settings file is left
// untouched.
TEST(ConfigLoggerByFile, UnreadableFileIsReportedAndSetsNothingUp) {
    const fs::path dir = test_dir();
    write_file(wide(dir / "conf"), "{\"setting\":{\"main\":\"debug\"}}\n");
    const std::string out = capture_set_up(dir / "conf", dir, L"bad");
    // The quoted content ends in the file's newline, and endl adds a second.
    EXPECT_EQ("FAILURE: load conf failed! content : {\"setting\":{\"main\":\"debug\"}}\n\n", out);
    UNILOG(asp_main, error) << "nothing";
    boost::log::core::get()->flush();
    EXPECT_FALSE(fs::exists(dir / "bad_main.log"));
    // The file is not replaced.
    EXPECT_EQ("{\"setting\":{\"main\":\"debug\"}}\n", read_file(wide(dir / "conf")));
}

// The settings file's folder does not exist. Writing the defaults fails without an error, the
// defaults are still used, and the folder is not created.
TEST(ConfigLoggerByFile, FolderWithoutWriteAccessKeepsTheDefaults) {
    const fs::path dir = test_dir();
    EXPECT_EQ("", capture_set_up(dir / "missing_conf_folder" / "log_conf.dat", dir, L"nofolder"));
    EXPECT_FALSE(fs::exists(dir / "missing_conf_folder"));
    UNILOG(asp_fps, info) << "fps default";
    EXPECT_EQ(1, count_message(dir / "nofolder_fps.log", "fps default"));
}

}  // namespace
