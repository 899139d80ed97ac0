/*
 * Tests sweep_folder on real trees built under the root that fixture::temp_tree gives. Each test
 * makes a "base" folder and, beside it, an "outside" folder holding precious.txt, so a sweep that
 * followed a link out of base would show as a missing or changed file there. The cases cover kept
 * names, file, folder and dangling links, removal of the folder itself, refused targets, a base
 * reached through a link, and what stays behind for depth or permissions, checking the tally each
 * time.
 */
#include "sweep/folder_sweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sweep/test_fixture.h"

namespace fs = std::filesystem;

namespace sweep {
namespace {

class FolderSweep : public ::testing::Test {
protected:
    // Every test starts with outside/precious.txt in place and checks afterwards that it is still
    // there.
    void SetUp() override {
        root = tree.root();
        base = root / "base";
        outside = root / "outside";
        fs::create_directories(base);
        fs::create_directories(outside);
        write(outside / "precious.txt", "keep me");
    }
    // Parent folders are made first so one call can place a file deep in a tree; the stream is a
    // temporary, so the text is written and closed by the end of the statement.
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    fixture::temp_tree tree;
    fs::path root, base, outside;
};

TEST_F(FolderSweep, EmptiesTheTreeButNeverFollowsLinksOutward) {
    const fs::path temp = base / "_temp";
    write(temp / "readonly.txt", "x");
    // Removing a file needs write access to its folder, not to the file, so this read-only file is
    // still expected to go.
    fs::permissions(temp / "readonly.txt", fs::perms::owner_read);
    write(temp / "ie" / "u1" / "page.cache", std::string(100, 'p'));
    // A link to the outside folder sits two levels down, so the sweep meets it while descending;
    // only the link may go.
    fs::create_directory_symlink(outside, temp / "ie" / "to_outside");
    fs::create_symlink(outside / "precious.txt", temp / "file_link");
    // A link to nothing must still be removed, as a link.
    fs::create_symlink(root / "nowhere", temp / "dangling");
    write(temp / "cookies" / "u1" / "cookies.sqlite", "c");

    // "cookies" is kept at the top of _temp, so _temp is not empty afterwards and stays even
    // though remove_folder is true.
    const sweep_tally tally = sweep_folder({base.string(), "_temp", {"cookies"}, true});

    EXPECT_TRUE(tally.clean());
    EXPECT_EQ(tally.files_left, 0u);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(temp))
        left.push_back(e.path().filename().string());
    // Only the kept name is left: the read-only file, the ie tree, and all three links are gone.
    EXPECT_EQ(left, std::vector<std::string>{"cookies"});
    EXPECT_TRUE(fs::exists(temp / "cookies" / "u1" / "cookies.sqlite"));
    // The links went as links; what they pointed at is untouched.
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    // Reading the text checks that the file was neither emptied nor replaced.
    std::ifstream in(outside / "precious.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(FolderSweep, RemovesTheFolderItselfOnlyWhenAskedAndEmpty) {
    write(base / "_temp" / "a" / "b.txt", "b");
    // With remove_folder true and nothing kept, the emptied _temp is removed as well.
    EXPECT_TRUE(sweep_folder({base.string(), "_temp", {}, true}).clean());
    EXPECT_FALSE(fs::exists(base / "_temp"));

    write(base / "cache" / "a.txt", "a");
    // With remove_folder false, the folder is emptied but stays.
    EXPECT_TRUE(sweep_folder({base.string(), "cache", {}, false}).clean());
    EXPECT_TRUE(fs::is_directory(base / "cache"));
    EXPECT_TRUE(fs::is_empty(base / "cache"));

    // A missing folder is nothing to do.
    EXPECT_TRUE(sweep_folder({base.string(), "never/made", {}, true}).clean());
}

TEST_F(FolderSweep, RefusesUnsafeTargetsAndTouchesNothing) {
    write(base / "real" / "in_real.txt", "r");
    fs::create_directory_symlink(outside, base / "leaf_link");
    fs::create_directories(base / "mid");
    fs::create_directory_symlink(outside, base / "mid" / "hop");
    write(outside / "sub" / "deep.txt", "d");
    struct row {
        const char* what;
        std::string base;
        std::string relative;
    };
    // Each row breaks one rule: a missing or relative base, an empty or absolute relative part, a
    // ".." or "." part, or a link as the folder itself or midway down the path.
    const row rows[] = {
        {"empty base", "", "_temp"},
        {"relative base", "base", "_temp"},
        {"empty relative part", base.string(), ""},
        {"absolute relative part", base.string(), outside.string()},
        {"climbs out", base.string(), "real/../../outside"},
        {"dot part", base.string(), "./real"},
        {"the folder is a link", base.string(), "leaf_link"},
        {"a link on the way", base.string(), "mid/hop/sub"},
    };
    for (const row& r : rows) {
        // Every refused target counts exactly one refusal and is never clean.
        const sweep_tally tally = sweep_folder({r.base, r.relative, {}, true});
        EXPECT_EQ(tally.refused, 1u) << r.what;
        EXPECT_FALSE(tally.clean()) << r.what;
    }
    // Nothing was touched, including real/in_real.txt, which the ".." row passes through.
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "deep.txt"));
    EXPECT_TRUE(fs::exists(base / "real" / "in_real.txt"));
}

TEST_F(FolderSweep, TakesTheBaseByItsCanonicalPath) {
    // The environment's base may itself be reached through a link (a moved home folder).
    fs::create_directory_symlink(base, root / "base_link");
    write(base / "_temp" / "x.txt", "x");
    // Both parts end in "/" and the base is a link; the test expects the sweep to work on the real
    // base behind it.
    EXPECT_TRUE(sweep_folder({(root / "base_link").string() + "/", "_temp/", {}, true}).clean());
    EXPECT_FALSE(fs::exists(base / "_temp"));
}

TEST_F(FolderSweep, CountsWhatStays) {
    // A tree deeper than the sweeper descends stays; it is counted, not lost silently.
    fs::path deep = base / "_temp";
    // The test expects a chain of 140 nested folders to be deeper than the sweep goes, so the
    // bottom file stays.
    for (int i = 0; i < 140; ++i)
        deep /= "d";
    write(deep / "bottom.txt", "b");
    const sweep_tally tally = sweep_folder({base.string(), "_temp", {}, true});
    // Only the file is counted; the folders above it, left because they are not empty, add nothing
    // to files_left.
    EXPECT_EQ(tally.files_left, 1u);
    EXPECT_TRUE(fs::exists(deep / "bottom.txt"));
    EXPECT_TRUE(fs::exists(base / "_temp"));
}

TEST_F(FolderSweep, CountsFilesItMayNotDelete) {
    // The superuser may delete inside a read-only folder, so the test would not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may delete anything";
    write(base / "_temp" / "locked" / "ten.bin", std::string(10, 'x'));
    write(base / "_temp" / "free.txt", "f");
    // Read and search only: the sweep can list ten.bin but not remove it, so its 10 bytes are
    // counted, while free.txt beside the locked folder is still removed.
    fs::permissions(base / "_temp" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const sweep_tally tally = sweep_folder({base.string(), "_temp", {}, true});
    EXPECT_EQ(tally.files_left, 1u);
    EXPECT_EQ(tally.bytes_left, 10u);
    EXPECT_FALSE(fs::exists(base / "_temp" / "free.txt"));
}

}  // namespace
}  // namespace sweep
