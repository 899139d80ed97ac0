#include "text/store_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <utility>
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

// Runs once, right before the next exchange puts a store's new file in place:
// another program's file arrives while the store writes.
std::function<void()> before_exchange;
// Runs after each exchange that went through, with its number (from 1).
std::function<void(int)> after_exchange;
int exchanges = 0;
// A file system that cannot exchange files.
bool refuse_exchange = false;
// A disk without room.
bool disk_full = false;

extern "C" int statvfs(const char* path, struct statvfs* buf) {
    using fn = int (*)(const char*, struct statvfs*);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "statvfs"));
    const int r = real(path, buf);
    if (r == 0 && disk_full)
        buf->f_bavail = buf->f_bfree = 1;
    return r;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    using fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "renameat2"));
    if ((flags & RENAME_EXCHANGE) && before_exchange)
        std::exchange(before_exchange, nullptr)();
    if ((flags & RENAME_EXCHANGE) && refuse_exchange) {
        errno = EINVAL;
        return -1;
    }
    const int r = real(from_dir, from, to_dir, to, flags);
    if (r == 0 && (flags & RENAME_EXCHANGE) && after_exchange)
        after_exchange(++exchanges);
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
            ::close(held.back());  // one free: the read works, the save (its turn, its temporary file) does not
            const file_text g = earlier.read();
            const wdra::store_file::saved t = earlier.save("[1 reminder]");
            said += std::to_string(g.what) + "|" + std::to_string(t.ok) + "|" + t.aside + "|" + t.error;
            // A store that never reads (a captured reply's file) looks before it writes.
            const wdra::store_file::saved w = wdra::store_file(path).save("[a reply]");
            said += "|" + std::to_string(w.ok) + "|" + w.error;
            return said;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    std::vector<std::string> said;
    boost::split(said, run.answer, [](char c) { return c == '|'; });
    ASSERT_EQ(said.size(), 10u) << run.answer;
    EXPECT_EQ(said[0], std::to_string(file_text::failed)) << run.answer;
    EXPECT_NE(said[1].find("Too many open files"), std::string::npos) << run.answer;
    EXPECT_EQ(said[2], "0") << run.answer;
    EXPECT_NE(said[3].find("not written over"), std::string::npos) << run.answer;
    EXPECT_EQ(said[4], std::to_string(file_text::ok)) << run.answer;
    EXPECT_EQ(said[5], "0") << run.answer;
    EXPECT_EQ(said[6], "") << run.answer;  // nothing set aside
    EXPECT_NE(said[7].find("Too many open files"), std::string::npos) << run.answer;
    EXPECT_EQ(said[8], "0") << run.answer;
    EXPECT_NE(said[9].find("Too many open files; it is left as it is"), std::string::npos) << run.answer;
    EXPECT_EQ(get(path), "[300 reminders]");
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));

    wdra::store_file store(path);
    const file_text f = store.read();
    EXPECT_EQ(f.what, file_text::ok);
    EXPECT_EQ(f.text, "[300 reminders]");
    EXPECT_TRUE(store.save("[300 reminders, 1 more]").ok);
    EXPECT_EQ(get(path), "[300 reminders, 1 more]");
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
}

// A store of lines, one record a line; a line with "{" is no record of it.
struct line_store {
    explicit line_store(const std::string& path, std::size_t max_bytes = max_store_bytes)
        : file(path, max_bytes) {
        const file_text f = file.read();
        if (f.what == file_text::ok && take(f.text) == wdra::found::damaged)
            file.damaged();
        std::vector<std::string> log;
        file.read_kept([this](const std::string& t) { return take(t); }, log);
    }
    // A line with "{" is damaged; the lines before it are read all the same.
    wdra::found take(const std::string& text) {
        std::string::size_type at = 0, end;
        while ((end = text.find('\n', at)) != std::string::npos) {
            const std::string line = text.substr(at, end - at);
            if (line.find('{') != std::string::npos)
                return at == 0 ? wdra::found::damaged : wdra::found::partly;
            records.insert(line);
            at = end + 1;
        }
        return text.find('{', at) == std::string::npos ? wdra::found::joined
               : at == 0                                 ? wdra::found::damaged
                                                         : wdra::found::partly;
    }
    std::string text() const {
        std::string t;
        for (const std::string& r : records)
            t += r + "\n";
        return t;
    }
    wdra::store_file::saved add(const std::string& record) {
        records.insert(record);
        return file.save([this] { return text(); }, [this](const std::string& t) { return take(t); }, true);
    }
    wdra::store_file file;
    std::set<std::string> records;
};

// Whatever another program did to the file since the store read it, no
// record is lost: the same bytes are the same file, a list the store can
// read is read in, and only what it cannot read is set aside.
TEST_F(StoreFile, AFileInTheStoresPlaceIsReadInAndOnlyWhatCannotBeReadIsSetAside) {
    const auto later = [](const std::string& p) {
        struct timespec t[2] = {{0, UTIME_OMIT}, {2000000000, 0}};  // a coarse clock could give the same time
        ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    };
    struct row {
        const char* what;
        std::string first;  // in place before the store reads; empty: no file
        std::function<void(const std::string&)> meanwhile;
        std::string after;  // the file after the store added "mine"
        std::string bad;    // what was set aside; empty: nothing
    };
    const row rows[] = {
        {"its own file, untouched", "a\n", [](const std::string&) {}, "a\nmine\n", ""},
        {"its own file removed", "a\n", [](const std::string& p) { ::unlink(p.c_str()); }, "a\nmine\n", ""},
        {"touched", "a\n", later, "a\nmine\n", ""},
        {"the same bytes copied back", "a\n",
         [&](const std::string& p) {
             put(p + ".copy", get(p));
             later(p + ".copy");
             ::rename((p + ".copy").c_str(), p.c_str());
         },
         "a\nmine\n", ""},
        {"another list renamed into place", "a\n",
         [](const std::string& p) {
             put(p + ".new", "b\n");
             ::rename((p + ".new").c_str(), p.c_str());
         },
         "a\nb\nmine\n", ""},
        {"rewritten in place at the same size", "a\n",
         [&](const std::string& p) {
             put(p, "c\n");
             later(p);
         },
         "a\nc\nmine\n", ""},
        {"rewritten in place at the same size, its modification time put back", "a\n",
         [&](const std::string& p) {
             struct stat was {};
             ::stat(p.c_str(), &was);
             const int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "c", 1, 0), 1);
             ::close(fd);
             const struct timespec t[2] = {was.st_atim, was.st_mtim};
             ::utimensat(AT_FDCWD, p.c_str(), t, 0);
         },
         "a\nc\nmine\n", ""},
        {"a list where there was none", "", [](const std::string& p) { put(p, "b\n"); }, "b\nmine\n", ""},
        {"damaged text put in place", "a\n", [](const std::string& p) { put(p, "{ dam"); }, "a\nmine\n", "{ dam"},
        {"its own damaged file, touched", "{ dam", later, "mine\n", "{ dam"},
    };
    for (const row& r : rows) {
        if (!r.first.empty())
            put(path, r.first);
        line_store store(path);
        r.meanwhile(path);
        const wdra::store_file::saved s = store.add("mine");
        EXPECT_TRUE(s.ok) << r.what << ": " << s.error;
        EXPECT_EQ(get(path), r.after) << r.what;
        if (r.bad.empty()) {
            EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << r.what;
            EXPECT_EQ(s.aside, "") << r.what;
        } else {
            EXPECT_EQ(get(path + ".bad"), r.bad) << r.what;
            EXPECT_EQ(s.aside, path + ".bad") << r.what;
        }
        // What it wrote is its own: the next save writes over it.
        EXPECT_TRUE(store.add("more").ok) << r.what;
        EXPECT_EQ(get(path), r.after + "more\n") << r.what;
        EXPECT_FALSE(fs::exists(path + ".bad.1")) << r.what;
        fs::remove(path);
        fs::remove(path + ".bad");
    }
}

// Its own bytes touched or copied back are its own file: a record it removed
// since does not come back from them.
TEST_F(StoreFile, ItsOwnBytesTouchedOrCopiedBackBringNoRemovedRecordBack) {
    const std::function<void(const std::string&)> rows[] = {
        [](const std::string& p) {
            struct timespec t[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
            ::utimensat(AT_FDCWD, p.c_str(), t, 0);
        },
        [](const std::string& p) {
            put(p + ".copy", get(p));
            ::rename((p + ".copy").c_str(), p.c_str());
        },
    };
    for (const auto& meanwhile : rows) {
        put(path, "a\nb\n");
        line_store store(path);
        store.records.erase("b");  // removed; its save comes with the next change
        meanwhile(path);
        EXPECT_TRUE(store.add("mine").ok);
        EXPECT_EQ(get(path), "a\nmine\n");
    }
}

// A file another program puts in place while the store writes its new one
// comes out of the place whole: a list is read in and written once more,
// anything else is kept under a ".bad" name.
TEST_F(StoreFile, AFilePutInPlaceDuringASaveIsKept) {
    struct row {
        const char* what;
        std::string theirs;
        std::string after;
        std::string bad;
        std::size_t max_bytes = max_store_bytes;
    };
    const row rows[] = {
        {"a list", "b\n", "a\nb\nmine\n", ""},
        {"the store's own bytes", "a\n", "a\nmine\n", ""},
        {"damaged text", "{ dam", "a\nmine\n", "{ dam"},
        {"a list read in part", "b\n{ dam\n", "a\nb\nmine\n", "b\n{ dam\n"},
        {"a list too large to join", std::string(60, 'x') + "\n", "a\nmine\n", std::string(60, 'x') + "\n", 64},
    };
    for (const row& r : rows) {
        put(path, "a\n");
        line_store store(path, r.max_bytes);
        before_exchange = [&] {
            put(path + ".new", r.theirs);
            ::rename((path + ".new").c_str(), path.c_str());
        };
        const wdra::store_file::saved s = store.add("mine");
        before_exchange = nullptr;
        EXPECT_TRUE(s.ok) << r.what << ": " << s.error;
        EXPECT_EQ(get(path), r.after) << r.what;
        if (r.bad.empty()) {
            EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << r.what;
        } else {
            EXPECT_EQ(get(path + ".bad"), r.bad) << r.what;
            EXPECT_EQ(s.aside, path + ".bad") << r.what;
            // What could be read of it is in the file, and the store says so.
            EXPECT_EQ(s.aside_read_in, r.after.find('b') != std::string::npos) << r.what;
        }
        fs::remove(path + ".bad");
    }
}

// A store of one whole record gives way to a readable file, whether it finds
// it before its write or it comes out during it; it sets aside only one it
// cannot read.
TEST_F(StoreFile, AWholeRecordGivesWayToAReadableFileThatComesOutDuringItsWrite) {
    const auto ours = [](const std::string& text) { return text.rfind("[", 0) == 0; };
    struct row {
        const char* what;
        std::string theirs;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {"a record of its kind", "[theirs]", {".Clock.db.lock", "Clock.db"}},
        {"something else", "{ dam", {".Clock.db.lock", "Clock.db", "Clock.db.bad"}},
    };
    for (const row& r : rows) {
        put(path, "[first]");
        wdra::store_file record(path);
        record.read();
        before_exchange = [&] {
            put(path + ".new", r.theirs);
            ::rename((path + ".new").c_str(), path.c_str());
        };
        const wdra::store_file::saved s = record.save("[mine]", false, ours);
        before_exchange = nullptr;
        EXPECT_TRUE(s.ok) << r.what << ": " << s.error;
        EXPECT_EQ(get(path), "[mine]") << r.what;
        EXPECT_EQ(names(), r.names) << r.what;
        fs::remove(path + ".bad");
    }
}

// A file that came out of an exchange is read in by the next start, however
// the save that brought it out ended, and no clean-up of another process
// takes it meanwhile.
TEST_F(StoreFile, AFileThatCameOutOfAnExchangeIsReadInByTheNextStartAfterAKill) {
    struct row {
        const char* what;
        int killed_after;  // exchanges; 0: the save ends
    };
    const row rows[] = {
        {"killed right after the exchange", 1},
        {"killed between the read-in and the second write", -1},
        {"not killed", 0},
    };
    for (const row& r : rows) {
        put(path, "a\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            line_store store(path);
            before_exchange = [&] {
                put(path + ".new", "b\n");
                ::rename((path + ".new").c_str(), path.c_str());
            };
            after_exchange = [&](int n) {
                if (n == r.killed_after)
                    ::_exit(0);
                if (r.killed_after < 0)
                    before_exchange = [] { ::_exit(0); };
            };
            ::_exit(store.add("mine").ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.what;
        remove_stale_temp_files(mb_to_wide(dir.string(), cp_utf8));  // another process's clean-up
        line_store next(path);
        EXPECT_EQ(next.records, (std::set<std::string>{"a", "b", "mine"})) << r.what;
        EXPECT_TRUE(next.add("later").ok) << r.what;
        EXPECT_EQ(get(path), "a\nb\nlater\nmine\n") << r.what;
        EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << r.what;
        fs::remove(path);
    }
}

// Where the file system cannot exchange, a list put in place right before
// the rename is read in first; that the folder cannot exchange is said once.
TEST_F(StoreFile, WithoutAnExchangeAListPutInPlaceBeforeTheRenameIsReadIn) {
    put(path, "a\n");
    line_store store(path);
    refuse_exchange = true;
    before_exchange = [&] {
        put(path + ".new", "b\n");
        ::rename((path + ".new").c_str(), path.c_str());
    };
    const wdra::store_file::saved s = store.add("mine");
    const wdra::store_file::saved again = store.add("more");
    refuse_exchange = false;
    before_exchange = nullptr;
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(get(path), "a\nb\nmine\nmore\n");
    const auto said = [](const wdra::store_file::saved& x) {
        return std::count_if(x.log.begin(), x.log.end(),
                             [](const std::string& l) { return l.find("cannot exchange") != std::string::npos; });
    };
    EXPECT_EQ(said(s) + said(again), 1) << ::testing::PrintToString(s.log) << ::testing::PrintToString(again.log);
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
}

// A writer that holds the turn and does not go on (stopped, or hung on a
// network disk) costs a save its bounded wait, the next saves nothing, and
// once it lets go the store's records reach the file.
TEST_F(StoreFile, AHeldTurnFailsTheSaveWithinItsBoundAndTheFileIsReachedOnceItIsFree) {
    put(path, "a\n");
    line_store store(path);
    odd_files::lock_holder holder(store.file.lock_path());
    ASSERT_TRUE(holder.holding());
    using clock = std::chrono::steady_clock;
    const auto first_at = clock::now();
    const wdra::store_file::saved first = store.add("mine");
    const auto first_took = clock::now() - first_at;
    const auto second_at = clock::now();
    const wdra::store_file::saved second = store.add("more");
    const auto second_took = clock::now() - second_at;
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.why, wdra::store_file::trouble::busy);
    EXPECT_NE(first.error.find("held by another program"), std::string::npos) << first.error;
    EXPECT_GE(first_took, wdra::store_file::default_turn_wait - std::chrono::milliseconds(50));
    EXPECT_LT(first_took, std::chrono::seconds(10));
    EXPECT_FALSE(second.ok);
    EXPECT_LT(second_took, wdra::store_file::default_turn_wait / 2) << "a save after a wait that ran out waits no more";
    EXPECT_EQ(get(path), "a\n");

    holder.release();
    const wdra::store_file::saved free = store.add("last");
    EXPECT_TRUE(free.ok) << free.error;
    EXPECT_EQ(get(path), "a\nlast\nmine\nmore\n");
}

// A full disk is not written to at every try: a save without room fails at
// once and writes nothing; with room again the records reach the file.
TEST_F(StoreFile, AFolderWithoutRoomIsNotWrittenTo) {
    put(path, "a\n");
    line_store store(path);
    {
        std::lock_guard<std::mutex> hold(disk_log::lock);
        disk_log::events.clear();
        disk_log::recording = true;
    }
    disk_full = true;
    const wdra::store_file::saved s = store.add(std::string(100000, 'x'));
    disk_full = false;
    {
        std::lock_guard<std::mutex> hold(disk_log::lock);
        disk_log::recording = false;
    }
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.why, wdra::store_file::trouble::no_space);
    EXPECT_EQ(s.where, dir.string() + "/");
    EXPECT_EQ(disk_log::events, std::vector<std::string>{}) << "nothing written, synced or renamed";
    EXPECT_EQ(get(path), "a\n");
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
    EXPECT_TRUE(store.add("b").ok);
    EXPECT_EQ(get(path).size(), 100000u + 5u);  // "a", "b" and the long line
}

// Two processes that each hold the store from one read and save in turn:
// every record of both stays in the file, and no copy is made.
TEST_F(StoreFile, TwoProcessesSavingInTurnKeepEveryRecordAndMakeNoCopy) {
    constexpr int each = 500;
    line_store first(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        line_store second(path);
        bool ok = true;
        for (int i = 0; i < each; ++i)
            ok = second.add("child " + std::to_string(i)).ok && ok;
        ::_exit(ok ? 0 : 1);
    }
    int failed = 0;
    for (int i = 0; i < each; ++i)
        failed += first.add("parent " + std::to_string(i)).ok ? 0 : 1;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failed, 0);
    line_store after(path);
    EXPECT_EQ(after.records.size(), std::size_t(2 * each));
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
}

// What a save cannot do safely it does not do: the file stays as it is.
TEST_F(StoreFile, ASaveThatCannotBeDoneSafelyWritesNothing) {
    struct row {
        const char* what;
        std::function<void()> make;
        std::string record;
        const char* said;
    };
    const row rows[] = {
        {"a link planted as the lock", [&] { fs::create_symlink(dir / "elsewhere", turn_lock_of(path)); }, "mine",
         "take the store's turn"},
        {"a folder as the lock", [&] { fs::create_directory(turn_lock_of(path)); }, "mine", "take the store's turn"},
        {"records past the read limit", [] {}, std::string(100, 'x'), "a start reads"},
    };
    for (const row& r : rows) {
        put(path, "a\n");
        r.make();
        line_store store(path, 100);
        const wdra::store_file::saved s = store.add(r.record);
        EXPECT_FALSE(s.ok) << r.what;
        EXPECT_NE(s.error.find(r.said), std::string::npos) << r.what << ": " << s.error;
        EXPECT_EQ(s.log, std::vector<std::string>{s.error}) << r.what;
        EXPECT_EQ(get(path), "a\n") << r.what;
        EXPECT_FALSE(fs::exists(dir / "elsewhere")) << r.what;
        fs::remove_all(turn_lock_of(path));
    }
    // The next start reads what is there.
    line_store again(path, 100);
    EXPECT_EQ(again.records, std::set<std::string>{"a"});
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
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db", "Clock.db.bad"}));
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
