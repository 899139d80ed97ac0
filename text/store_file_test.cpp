#include "text/store_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "text/odd_files_test_util.h"

namespace fs = boost::filesystem;

// What reaches the disk, in order: renames and syncs, each with the path it
// concerns, recorded while `recording` is set. The test program's own
// definitions stand before the C library's for every call in it.
namespace disk_log {
std::mutex lock;
bool recording = false;
std::vector<std::string> events;

std::string path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink(link, target, PATH_MAX);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}
void note(const std::string& e) {
    std::lock_guard<std::mutex> hold(lock);
    if (recording)
        events.push_back(e);
}
}  // namespace disk_log

extern "C" int fsync(int fd) {
    using fn = int (*)(int);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (disk_log::recording && ::fstat(fd, &st) == 0)
        disk_log::note((S_ISDIR(st.st_mode) ? "sync folder " : "sync file ") + disk_log::path_of(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    using fn = int (*)(const char*, const char*);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "rename"));
    const int r = real(from, to);
    if (r == 0)
        disk_log::note(std::string("rename to ") + to);
    return r;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    using fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "renameat2"));
    const int r = real(from_dir, from, to_dir, to, flags);
    if (r == 0)
        disk_log::note(std::string("rename to ") + to);
    return r;
}

namespace {

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path("store_file-%%%%%%%%");
        fs::create_directories(dir);
        dir = fs::canonical(dir);
        path = (dir / "Clock.db").string();
    }
    void TearDown() override {
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void put(const std::string& f, const std::string& text) { std::ofstream(f, std::ios::binary) << text; }
    static std::string get(const std::string& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }
    fs::path dir;
    std::string path;
};

// Out of descriptors, neither a read nor a save costs the good file its
// place or its text, and each says why; with descriptors again, both work.
TEST_F(StoreFile, APassingErrorLeavesTheGoodFileWhereItIs) {
    put(path, "[300 reminders]");
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            wdra::store_file store(path);
            std::vector<int> held = odd_files::use_up_descriptors();
            const file_text f = store.read();
            std::string said = std::to_string(f.what) + "|" + f.why + "|";
            const wdra::store_file::saved s = store.save("[1 reminder]");  // the read failed: refused
            said += std::to_string(s.ok) + "|" + s.error + "|";
            wdra::store_file earlier(path);
            ::close(held.back());  // one free: the read works, the save's temporary file does not
            const file_text g = earlier.read();
            const wdra::store_file::saved t = earlier.save("[1 reminder]");
            said += std::to_string(g.what) + "|" + std::to_string(t.ok) + "|" + t.note + "|" + t.error;
            return said;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    std::vector<std::string> said;
    boost::split(said, run.answer, [](char c) { return c == '|'; });
    ASSERT_EQ(said.size(), 8u) << run.answer;
    EXPECT_EQ(said[0], std::to_string(file_text::failed)) << run.answer;
    EXPECT_NE(said[1].find("Too many open files"), std::string::npos) << run.answer;
    EXPECT_EQ(said[2], "0") << run.answer;
    EXPECT_NE(said[3].find("not written over"), std::string::npos) << run.answer;
    EXPECT_EQ(said[4], std::to_string(file_text::ok)) << run.answer;
    EXPECT_EQ(said[5], "0") << run.answer;
    EXPECT_EQ(said[6], "") << run.answer;  // nothing set aside
    EXPECT_NE(said[7].find("Too many open files"), std::string::npos) << run.answer;
    EXPECT_EQ(get(path), "[300 reminders]");
    EXPECT_EQ(names(), std::vector<std::string>{"Clock.db"});

    wdra::store_file store(path);
    const file_text f = store.read();
    EXPECT_EQ(f.what, file_text::ok);
    EXPECT_EQ(f.text, "[300 reminders]");
    EXPECT_TRUE(store.save("[300 reminders, 1 more]").ok);
    EXPECT_EQ(get(path), "[300 reminders, 1 more]");
    EXPECT_EQ(names(), std::vector<std::string>{"Clock.db"});
}

// A file in the store's place that it neither read nor wrote is kept under a
// ".bad" name before the store's own list is written; its own file is not.
TEST_F(StoreFile, AFileTheStoreDidNotReadIsSetAsideBeforeItIsWritten) {
    struct row {
        const char* what;
        std::string first;  // in place before the store reads; empty: no file
        std::function<void(const std::string&)> meanwhile;
        bool replaced;
    };
    const row rows[] = {
        {"its own file, untouched", "[a]", [](const std::string&) {}, false},
        {"its own file removed", "[a]", [](const std::string& p) { ::unlink(p.c_str()); }, false},
        {"another list renamed into place", "[a]",
         [](const std::string& p) {
             put(p + ".new", "[b]");
             ::rename((p + ".new").c_str(), p.c_str());
         },
         true},
        {"rewritten in place at the same size", "[a]",
         [](const std::string& p) {
             struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             put(p, "[b]");
             ::utimensat(AT_FDCWD, p.c_str(), later, 0);  // a coarse clock could give the same time
         },
         true},
        {"damaged text put in place", "[a]", [](const std::string& p) { put(p, "[{ dam"); }, true},
        {"a file where there was none", "", [](const std::string& p) { put(p, "[b]"); }, true},
    };
    for (const row& r : rows) {
        if (!r.first.empty())
            put(path, r.first);
        wdra::store_file store(path);
        store.read();
        r.meanwhile(path);
        const std::string theirs = fs::exists(path) ? get(path) : std::string();
        EXPECT_EQ(store.replaced(), r.replaced) << r.what;
        const wdra::store_file::saved s = store.save("[mine]");
        EXPECT_TRUE(s.ok) << r.what << ": " << s.error;
        EXPECT_EQ(get(path), "[mine]") << r.what;
        if (r.replaced) {
            EXPECT_EQ(get(path + ".bad"), theirs) << r.what;
            EXPECT_EQ(s.aside, path + ".bad") << r.what;
            EXPECT_NE(s.note.find("put in place since"), std::string::npos) << r.what << ": " << s.note;
        } else {
            EXPECT_FALSE(fs::exists(path + ".bad")) << r.what;
            EXPECT_EQ(s.aside, "") << r.what;
        }
        // What it wrote is its own: the next save writes over it.
        EXPECT_FALSE(store.replaced()) << r.what;
        EXPECT_TRUE(store.save("[mine, more]").ok) << r.what;
        EXPECT_EQ(get(path), "[mine, more]") << r.what;
        fs::remove(path + ".bad.1");
        EXPECT_FALSE(fs::exists(path + ".bad.1")) << r.what;
        fs::remove(path);
        fs::remove(path + ".bad");
    }
}

TEST_F(StoreFile, WhatTheStoreCouldNotReadIsSetAsideAndWhatItNeverReadNeedNotBe) {
    // Its verdict on the text.
    put(path, "[{ damaged");
    wdra::store_file damaged(path);
    EXPECT_EQ(damaged.read().what, file_text::ok);
    damaged.damaged();
    EXPECT_TRUE(damaged.save("[]").ok);
    EXPECT_EQ(get(path + ".bad"), "[{ damaged");

    // The file's own kind.
    for (const odd_files::kind k : odd_files::all_kinds) {
        fs::remove_all(path);
        ASSERT_TRUE(odd_files::make(k, path)) << odd_files::name_of(k);
        wdra::store_file odd(path);
        EXPECT_EQ(odd.read().what, file_text::unreadable) << odd_files::name_of(k);
        EXPECT_TRUE(odd.save("[]").ok) << odd_files::name_of(k);
        EXPECT_TRUE(odd_files::is_made(k, path + ".bad.1")) << odd_files::name_of(k);
        EXPECT_EQ(get(path), "[]") << odd_files::name_of(k);
        fs::remove_all(path + ".bad.1");
    }

    // A store that only writes (it never read) replaces a readable file.
    wdra::store_file writer(path);
    EXPECT_TRUE(writer.save("[new]").ok);
    EXPECT_EQ(get(path), "[new]");
    EXPECT_EQ(names(), (std::vector<std::string>{"Clock.db", "Clock.db.bad"}));
}

TEST_F(StoreFile, ASmallReadLimitCountsAsTheFilesSize) {
    put(path, std::string(101, 'x'));
    wdra::store_file store(path, 100);
    const file_text f = store.read();
    EXPECT_EQ(f.what, file_text::unreadable);
    EXPECT_NE(f.why.find("larger than 100 bytes"), std::string::npos) << f.why;
}

// Success is reported only once the new name, and a set-aside one, are on disk.
TEST_F(StoreFile, TheFolderIsSyncedAfterEachRenameBeforeSuccess) {
    put(path, "[{ damaged");
    wdra::store_file store(path);
    store.read();
    store.damaged();
    {
        std::lock_guard<std::mutex> hold(disk_log::lock);
        disk_log::events.clear();
        disk_log::recording = true;
    }
    const bool ok = store.save("[]").ok;
    {
        std::lock_guard<std::mutex> hold(disk_log::lock);
        disk_log::recording = false;
    }
    ASSERT_TRUE(ok);
    const std::string folder = "sync folder " + dir.string();
    const std::vector<std::string>& e = disk_log::events;
    const auto at = [&](const std::string& what) {
        return std::find(e.begin(), e.end(), what) - e.begin();
    };
    const auto aside = at("rename to " + path + ".bad");
    const auto put_in = at("rename to " + path);
    ASSERT_LT(aside, static_cast<long>(e.size())) << ::testing::PrintToString(e);
    ASSERT_LT(put_in, static_cast<long>(e.size())) << ::testing::PrintToString(e);
    EXPECT_EQ(e[aside + 1], folder) << ::testing::PrintToString(e);
    ASSERT_LT(put_in + 1, static_cast<long>(e.size())) << ::testing::PrintToString(e);
    EXPECT_EQ(e[put_in + 1], folder) << ::testing::PrintToString(e);
    // The file itself before its name.
    EXPECT_LT(std::find_if(e.begin(), e.end(), [](const std::string& s) { return s.rfind("sync file ", 0) == 0; }) - e.begin(),
              put_in) << ::testing::PrintToString(e);
}

}  // namespace
