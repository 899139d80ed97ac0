#include "text/file_io.h"
#include "text/odd_files_test_util.h"
#include "text/temp_dir_test_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace text_test;

TEST(ReadFile, WholeTextWithLineEndsFoldedAndNulCutPerBlock) {
    temp_dir dir;
    EXPECT_EQ("", read_file(wpath(dir / "missing.txt")));
    put_bytes(dir / "crlf.txt", "a\r\nb\rc\n");
    EXPECT_EQ("a\nb\rc\n", read_file(wpath(dir / "crlf.txt")));
    // A NUL cuts the rest of its 1024-byte block only.
    std::string bytes(1024, 'x');
    bytes[10] = '\0';
    bytes += "tail";
    put_bytes(dir / "nul.txt", bytes);
    EXPECT_EQ(std::string(10, 'x') + "tail", read_file(wpath(dir / "nul.txt")));
}

TEST(ReadWholeFile, OnlyRegularFilesWithinTheBoundAreRead) {
    temp_dir dir;
    put_bytes(dir / "store", "0123456789");
    ASSERT_EQ(::symlink((dir / "store").c_str(), (dir / "link").c_str()), 0);
    struct row {
        const char* name;
        std::size_t max;
        file_text::state what;
        const char* text;
    } const rows[] = {
        {"store", 10, file_text::ok, "0123456789"},  // at the bound
        {"link", 10, file_text::ok, "0123456789"},   // a link to a regular file is followed
        {"store", 9, file_text::unreadable, ""},
        {"missing", 10, file_text::missing, ""},
        {"missing/below", 10, file_text::missing, ""},
    };
    for (const row& r : rows) {
        const file_text f = read_whole_file((dir / r.name).string(), r.max);
        EXPECT_EQ(f.what, r.what) << r.name << " " << r.max;
        EXPECT_EQ(f.text, r.text) << r.name << " " << r.max;
        EXPECT_EQ(f.why.empty(), r.what != file_text::unreadable) << r.name << " " << r.max;
    }
}

// The tests' bounded child: a function that throws ends the child there with
// a failure that says so, instead of the child running the rest of the suite.
TEST(RunBounded, AChildWhoseFunctionThrowsFailsAndEndsThere) {
    const odd_files::child_run run = odd_files::run_bounded(
        []() -> std::string { throw std::runtime_error("no store here"); }, std::chrono::seconds(10));
    EXPECT_FALSE(run.finished);
    EXPECT_NE(run.failure.find("threw: no store here"), std::string::npos) << run.failure;
    EXPECT_EQ(odd_files::shown(std::string(1000, 'x'), 4), "1000 bytes, beginning \"xxxx\"...");
}

TEST(ReadWholeFile, WhatIsNoStoreIsUnreadableAtOnce) {
    temp_dir dir;
    for (const odd_files::kind k : odd_files::all_kinds) {
        const std::string path = (dir / "odd").string();
        fs::remove_all(path);
        ASSERT_TRUE(odd_files::make(k, path)) << odd_files::name_of(k);
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                const file_text f = read_whole_file(path);
                return std::to_string(f.what) + "|" + f.text + "|" + f.why + "|" + read_file(wpath(path));
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(run.finished) << odd_files::name_of(k) << ": " << run.failure;
        EXPECT_EQ(run.answer.substr(0, 3), std::to_string(file_text::unreadable) + "||") << odd_files::name_of(k);
        EXPECT_NE(run.answer.find(path + " is "), std::string::npos) << odd_files::name_of(k) << ": " << odd_files::shown(run.answer);
        EXPECT_EQ(run.answer.back(), '|') << odd_files::name_of(k);  // read_file: the empty text
    }
}

TEST(WriteFile, ReplacesContentAtomicallyAndKeepsMode) {
    temp_dir dir;
    const fs::path file = dir / "settings.db";
    ASSERT_TRUE(write_file(wpath(file), "first\n"));
    EXPECT_EQ("first\n", get_bytes(file));
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(write_file(wpath(file), "second"));
    EXPECT_EQ("second", get_bytes(file));
    EXPECT_EQ(fs::perms(0640), fs::status(file).permissions());
    ASSERT_TRUE(write_file(wpath(dir / "private.json"), "{}", true));
    EXPECT_EQ(fs::perms(0600), fs::status(dir / "private.json").permissions());
    // Only the two files remain: no temporary file is left behind.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

TEST(WriteFile, FailureIsReportedAndOldContentStays) {
    temp_dir dir;
    EXPECT_FALSE(write_file(wpath(dir / "no_such_folder" / "a.txt"), "x"));
    // The target is a folder: the rename fails, the folder and its content stay.
    fs::create_directory(dir / "taken");
    put_bytes(dir / "taken" / "inner", "keep");
    EXPECT_FALSE(write_file(wpath(dir / "taken"), "x"));
    EXPECT_EQ("keep", get_bytes(dir / "taken" / "inner"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    EXPECT_FALSE(write_file(L"", "x"));
}

TEST(WriteFile, OnlyTemporaryFilesNoWriterHoldsAreRemovedAsStale) {
    temp_dir dir;
    const char* stale[] = {".~settings.db.Ab12Cd", ".~myqq.json.000000"};
    const char* kept[] = {"settings.db", ".~short", ".~settings.db.Ab12C!", "x.~settings.db.Ab12Cd",
                          ".~busy.db.Q1w2E3"};
    for (const char* name : stale)
        put_bytes(dir / name, "left by a killed writer");
    for (const char* name : kept)
        put_bytes(dir / name, "keep");
    fs::create_directory(dir / ".~folder.db.AAAAAA");
    put_bytes(dir / "outside", "keep");
    fs::create_symlink(dir / "outside", dir / ".~link.db.BBBBBB");
    fs::create_directory(dir / "sub");
    put_bytes(dir / "sub" / ".~inner.db.CCCCCC", "another folder's");
    // A writer at work holds its file.
    const int busy = ::open((dir / ".~busy.db.Q1w2E3").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(0, ::flock(busy, LOCK_EX));

    EXPECT_EQ(2, remove_stale_temp_files(wpath(dir.path())));
    for (const char* name : stale)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ".~folder.db.AAAAAA"));
    EXPECT_TRUE(fs::is_symlink(dir / ".~link.db.BBBBBB"));
    EXPECT_TRUE(fs::exists(dir / "outside"));
    EXPECT_TRUE(fs::exists(dir / "sub" / ".~inner.db.CCCCCC"));
    ::close(busy);
    EXPECT_EQ(0, remove_stale_temp_files(wpath(dir / "no_such_folder")));
}

// An owner clears only what was left of its own files: a folder shared with
// other programs keeps theirs.
TEST(WriteFile, AnOwnerRemovesOnlyTheLeftoversOfItsOwnFiles) {
    temp_dir dir;
    const char* own[] = {".~Clock.db.Ab12Cd", ".~Clock.db.000000"};
    const char* others[] = {".~ClockCfg.ini.Ab12Cd", ".~shared_user.db.Zz9Yy8", ".~Clock.db.x.Ab12Cd",
                            ".~lock.db.Ab12Cd", "Clock.db", ".~Clock.db.Q1w2E3"};
    for (const char* name : own)
        put_bytes(dir / name, "left by a killed writer");
    for (const char* name : others)
        put_bytes(dir / name, "keep");
    const int busy = ::open((dir / ".~Clock.db.Q1w2E3").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(0, ::flock(busy, LOCK_EX));

    EXPECT_EQ(2, remove_stale_temp_files_of(wpath(dir / "Clock.db")));
    for (const char* name : own)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : others)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    ::close(busy);

    // A family of files by a rule on their names.
    put_bytes(dir / ".~corps_17.aaaaaa", "left");
    EXPECT_EQ(1, remove_stale_temp_files(wpath(dir.path()), [](const std::string& name) {
                  return name.rfind("corps_", 0) == 0;
              }));
    EXPECT_FALSE(fs::exists(dir / ".~corps_17.aaaaaa"));
    EXPECT_TRUE(fs::exists(dir / ".~ClockCfg.ini.Ab12Cd"));
}

// A store's leftovers go only while nobody holds its turn: a writer at work
// may be between its temporary file and the exchange. Its owner, holding the
// turn, removes them, also those of a list it was writing under a kept name.
TEST(WriteFile, TheLeftoversOfAStoreWhoseTurnIsHeldStay) {
    temp_dir dir;
    put_bytes(dir / ".~Clock.db.Ab12Cd", "left by a killed writer");
    put_bytes(dir / ".~other.db.Ab12Cd", "left by a killed writer");
    odd_files::lock_holder holder(turn_lock_of((dir / "Clock.db").string()));
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(1, remove_stale_temp_files(wpath(dir.path())));
    EXPECT_TRUE(fs::exists(dir / ".~Clock.db.Ab12Cd"));
    EXPECT_FALSE(fs::exists(dir / ".~other.db.Ab12Cd"));
    EXPECT_EQ(0, remove_stale_temp_files_of(wpath(dir / "Clock.db")));
    put_bytes(dir / ".~.Clock.db.kept.0123456789abcdef.hold.Ef34Gh", "left by a writer killed in its hold");
    put_bytes(dir / ".~.other.db.kept.0123456789abcdef.hold.Ef34Gh", "another store's");
    EXPECT_EQ(2, remove_own_stale_temp_files((dir / "Clock.db").string()));
    EXPECT_FALSE(fs::exists(dir / ".~Clock.db.Ab12Cd"));
    EXPECT_FALSE(fs::exists(dir / ".~.Clock.db.kept.0123456789abcdef.hold.Ef34Gh"));
    EXPECT_TRUE(fs::exists(dir / ".~.other.db.kept.0123456789abcdef.hold.Ef34Gh"));
}

// A writer whose fresh temporary file another process takes for a stale one
// (before the writer holds it) still writes its file.
TEST(WriteFile, AWriterNeverLosesItsFileToAConcurrentCleanup) {
    temp_dir dir;
    const std::wstring target = wpath(dir / "accounts.json");
    const pid_t cleaner = ::fork();
    ASSERT_GE(cleaner, 0);
    if (cleaner == 0) {
        // Cleans until the writer leaves its mark.
        while (!fs::exists(dir / "done"))
            remove_stale_temp_files(wpath(dir.path()));
        ::_exit(0);
    }
    int failed = 0;
    for (int i = 0; i < 3000; ++i)
        failed += write_file(target, "round " + std::to_string(i)) ? 0 : 1;
    put_bytes(dir / "done", "");
    int status = 0;
    ASSERT_EQ(cleaner, ::waitpid(cleaner, &status, 0));
    EXPECT_EQ(0, failed);
    EXPECT_EQ("round 2999", read_file(target));
}

}  // namespace
