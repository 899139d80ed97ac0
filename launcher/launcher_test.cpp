/*
 * Tests launch and main_program_path against throwaway installation roots in a fresh temporary
 * folder. Each root holds a shell script as its main program, and the script records its argument
 * count and the path it was started by. Message boxes are captured by a recording service instead
 * of shown, and the last test runs the built launcher named by WEN_START to check its exit codes.
 */
#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/message_box.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace launcher {
namespace {

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "launcher_test.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder, so afterwards pattern holds
        // the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        tmp = pattern;
        boxes = std::make_shared<platform::recorded_message_boxes>();
        platform::set_message_box_service(boxes);
        ::unsetenv("DISPLAY");  // a launcher we start answers with stderr, not a dialog
    }
    void TearDown() override {
        // The recorder is unhooked first so later tests do not record into this fixture's boxes;
        // remove_all's errors are ignored so a failed clean-up does not fail the test.
        platform::set_message_box_service(nullptr);
        std::error_code ignored;
        fs::remove_all(tmp, ignored);
    }
    // An installation root holding a main program that notes how it was started.
    fs::path make_root(const std::string& name) {
        const fs::path root = tmp / name;
        fs::create_directories(root / "Bin");
        const fs::path program = root / "Bin" / "wendra";
        // The script writes "$# $0" to a temporary file and then renames it, so wait_started never
        // reads a half-written marker; $# is the argument count and $0 the path it was started by.
        std::ofstream(program) << "#!/bin/sh\necho \"$# $0\" > \"$(dirname \"$0\")/started.tmp\"\n"
                                  "mv \"$(dirname \"$0\")/started.tmp\" \"$(dirname \"$0\")/started\"\n";
        // owner_all makes the script executable; ProgramThatCannotStartFails later removes the
        // execute bit.
        fs::permissions(program, fs::perms::owner_all);
        return root;
    }
    static std::string wait_started(const fs::path& root) {
        const fs::path mark = root / "Bin" / "started";
        // Polls every 10 ms for up to 10 s because the started program runs on its own; past the
        // deadline a missing marker reads as an empty line, which fails the comparison.
        const auto deadline = steady_clock::now() + seconds(10);
        while (!fs::exists(mark) && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        std::ifstream in(mark);
        std::string line;
        std::getline(in, line);
        return line;
    }
    fs::path tmp;
    std::shared_ptr<platform::recorded_message_boxes> boxes;
};

TEST_F(Launcher, StartsBinWendraOfItsOwnFolder) {
    // The names with a blank and with non-ASCII characters check that the absolute path reaches
    // the program unchanged and with no arguments.
    for (const char* name : {"plain", "with blank", "游戏"}) {
        const fs::path root = make_root(name);
        EXPECT_EQ(launch(root.string()), started) << name;
        // No arguments, started by its absolute path.
        EXPECT_EQ(wait_started(root), "0 " + (root / "Bin" / "wendra").string()) << name;
    }
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_EQ(main_program_path("/opt/game/"), "/opt/game/Bin/wendra");
    EXPECT_EQ(main_program_path("/"), "/Bin/wendra");
}

TEST_F(Launcher, MissingMainProgramIsToldAndFails) {
    // A directory at the program's path passes stat but not S_ISREG, so both roots count as
    // missing and exactly two boxes are recorded.
    fs::create_directories(tmp / "empty" / "Bin" / "wendra");  // a folder is no program
    for (const fs::path& root : {tmp / "none", tmp / "empty"}) {
        EXPECT_EQ(launch(root.string()), missing) << root;
    }
    ASSERT_EQ(boxes->shown().size(), 2u);
    const platform::message_box_request box = boxes->shown()[0];
    EXPECT_EQ(box.text, "抱歉,没有找到启动程序!!");
    EXPECT_EQ(box.caption, "提示");
    EXPECT_EQ(box.icon, platform::box_icon::warning);
    EXPECT_EQ(box.buttons, platform::box_buttons::ok);
}

TEST_F(Launcher, ProgramThatCannotStartFails) {
    const fs::path root = make_root("not_runnable");
    // With read and write bits only, the regular file passes the missing check, so the start
    // itself fails; that is reported on stderr, and no box is shown.
    fs::permissions(root / "Bin" / "wendra", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(launch(root.string()), not_started);
    EXPECT_TRUE(boxes->shown().empty());
}

// The real program, copied alone into an installation root: it needs none of
// our libraries beside it.
TEST_F(Launcher, ProgramInTheRoot) {
    // The built launcher is copied next to the root's Bin folder so that its own folder leads to
    // the script; run directly, it must start the script and exit 0.
    const char* built = std::getenv("WEN_START");
    ASSERT_NE(built, nullptr);
    const fs::path root = make_root("installed");
    fs::copy_file(built, root / "wen_start");
    platform::process p = platform::process::start((root / "wen_start").string(), {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p.wait_for(seconds(20)), std::optional<int>(0));
    EXPECT_EQ(wait_started(root), "0 " + (root / "Bin" / "wendra").string());

    fs::remove(root / "Bin" / "wendra");
    platform::process q = platform::process::start((root / "wen_start").string(), {});
    ASSERT_TRUE(q);
    // With the script removed, the copied launcher must exit with the missing code.
    EXPECT_EQ(q.wait_for(seconds(20)), std::optional<int>(int(missing)));
}

}  // namespace
}  // namespace launcher
