#include "base/bad_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

namespace {

class BadCopy : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path("bad_copy-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    static void put(const fs::path& f, const std::string& text) { std::ofstream(f.string(), std::ios::binary) << text; }
    static std::string get(const fs::path& f) {
        std::ifstream in(f.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

TEST_F(BadCopy, TheFirstCopyIsKeptPrivateAndLaterDamageDoesNotReplaceIt) {
    const fs::path store = dir / "Clock.db";
    put(store, std::string("[{\"game\":\"a\0b", 13));
    wdra::bad_copy_result r = wdra::keep_bad_copy(store.string());
    EXPECT_EQ(r.what, wdra::bad_copy_result::kept);
    EXPECT_NE(r.note.find(store.string() + ".bad"), std::string::npos);
    EXPECT_EQ(get(dir / "Clock.db.bad"), get(store));  // every byte, the zero included
    struct stat st;
    ASSERT_EQ(::stat((dir / "Clock.db.bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    put(store, "later damage");
    r = wdra::keep_bad_copy(store.string());
    EXPECT_EQ(r.what, wdra::bad_copy_result::earlier_kept);
    EXPECT_NE(r.note.find("earlier"), std::string::npos);
    EXPECT_EQ(get(dir / "Clock.db.bad"), std::string("[{\"game\":\"a\0b", 13));
}

TEST_F(BadCopy, AMissingFileOrALinkInThePlaceOfEitherIsReported) {
    EXPECT_EQ(wdra::keep_bad_copy((dir / "missing.json").string()).what, wdra::bad_copy_result::failed);
    EXPECT_FALSE(fs::exists(dir / "missing.json.bad"));

    put(dir / "myqq.json", "[{");
    put(dir / "elsewhere", "theirs");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "myqq.json.bad").c_str()), 0);
    EXPECT_NE(wdra::keep_bad_copy((dir / "myqq.json").string()).what, wdra::bad_copy_result::kept);
    EXPECT_EQ(get(dir / "elsewhere"), "theirs");

    // The damaged file itself a link: its target is not copied.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "shared_user.db").c_str()), 0);
    EXPECT_EQ(wdra::keep_bad_copy((dir / "shared_user.db").string()).what, wdra::bad_copy_result::failed);
    EXPECT_FALSE(fs::exists(dir / "shared_user.db.bad"));
}

}  // namespace
