/*
 * Exercises keep_bad_copy, each test in a fresh temporary folder. It checks that the first copy is
 * byte-exact with mode 0600 and that later damage leaves it unchanged. A missing file, a link in
 * the file's place or an odd file kind gives failed with no copy written. A ".bad" name taken by a
 * link or a folder moves the copy to ".bad.1".
 */
#include "base/bad_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "text/odd_files_test_util.h"

namespace fs = boost::filesystem;

namespace {

class BadCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // unique_path replaces each % with a random hex digit, so separate runs do not share a
        // folder.
        dir = fs::temp_directory_path() / fs::unique_path("bad_copy-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Binary mode writes every byte as given, embedded zeros included.
    static void put(const fs::path& f, const std::string& text) { std::ofstream(f.string(), std::ios::binary) << text; }
    static std::string get(const fs::path& f) {
        std::ifstream in(f.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

TEST_F(BadCopy, TheFirstCopyIsKeptPrivateAndLaterDamageDoesNotReplaceIt) {
    const fs::path store = dir / "Clock.db";
    // The explicit length of 13 keeps the embedded zero byte, where a C-string constructor would
    // stop at it.
    put(store, std::string("[{\"game\":\"a\0b", 13));
    wdra::bad_copy_result r = wdra::keep_bad_copy(store.string());
    EXPECT_EQ(r.what, wdra::bad_copy_result::kept);
    EXPECT_NE(r.note.find(store.string() + ".bad"), std::string::npos);
    EXPECT_EQ(get(dir / "Clock.db.bad"), get(store));  // every byte, the zero included
    struct stat st;
    ASSERT_EQ(::stat((dir / "Clock.db.bad").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    put(store, "later damage");
    r = wdra::keep_bad_copy(store.string());
    EXPECT_EQ(r.what, wdra::bad_copy_result::earlier_kept);
    EXPECT_NE(r.note.find("earlier"), std::string::npos);
    // The copy still holds the first 13 bytes, not "later damage".
    EXPECT_EQ(get(dir / "Clock.db.bad"), std::string("[{\"game\":\"a\0b", 13));
}

TEST_F(BadCopy, AMissingFileOrALinkInItsPlaceIsReported) {
    EXPECT_EQ(wdra::keep_bad_copy((dir / "missing.json").string()).what, wdra::bad_copy_result::failed);
    // A failed read must not leave a ".bad" file behind.
    EXPECT_FALSE(fs::exists(dir / "missing.json.bad"));

    // The damaged file itself a link: its target is not copied.
    put(dir / "elsewhere", "theirs");
    // keep_bad_copy opens with O_NOFOLLOW, so the link gives ELOOP: the target is not read and no
    // copy is made.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "shared_user.db").c_str()), 0);
    EXPECT_EQ(wdra::keep_bad_copy((dir / "shared_user.db").string()).what, wdra::bad_copy_result::failed);
    EXPECT_FALSE(fs::exists(dir / "shared_user.db.bad"));
}

TEST_F(BadCopy, WhatIsNoStoreIsNotCopied) {
    for (const odd_files::kind k : odd_files::all_kinds) {
        const fs::path store = dir / "Clock.db";
        fs::remove_all(store);
        ASSERT_TRUE(odd_files::make(k, store.string())) << odd_files::name_of(k);
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                const wdra::bad_copy_result r = wdra::keep_bad_copy(store.string());
                return std::to_string(r.what) + "|" + r.note;
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(run.finished) << odd_files::name_of(k) << ": " << run.failure;
        // failed is the third enumerator, 2, a single digit, so the first two characters are that
        // digit and the bar.
        EXPECT_EQ(run.answer.substr(0, 2), std::to_string(wdra::bad_copy_result::failed) + "|") << odd_files::name_of(k);
        // Each refusal reason written by keep_bad_copy begins with "it is", so this prefix covers
        // every kind without naming the reason.
        EXPECT_NE(run.answer.find(store.string() + " could not be read and could not be kept: it is"), std::string::npos)
            << run.answer;
        EXPECT_FALSE(fs::exists(dir / "Clock.db.bad")) << odd_files::name_of(k);
    }
}

// ".bad" taken by something that is not an earlier copy of ours: the damaged
// text still goes somewhere, and nothing is written through a link.
TEST_F(BadCopy, BadNameTakenByALinkOrFolderKeepsTheCopyUnderTheNextFreeName) {
    put(dir / "elsewhere", "theirs");
    struct row {
        const char* what;
        std::function<void(const fs::path&)> take;
    } const rows[] = {
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere", p); }},
        {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const row& r : rows) {
        const fs::path store = dir / "myqq.json";
        put(store, "[{ damaged");
        r.take(dir / "myqq.json.bad");
        const wdra::bad_copy_result kept = wdra::keep_bad_copy(store.string());
        EXPECT_EQ(kept.what, wdra::bad_copy_result::kept) << r.what << ": " << kept.note;
        EXPECT_NE(kept.note.find(store.string() + ".bad.1"), std::string::npos) << kept.note;
        EXPECT_EQ(get(dir / "myqq.json.bad.1"), "[{ damaged") << r.what;
        EXPECT_EQ(get(dir / "elsewhere"), "theirs") << r.what;
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << r.what;

        // That copy is now the earlier one: later damage leaves it as it is.
        put(store, "later damage");
        // ".bad" is still taken by the non-regular entry, so the search moves on to ".bad.1",
        // finds a regular file there and reports earlier_kept.
        EXPECT_EQ(wdra::keep_bad_copy(store.string()).what, wdra::bad_copy_result::earlier_kept) << r.what;
        EXPECT_EQ(get(dir / "myqq.json.bad.1"), "[{ damaged") << r.what;
        // remove_all clears the folder row as well as the links, so each row starts from the same
        // state.
        fs::remove_all(dir / "myqq.json.bad");
        fs::remove(dir / "myqq.json.bad.1");
    }
}

}  // namespace
