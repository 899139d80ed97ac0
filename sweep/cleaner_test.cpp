/*
 * Tests run_cleaning and cleaning_thread on a temporary tree laid out like the folders the game
 * windows leave, with targets built by product_targets from that tree. SetUp builds the tree
 * afresh for each test; the test then runs a cleaning and checks which files went, which stayed
 * and which log lines came in which order. The thread test drives a platform message loop and a
 * window endpoint, checks that the lines arrive in order on the test thread, then starts a second
 * cleaning once the first is collected. A last test checks that targets built without a data
 * folder are all refused.
 */
#include "sweep/cleaner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/message_loop.h"
#include "sweep/sweep_targets.h"
#include "sweep/test_fixture.h"

namespace fs = std::filesystem;

namespace sweep {
namespace {

// Windows of the test live in a runtime folder of their own, removed when the program ends.
const fixture::temp_tree runtime_folder;
// Sets XDG_RUNTIME_DIR during static initialisation, before any test runs. runtime_folder is
// defined above, so it is built before this lambda runs; the bool exists only to give the lambda a
// place to run.
const bool private_runtime = [] {
    ::setenv("XDG_RUNTIME_DIR", runtime_folder.root().c_str(), 1);
    return true;
}();

class Cleaner : public ::testing::Test {
protected:
    void SetUp() override {
        root = tree.root();
        data = root / "data" / "wendra";
        browser_cache = root / "cache" / "wen_view";
        // What the game windows leave: per-account browser data, the user data's
        // temporary folder with cookie stores and logs, the browser's own cache
        // and the proxy's game caches.
        write(data / "_temp" / "ie" / "10001" / "page.cache");
        write(data / "_temp" / "flash_cookies" / "10001" / "settings.sol");
        write(data / "_userdata" / "_temp" / "cookies" / "10001" / "cookies.sqlite");
        write(data / "_userdata" / "_temp" / "logs" / "main.log");
        write(data / "_userdata" / "_temp" / "remote" / "fetched.bin");
        write(data / "_userdata" / "_temp" / "update.7z");
        write(data / "_userdata" / "shared_user.db");
        write(browser_cache / "WebKitCache" / "Version 16" / "Records" / "r1");
        write(data / "cache" / "game_cache" / "qqfarm" / "a.cache");
        write(data / "cache" / "other.txt");
        // Both folders are given with a trailing slash. Only the data folder and the browser cache
        // folder hold files in this tree.
        folders.home = (root / "install/").wstring();
        folders.appdata_path = data.wstring() + L"/";
        targets = product_targets(folders, browser_cache.string());
    }
    static void write(const fs::path& file) { fixture::temp_tree::write(file); }
    // Runs the cleaning on the test thread and collects the lines instead of posting them, so
    // their order can be compared directly.
    std::vector<std::string> clean(const clean_choices& choices) {
        std::vector<std::string> lines;
        run_cleaning(choices, targets, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }
    fixture::temp_tree tree;
    fs::path root, data, browser_cache;
    wdra::user_folders folders;
    clean_targets targets;
};

TEST_F(Cleaner, LogLinesFollowTheChoices) {
    struct row {
        clean_choices choices;
        std::vector<std::string> lines;
    };
    // Each row lists one line per chosen step in the fixed order, then the done line, which comes
    // even when nothing is chosen.
    const row rows[] = {
        {{true, true, true}, {log_temp_data, log_browser_cache, log_game_cache, log_done}},
        {{false, false, false}, {log_done}},
        {{false, true, false}, {log_browser_cache, log_done}},
        {{true, false, true}, {log_temp_data, log_game_cache, log_done}},
    };
    for (const row& r : rows)
        EXPECT_EQ(clean(r.choices), r.lines);
    EXPECT_STREQ(log_done, "清除完成！");
}

TEST_F(Cleaner, TemporaryDataGoButCookiesAndLogsStay) {
    clean({true, false, false});
    EXPECT_FALSE(fs::exists(data / "_temp"));
    // The temporary-data step keeps the cookie stores and logs under the user data's _temp folder
    // while its other entries go, and it leaves shared_user.db beside that folder.
    EXPECT_TRUE(fs::exists(data / "_userdata" / "_temp" / "cookies" / "10001" / "cookies.sqlite"));
    EXPECT_TRUE(fs::exists(data / "_userdata" / "_temp" / "logs" / "main.log"));
    EXPECT_FALSE(fs::exists(data / "_userdata" / "_temp" / "remote"));
    EXPECT_FALSE(fs::exists(data / "_userdata" / "_temp" / "update.7z"));
    EXPECT_TRUE(fs::exists(data / "_userdata" / "shared_user.db"));
    // The other choices' folders are untouched.
    EXPECT_TRUE(fs::exists(browser_cache / "WebKitCache"));
    EXPECT_TRUE(fs::exists(data / "cache" / "game_cache" / "qqfarm" / "a.cache"));
}

TEST_F(Cleaner, BrowserCacheEmptiedInPlaceAndGameCacheRemoved) {
    clean({false, true, true});
    // The browser cache folder itself stays, emptied, while game_cache is removed whole and its
    // sibling other.txt stays.
    EXPECT_TRUE(fs::is_directory(browser_cache));
    EXPECT_TRUE(fs::is_empty(browser_cache));
    EXPECT_FALSE(fs::exists(data / "cache" / "game_cache"));
    EXPECT_TRUE(fs::exists(data / "cache" / "other.txt"));
    EXPECT_TRUE(fs::exists(data / "_temp" / "ie" / "10001" / "page.cache"));
}

TEST_F(Cleaner, ReportsWhatItCouldNotCleanBeforeTheEnd) {
    // The empty base makes sweep_folder refuse this target, so the tally is refused 1 with no
    // files left.
    targets.game_cache.push_back({"", "cache", {}, true});  // an unset base
    const std::vector<std::string> lines = clean({false, false, true});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], log_game_cache);
    EXPECT_EQ(lines[1], left_over_text(sweep_tally{0, 0, 1}));
    EXPECT_EQ(lines[2], log_done);
    EXPECT_FALSE(fs::exists(data / "cache" / "game_cache"));  // the sound target was still cleaned

    EXPECT_EQ(left_over_text(sweep_tally{}), "");
    // 3 files and 1536 bytes, shown as 1.50 KB, with no refusal, give only the files sentence.
    EXPECT_EQ(left_over_text(sweep_tally{3, 1536, 0}), "有3个文件未能删除（共1.50 KB）");
}

TEST_F(Cleaner, ThreadPostsItsLinesToTheWindowInOrder) {
    platform::message_loop loop;
    std::vector<std::string> lines;
    std::vector<std::thread::id> line_threads;
    bool done = false;
    // Records the thread of each line so the test can check that every line is handled on this
    // thread. Quitting on the done message makes loop.run() return.
    platform::endpoint window("sweep test window", [&](const platform::message& m) -> std::int64_t {
        if (m.id == msg_log_line) {
            lines.push_back(std::any_cast<std::string>(m.value));
            line_threads.push_back(std::this_thread::get_id());
        } else if (m.id == msg_cleaning_done) {
            done = true;
            platform::post_quit_message(0);
        }
        return 0;
    });
    cleaning_thread worker(window.handle());
    ASSERT_TRUE(worker.start({true, true, true}, targets));
    // The first thread is still joinable, finished or not, so a second start is refused.
    EXPECT_FALSE(worker.start({true, true, true}, targets));  // one cleaning at a time
    loop.run();
    // Joins the worker; without this join, start would keep answering false.
    worker.finished();
    EXPECT_TRUE(done);
    EXPECT_EQ(lines, (std::vector<std::string>{log_temp_data, log_browser_cache, log_game_cache, log_done}));
    for (const auto& id : line_threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(fs::exists(data / "cache" / "game_cache"));
    // A finished cleaning lets the next one start.
    ASSERT_TRUE(worker.start({false, false, false}, targets));
    lines.clear();
    loop.run();
    EXPECT_EQ(lines, std::vector<std::string>{log_done});
}

TEST(ProductTargets, NoDataFolderNoCleaning) {
    // Without a data folder the game windows' folders would name the file system's root.
    const clean_targets t = product_targets(wdra::user_folders{}, "");
    // Every list must be non-empty, and each of its targets must report refused 1.
    for (const auto* list : {&t.temp_data, &t.browser_cache, &t.game_cache}) {
        ASSERT_FALSE(list->empty());
        for (const sweep_target& target : *list)
            EXPECT_EQ(sweep_folder(target).refused, 1u) << target.relative;
    }
}

}  // namespace
}  // namespace sweep
