/*
 * Tests for the clock's settings store and its path lookup, each run in a fresh temp_folder. The
 * TConfigSvc tests cover several things: the first load writing every default, strict reading of
 * numbers, tolerance of loose INI text, setting an unreadable file aside as ".bad", and refusing
 * to save over settings whose read failed for a passing reason. Further tests check the dialog
 * clamps, the ring-file fallback and the colour text round trip. The TSysConf tests check which
 * folders the config, data and sound files lie in, and which leftover save files are removed at
 * start.
 */
#include "clock/config_svc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "clock/sys_conf.h"
#include "clock/test_util.h"
#include "text/odd_files_test_util.h"

namespace wclk {
namespace {

using testing::read_bytes;
using testing::temp_folder;
using testing::write_bytes;

// With no file yet, Load writes all 26 keys in the file's own key order, which differs from the
// field order, and RingFile takes the default sound given to the constructor.
TEST(ConfigSvc, FirstLoadWritesEveryKeyWithItsDefault) {
    temp_folder dir;
    TConfigSvc c(dir.file("ClockCfg.ini"), "/opt/w/res/sounds/default.wav");
    ASSERT_TRUE(c.Load());
    EXPECT_EQ(read_bytes(dir.file("ClockCfg.ini")),
              "[Option]\n"
              "Remind=1\nRemindBubble=1\nRemindWnd=0\nRemindRing=1\n"
              "RingFile=/opt/w/res/sounds/default.wav\n"
              "AdvanceTime=60\nAutoDeleteOutOfTime=1\nHotKeyStr=Alt+Q\nOutTime=15\nRunBySystem=0\n"
              "EnableSSForm=1\nRingAtTime=0\nLimitRing=0\nLimitRingSec=5\nLoopPlay=0\nSSAlpha=240\n"
              "SSLEDTime=1\nSS_BGCOLOR_From=clHotLight\nSS_BGCOLOR_To=clActiveCaption\nSS_LED_BGColor=clBlack\n"
              "SS_LED_DarkColor=$00003300\nSS_LED_FontColor=clLime\nSS_FontColor=clAqua\n"
              "NOutTimeColor=clYellow\nOutTimeColor=cl3DLight\nSS_TOPMOST=1\n");
}

TEST(ConfigSvc, ReadsNumbersStrictlyAndWritesBackWhatWasMissing) {
    temp_folder dir;
    // CRLF line ends are read. "abc" and "12x" are refused whole, so 60 and 240 stay. " 30 " is
    // trimmed to 30, and RemindWnd=2 counts as true.
    write_bytes(dir.file("ClockCfg.ini"),
                "[Option]\r\nRemind=0\r\nRemindWnd=2\r\nAdvanceTime=abc\r\nOutTime= 30 \r\nSSAlpha=12x\r\n"
                "HotKeyStr=Ctrl+Shift+F5\r\nSS_FontColor=$000000FF\r\n");
    TConfigSvc c(dir.file("ClockCfg.ini"), "d.wav");
    ASSERT_TRUE(c.Load());
    EXPECT_FALSE(c.Remind);
    EXPECT_TRUE(c.RemindWnd);  // any number but 0
    EXPECT_EQ(c.AdvanceTime, 60);
    EXPECT_EQ(c.OutTime, 30);
    EXPECT_EQ(c.SSAlpha, 240);
    EXPECT_EQ(c.HotKeyStr, "Ctrl+Shift+F5");
    EXPECT_EQ(c.SS_FontColor, "$000000FF");
    EXPECT_EQ(c.RingFile, "d.wav");

    // A second service reads what the first wrote back: the values it read are kept, and keys that
    // were missing, such as SS_TOPMOST, are now present.
    TConfigSvc again(dir.file("ClockCfg.ini"), "d.wav");
    ASSERT_TRUE(again.Load());
    EXPECT_FALSE(again.Remind);
    EXPECT_EQ(again.OutTime, 30);
    EXPECT_NE(read_bytes(dir.file("ClockCfg.ini")).find("SS_TOPMOST=1\n"), std::string::npos);
}

TEST(ConfigSvc, UnreadableFileGivesDefaultsAndUnwritableFileIsAnError) {
    temp_folder dir;
    // "[Option" lacks its closing bracket, so no key is read and Remind keeps its default, true.
    write_bytes(dir.file("ClockCfg.ini"), "[Option\nRemind=0\n");
    TConfigSvc c(dir.file("ClockCfg.ini"), "d.wav");
    ASSERT_TRUE(c.Load());
    EXPECT_TRUE(c.Remind);

    // The folder "none" does not exist, so the save inside Load fails and the error names the
    // file.
    TConfigSvc lost(dir.file("none/ClockCfg.ini"), "d.wav");
    std::string error;
    EXPECT_FALSE(lost.Load(&error));
    EXPECT_NE(error.find("none/ClockCfg.ini"), std::string::npos);
}

TEST(ConfigSvc, WhatCanBeReadIsReadAndARepeatedKeyTakesItsLastValue) {
    struct row {
        const char* text;
        bool remind;
        int out_time;
        const char* hot_key;
    };
    // Row 1: a repeated OutTime takes its last value, 30. Row 2: two [Option] headers act as one
    // section, so Remind ends as 1. Row 3: a UTF-8 byte-order mark, a line without '=' and a line
    // with an empty key are passed over, and spaces around '=' are trimmed. Row 4: keys before any
    // header or under other sections are ignored.
    const row rows[] = {
        {"[Option]\nRemind=0\nOutTime=20\nHotKeyStr=Alt+W\nOutTime=30\n", false, 30, "Alt+W"},
        {"[Option]\r\nRemind=0\r\n[Option]\r\nOutTime=30\r\nRemind=1\r\n", true, 30, "Alt+Q"},
        {"\xEF\xBB\xBF[Option]\nRemind=0\nno equals sign\n=7\nOutTime = 30 \n", false, 30, "Alt+Q"},
        {"Remind=0\n[Other]\nOutTime=1\n[Option]\nHotKeyStr=Ctrl+K\n[Tail]\nHotKeyStr=x\n", true, 15, "Ctrl+K"},
    };
    for (const row& r : rows) {
        temp_folder dir;
        write_bytes(dir.file("ClockCfg.ini"), r.text);
        TConfigSvc c(dir.file("ClockCfg.ini"), "d.wav");
        std::vector<std::string> notes;
        c.on_note = [&](const std::string& n) { notes.push_back(n); };
        ASSERT_TRUE(c.Load()) << r.text;
        EXPECT_EQ(c.Remind, r.remind) << r.text;
        EXPECT_EQ(c.OutTime, r.out_time) << r.text;
        EXPECT_EQ(c.HotKeyStr, r.hot_key) << r.text;
        // A file with readable INI text, even a loose one, gives no note and is not set aside.
        EXPECT_TRUE(notes.empty()) << r.text;
        EXPECT_FALSE(boost::filesystem::exists(dir.file("ClockCfg.ini.bad"))) << r.text;
        // What was read is what was written back.
        TConfigSvc again(dir.file("ClockCfg.ini"), "d.wav");
        ASSERT_TRUE(again.Load());
        EXPECT_EQ(again.OutTime, r.out_time) << r.text;
        EXPECT_EQ(again.HotKeyStr, r.hot_key) << r.text;
    }
}

TEST(ConfigSvc, AFileThatCannotBeReadAtAllIsSetAsideBeforeTheDefaultsAreWritten) {
    temp_folder dir;
    const std::string ini = dir.file("ClockCfg.ini"), bad = ini + ".bad";
    std::vector<std::string> notes;
    // Each call builds a new service, so every load re-reads the file as a fresh clock would, and
    // all notes collect in one vector.
    auto load = [&] {
        TConfigSvc c(ini, "d.wav");
        c.on_note = [&](const std::string& n) { notes.push_back(n); };
        EXPECT_TRUE(c.Load());
        return c;
    };
    // Text with no readable line is copied to ".bad" byte for byte before the defaults replace it,
    // and exactly one note names that copy.
    write_bytes(ini, "[Option\nRemind=0\n");
    EXPECT_TRUE(load().Remind);
    EXPECT_EQ(read_bytes(bad), "[Option\nRemind=0\n");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(bad), std::string::npos);
    load();  // the defaults written are readable: nothing more kept or told
    EXPECT_EQ(notes.size(), 1u);

    // When ".bad" already exists, the next unreadable file goes to ".bad.1", leaving the first
    // copy as it was.
    write_bytes(ini, std::string("\x00\x01garbage", 9));
    load();
    EXPECT_EQ(read_bytes(bad), "[Option\nRemind=0\n");  // the first stays, the second has its own name
    EXPECT_EQ(read_bytes(bad + ".1"), std::string("\x00\x01garbage", 9));
    EXPECT_EQ(notes.size(), 2u);

    boost::filesystem::remove(bad);
    boost::filesystem::remove(bad + ".1");
    write_bytes(ini, "");  // nothing to lose
    load();
    // An empty file holds no settings to keep, so nothing is set aside.
    EXPECT_FALSE(boost::filesystem::exists(bad));
}

// Settings read out of descriptors are not known: the defaults the clock
// runs with meanwhile are not written over them.
TEST(ConfigSvc, SettingsThatCouldNotBeReadAreNotWrittenOver) {
    temp_folder dir;
    const std::string ini = dir.file("ClockCfg.ini");
    write_bytes(ini, "[Option]\nAdvanceTime=300\n");
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            TConfigSvc c(ini, "d.wav");
            c.on_note = [](const std::string&) {};
            // With every descriptor held, Load's read fails for a passing reason. The descriptors
            // are given back before Save, so Save's refusal cannot come from a lack of
            // descriptors.
            std::vector<int> held = odd_files::use_up_descriptors();
            std::string error;
            const bool loaded = c.Load(&error);
            odd_files::give_back(held);
            const bool saved = c.Save(&error);
            // Packs both results, AdvanceTime and the error into one string, for example "00 60
            // ...", so the bounded run can hand them back.
            return std::to_string(loaded) + std::to_string(saved) + " " + std::to_string(c.AdvanceTime) + " " + error;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    // Both Load and Save report false, and the clock runs with the default 60, not the stored 300.
    EXPECT_EQ(run.answer.substr(0, 5), "00 60") << run.answer;
    EXPECT_NE(run.answer.find("not written over"), std::string::npos) << run.answer;
    // The stored 300 survives untouched, and no ".bad" copy is made, since the file was not
    // unreadable as text.
    EXPECT_EQ(read_bytes(ini), "[Option]\nAdvanceTime=300\n");
    EXPECT_FALSE(boost::filesystem::exists(ini + ".bad"));
}

TEST(ConfigSvc, DialogRangesBringValuesIn) {
    struct row {
        int limit, out, advance, alpha;
        int limit_after, out_after, advance_after, alpha_after;
    };
    // The rows show the bounds: LimitRingSec 10..9999 (5 becomes 10, 10000 becomes 9999), OutTime
    // up to 100 (150 becomes 100, 0 stays), AdvanceTime from 0 (-3 becomes 0, 9999 stays) and
    // SSAlpha 0..255 (300 becomes 255, -1 becomes 0).
    const row rows[] = {
        {5, 15, 60, 240, 10, 15, 60, 240},
        {10000, 150, -3, 300, 9999, 100, 0, 255},
        {12, 0, 9999, -1, 12, 0, 9999, 0},
    };
    for (const row& r : rows) {
        TConfigSvc c("x.ini", "d.wav");
        c.LimitRingSec = r.limit;
        c.OutTime = r.out;
        c.AdvanceTime = r.advance;
        c.SSAlpha = r.alpha;
        c.ClampToDialogRanges();
        EXPECT_EQ(c.LimitRingSec, r.limit_after);
        EXPECT_EQ(c.OutTime, r.out_after);
        EXPECT_EQ(c.AdvanceTime, r.advance_after);
        EXPECT_EQ(c.SSAlpha, r.alpha_after);
    }
}

TEST(ConfigSvc, RingFileOrDefaultNeedsAnExistingFile) {
    temp_folder dir;
    write_bytes(dir.file("ring.wav"), "RIFF");
    // Spaces around the name are trimmed before the existence check, and the trimmed name is what
    // is returned.
    EXPECT_EQ(TConfigSvc::RingFileOrDefault("  " + dir.file("ring.wav") + " ", "def"), dir.file("ring.wav"));
    EXPECT_EQ(TConfigSvc::RingFileOrDefault(dir.file("none.wav"), "def"), "def");
    // A folder is not a sound file, so the default is given.
    EXPECT_EQ(TConfigSvc::RingFileOrDefault(dir.path(), "def"), "def");
    EXPECT_EQ(TConfigSvc::RingFileOrDefault("", "def"), "def");
}

TEST(Colors, NamesAndBgrNumbersBothWays) {
    struct row {
        const char* text;
        std::optional<std::uint32_t> rgb;
        const char* back;  // ColorToText of the value
    };
    // "$00BBGGRR" is read with red in the low byte: "$000000FF" is 0xFF0000 and prints back as its
    // name, clRed. "$00987654" is kTransparentColor and has no name. clHotLight's value has no
    // name on the way back, so it prints in the "$" form. A nonzero high byte, seven digits, a
    // name without "cl" and empty text all give empty.
    const row rows[] = {
        {"clLime", 0x00FF00, "clLime"},
        {"clBlack", 0x000000, "clBlack"},
        {"$00003300", 0x003300, "$00003300"},
        {"$000000FF", 0xFF0000, "clRed"},
        {"$00987654", 0x547698, "$00987654"},
        {"clHotLight", 0x0066CC, "$00CC6600"},
        {"$FF000000", std::nullopt, nullptr},  // a desktop colour by number
        {"$0000330", std::nullopt, nullptr},
        {"lime", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
    };
    for (const row& r : rows) {
        EXPECT_EQ(ColorFromText(r.text), r.rgb) << r.text;
        if (r.rgb) {
            EXPECT_EQ(ColorToText(*r.rgb), r.back) << r.text;
        }
    }
}

TEST(SysConf, FilesLieInTheProgramFolderOrTheProductsFolders) {
    temp_folder dir;
    const std::string root = dir.path();
    boost::filesystem::create_directories(root + "inst/Bin");
    boost::filesystem::create_directories(root + "space/sub/Bin");
    boost::filesystem::create_directories(root + "alone");
    // A wendra program beside the clock in a Bin folder marks an installed product; "alone" has
    // none, so its files lie beside the clock.
    write_bytes(root + "inst/Bin/wendra", "");
    write_bytes(root + "space/sub/Bin/wendra", "");

    struct row {
        std::string program;
        std::string space;
        std::string config, data, sound;
    };
    const std::string xdg = root + "xdg";
    // Row 1: files beside the program. Row 2: user files under XDG_DATA_HOME/wendra, with the
    // sound from the install's res folder. Row 3: a program inside WENDRA_SPACE uses the space's
    // appdata and meridia folders. Row 4: WENDRA_SPACE is ignored when the program lies outside
    // that space.
    const row rows[] = {
        {root + "alone/wen_clock", "", root + "alone/ClockCfg.ini", root + "alone/Clock.db",
         root + "alone/sounds/default.wav"},
        {root + "inst/Bin/wen_clock", "", xdg + "/wendra/_userconf/ClockCfg.ini", xdg + "/wendra/_userdata/Clock.db",
         root + "inst/res/sounds/default.wav"},
        {root + "space/sub/Bin/wen_clock", root + "space", root + "space/appdata/_userconf/ClockCfg.ini",
         root + "space/appdata/_userdata/Clock.db", root + "space/meridia/res/sounds/default.wav"},
        {root + "inst/Bin/wen_clock", root + "space", xdg + "/wendra/_userconf/ClockCfg.ini",
         xdg + "/wendra/_userdata/Clock.db", root + "inst/res/sounds/default.wav"},
    };
    for (const row& r : rows) {
        TSysConf::origin o;
        o.program_file = r.program;
        o.variables["XDG_DATA_HOME"] = xdg;
        if (!r.space.empty())
            o.variables["WENDRA_SPACE"] = r.space;
        const TClockPaths p = TSysConf::Paths(o);
        EXPECT_EQ(p.ConfigFile, r.config) << r.program << " " << r.space;
        EXPECT_EQ(p.DataFile, r.data) << r.program << " " << r.space;
        EXPECT_EQ(p.DefaultSound, r.sound) << r.program << " " << r.space;
        if (p.BesideMain) {  // the folders exist, so the first save works
            EXPECT_TRUE(boost::filesystem::is_directory(boost::filesystem::path(p.ConfigFile).parent_path()));
            EXPECT_TRUE(boost::filesystem::is_directory(boost::filesystem::path(p.DataFile).parent_path()));
        }
    }
}

// A clock killed while saving leaves ".~Clock.db.XXXXXX" beside its file; the
// next clock removes those of its own two files, not the main program's.
TEST(SysConf, LeftoversOfTheClocksOwnSavesGoAtStart) {
    temp_folder dir;
    const std::string root = dir.path();
    TClockPaths p;
    p.ConfigFile = root + "ClockCfg.ini";
    p.DataFile = root + "Clock.db";
    // The first two names are leftovers of the clock's own ClockCfg.ini and Clock.db. The third
    // belongs to another file of the main program and must survive.
    for (const char* name : {".~Clock.db.a1B2c3", ".~ClockCfg.ini.Zz9Yy8", ".~shared_user.db.a1B2c3"})
        write_bytes(root + name, "half");
    TSysConf::RemoveLeftovers(p);
    EXPECT_FALSE(boost::filesystem::exists(root + ".~Clock.db.a1B2c3"));
    EXPECT_FALSE(boost::filesystem::exists(root + ".~ClockCfg.ini.Zz9Yy8"));
    EXPECT_TRUE(boost::filesystem::exists(root + ".~shared_user.db.a1B2c3"));
}

}  // namespace
}  // namespace wclk
