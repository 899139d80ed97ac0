#include "text/set_aside.h"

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

class SetAside : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path("set_aside-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override {
        odd_files::read_only_folder(dir.string(), false);
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void put(const fs::path& f, const std::string& text) { std::ofstream(f.string(), std::ios::binary) << text; }
    static std::string get(const fs::path& f) {
        std::ifstream in(f.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

TEST_F(SetAside, WhatCouldNotBeReadIsRenamedAsItIsAndEachDamageKeepsItsOwnName) {
    const fs::path store = dir / "Clock.db";
    const std::string first("[{\"game\":\"a\0b", 13);
    put(store, first);
    std::string note;
    EXPECT_TRUE(wdra::make_way(store.string(), true, &note));
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(get(dir / "Clock.db.bad"), first);  // every byte, the zero included
    EXPECT_NE(note.find(store.string() + ".bad"), std::string::npos) << note;

    // A second damage after a first: both texts are kept.
    put(store, "later damage");
    EXPECT_TRUE(wdra::make_way(store.string(), true, &note));
    EXPECT_EQ(get(dir / "Clock.db.bad"), first);
    EXPECT_EQ(get(dir / "Clock.db.bad.1"), "later damage");
    EXPECT_NE(note.find(store.string() + ".bad.1"), std::string::npos) << note;
}

TEST_F(SetAside, AFileThatIsFineOrMissingIsLeftAlone) {
    const fs::path store = dir / "myqq.json";
    std::string note;
    EXPECT_TRUE(wdra::make_way(store.string(), false, &note));
    EXPECT_TRUE(wdra::make_way(store.string(), true, &note));  // gone already: nothing to set aside
    EXPECT_TRUE(fs::is_empty(dir));
    put(store, "[]");
    EXPECT_TRUE(wdra::make_way(store.string(), false, &note));
    EXPECT_EQ(get(store), "[]");
    EXPECT_FALSE(fs::exists(dir / "myqq.json.bad"));

    // A dangling link is no text at all: the new file may take its place.
    fs::create_symlink(dir / "nowhere", dir / "install.db");
    EXPECT_TRUE(wdra::make_way((dir / "install.db").string(), false, &note));
    EXPECT_TRUE(fs::is_symlink(dir / "install.db"));
}

// Whatever stands in the file's place that no reader can read is set aside
// whole, with no hint from the store: a link is moved, never followed.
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
                            return get(p) == "300 reminders";
                        }});
    for (const row& r : rows) {
        const fs::path store = dir / "ClockCfg.ini";
        ASSERT_TRUE(r.make(store)) << r.what;
        std::string note;
        EXPECT_TRUE(wdra::make_way(store.string(), false, &note)) << r.what << ": " << note;
        EXPECT_FALSE(fs::exists(fs::symlink_status(store))) << r.what;
        EXPECT_TRUE(r.kept(dir / "ClockCfg.ini.bad")) << r.what;
        EXPECT_NE(note.find(store.string() + ".bad"), std::string::npos) << r.what << ": " << note;
        fs::remove_all(dir / "ClockCfg.ini.bad");
    }
}

// ".bad" taken by something that is not ours to replace: the damaged file
// goes under the next free name, and nothing is written through a link.
TEST_F(SetAside, ATakenNameIsPassedOver) {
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
        r.take(dir / "myqq.json.bad");
        std::string note;
        EXPECT_TRUE(wdra::make_way(store.string(), true, &note)) << r.what << ": " << note;
        EXPECT_EQ(get(dir / "myqq.json.bad.1"), "[{ damaged") << r.what;
        EXPECT_EQ(get(dir / "elsewhere"), "theirs") << r.what;
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << r.what;
        fs::remove_all(dir / "myqq.json.bad");
        fs::remove(dir / "myqq.json.bad.1");
    }
}

TEST_F(SetAside, WhatCannotBeSetAsideIsLeftAsItIs) {
    const fs::path store = dir / "Clock.db";
    put(store, "[{ damaged");
    if (!odd_files::read_only_folder(dir.string(), true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    std::string note;
    const bool way = wdra::make_way(store.string(), true, &note);
    ASSERT_TRUE(odd_files::read_only_folder(dir.string(), false));
    EXPECT_FALSE(way);
    EXPECT_EQ(get(store), "[{ damaged");
    EXPECT_NE(note.find("nothing is written over it"), std::string::npos) << note;

    // Every ".bad" name taken: the same.
    put(dir / "Clock.db.bad", "0");
    for (int k = 1; k < 1000; ++k)
        put(dir / ("Clock.db.bad." + std::to_string(k)), std::to_string(k));
    EXPECT_FALSE(wdra::make_way(store.string(), true, &note));
    EXPECT_EQ(get(store), "[{ damaged");
    EXPECT_NE(note.find("are all taken"), std::string::npos) << note;
}

}  // namespace
