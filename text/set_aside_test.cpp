/*
 * Tests set_aside and store_file::save in a fresh folder under the temporary directory for each
 * test: files are made with put, each case calls the code under test, and get reads back whatever
 * ended up under the .bad names, byte for byte.
 */
#include "text/set_aside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "text/odd_files_test_util.h"
#include "text/store_file.h"

namespace fs = boost::filesystem;

namespace {

class SetAside : public ::testing::Test {
protected:
    void SetUp() override {
        // Each percent sign becomes a random character, so tests running at once get folders of
        // their own.
        dir = fs::temp_directory_path() / fs::unique_path("set_aside-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The folder may still be read-only when a test stops early, and remove_all could not
        // empty it then.
        odd_files::read_only_folder(dir.string(), false);
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Binary streams, so every byte, a zero included, is written and read as it is.
    static void put(const fs::path& f, const std::string& text) { std::ofstream(f.string(), std::ios::binary) << text; }
    static std::string get(const fs::path& f) {
        std::ifstream in(f.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

TEST_F(SetAside, WhatCouldNotBeReadIsRenamedAsItIsAndEachDamageKeepsItsOwnName) {
    const fs::path store = dir / "Clock.db";
    // The length 13 keeps the zero byte and the b after it, where a C string would stop.
    const std::string first("[{\"game\":\"a\0b", 13);
    put(store, first);
    wdra::set_aside_result r = wdra::set_aside(store.string());
    EXPECT_EQ(r.what, wdra::set_aside_result::moved);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(get(dir / "Clock.db.bad"), first);  // every byte, the zero included
    EXPECT_NE(r.note.find(store.string() + ".bad"), std::string::npos) << r.note;

    // A second damage after a first: both texts are kept.
    put(store, "later damage");
    // Clock.db.bad is taken now, so the rename passes on to Clock.db.bad.1 without touching the
    // first.
    r = wdra::set_aside(store.string());
    EXPECT_EQ(get(dir / "Clock.db.bad"), first);
    EXPECT_EQ(get(dir / "Clock.db.bad.1"), "later damage");
    EXPECT_EQ(r.name, store.string() + ".bad.1");
}

TEST_F(SetAside, AMissingFileIsNotSetAside) {
    const fs::path store = dir / "myqq.json";
    EXPECT_EQ(wdra::set_aside(store.string()).what, wdra::set_aside_result::missing);
    // Nothing is created for a missing file, not even an empty .bad.
    EXPECT_TRUE(fs::is_empty(dir));
}

// Whatever stands in the file's place that no reader can read is set aside
// whole at a store's save, also by a store that never read it: a link is
// moved, never followed.
TEST_F(SetAside, WhatNoReaderCanReadIsSetAsideUnasked) {
    struct row {
        const char* what;
        std::function<bool(const fs::path&)> make;
        std::function<bool(const fs::path&)> kept;
    };
    std::vector<row> rows;
    for (const odd_files::kind k : odd_files::all_kinds)
        rows.push_back({odd_files::name_of(k), [k](const fs::path& p) { return odd_files::make(k, p.string()); },
                        [k](const fs::path& p) { return odd_files::is_made(k, p.string()); }});
    // The superuser reads a file of mode 000: only others have it as unreadable.
    if (::geteuid() != 0)
        rows.push_back({"a file of mode 000",
                        [](const fs::path& p) {
                            put(p, "300 reminders");
                            return ::chmod(p.c_str(), 0) == 0;
                        },
                        [](const fs::path& p) {
                            ::chmod(p.c_str(), 0600);
                            // The mode is given back first so that get can read what was kept.
                            return get(p) == "300 reminders";
                        }});
    for (const row& r : rows) {
        const fs::path store = dir / "ClockCfg.ini";
        ASSERT_TRUE(r.make(store)) << r.what;
        // The store never read this file, yet its save looks at the place first and sets aside
        // what it cannot read before writing.
        const wdra::store_file::saved s = wdra::store_file(store.string()).save("[Setting]");
        EXPECT_TRUE(s.ok) << r.what << ": " << s.error;
        EXPECT_EQ(get(store), "[Setting]") << r.what;
        EXPECT_TRUE(r.kept(dir / "ClockCfg.ini.bad")) << r.what;
        EXPECT_EQ(s.aside, store.string() + ".bad") << r.what;
        // remove_all, so the next row starts from an empty folder whatever kind of thing was kept.
        fs::remove_all(dir / "ClockCfg.ini.bad");
        fs::remove(store);
    }
}

// ".bad" taken by something that is not ours to replace: the damaged file
// goes under the next free name, and nothing is written through a link.
TEST_F(SetAside, ATakenNameIsPassedOver) {
    // The target of the link rows: its text must stay theirs after every set_aside.
    put(dir / "elsewhere", "theirs");
    struct row {
        const char* what;
        std::function<void(const fs::path&)> take;
    } const rows[] = {
        {"an earlier damaged file", [](const fs::path& p) { put(p, "earlier"); }},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere", p); }},
        {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a folder with files", [](const fs::path& p) {
             fs::create_directory(p);
             put(p / "f", "f");
         }},
    };
    for (const row& r : rows) {
        const fs::path store = dir / "myqq.json";
        put(store, "[{ damaged");
        // Each row takes the first .bad name before the damaged file is set aside.
        r.take(dir / "myqq.json.bad");
        const wdra::set_aside_result s = wdra::set_aside(store.string());
        EXPECT_EQ(s.what, wdra::set_aside_result::moved) << r.what << ": " << s.note;
        EXPECT_EQ(get(dir / "myqq.json.bad.1"), "[{ damaged") << r.what;
        EXPECT_EQ(get(dir / "elsewhere"), "theirs") << r.what;
        // A link to nothing must not have been followed to create its target.
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << r.what;
        // remove_all, as the row may have left a folder with files under that name.
        fs::remove_all(dir / "myqq.json.bad");
        fs::remove(dir / "myqq.json.bad.1");
    }
}

TEST_F(SetAside, WhatCannotBeSetAsideIsLeftAsItIs) {
    const fs::path store = dir / "Clock.db";
    put(store, "[{ damaged");
    // Without a read-only folder the refusal cannot be brought about, so the test stops here.
    if (!odd_files::read_only_folder(dir.string(), true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    wdra::set_aside_result r = wdra::set_aside(store.string());
    // Writable again before the checks, so the second half can make its files and TearDown can
    // clean up.
    ASSERT_TRUE(odd_files::read_only_folder(dir.string(), false));
    // The rename is denied rather than finding the name taken, so no further .bad name is tried.
    EXPECT_EQ(r.what, wdra::set_aside_result::refused);
    EXPECT_EQ(get(store), "[{ damaged");
    EXPECT_NE(r.note.find("nothing is written over it"), std::string::npos) << r.note;

    // Every ".bad" name taken: the same.
    put(dir / "Clock.db.bad", "0");
    // With Clock.db.bad these are 1000 names, every one the set-aside loop tries.
    for (int k = 1; k < 1000; ++k)
        put(dir / ("Clock.db.bad." + std::to_string(k)), std::to_string(k));
    r = wdra::set_aside(store.string());
    EXPECT_EQ(r.what, wdra::set_aside_result::refused);
    EXPECT_EQ(get(store), "[{ damaged");
    EXPECT_NE(r.note.find("are all taken"), std::string::npos) << r.note;
}

}  // namespace
