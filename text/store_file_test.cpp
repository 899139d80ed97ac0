#include "text/store_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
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

// Each step of a save that reaches the disk, by name ("before exchange",
// "after exchange", "folder synced", "kept removed"), while it is set: a
// test kills a child process at one of them.
std::function<void(const std::string&)> on_step;
void step(const std::string& name) {
    if (on_step)
        on_step(name);
}

// The next sync of a regular file fails with this errno (0: none), right
// after `before_failing_sync` ran: another program's file arrives just before
// an I/O error or a full disk.
int fail_file_sync = 0;
std::function<void()> before_failing_sync;

extern "C" int fsync(int fd) {
    using fn = int (*)(int);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (disk_log::recording)
        disk_log::note((folder ? "sync folder " : "sync file ") + disk_log::path_of(fd));
    if (!folder && fail_file_sync) {
        if (before_failing_sync)
            std::exchange(before_failing_sync, nullptr)();
        errno = std::exchange(fail_file_sync, 0);
        return -1;
    }
    const int r = real(fd);
    if (folder)
        step("folder synced");
    return r;
}

extern "C" int rename(const char* from, const char* to) {
    using fn = int (*)(const char*, const char*);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "rename"));
    const int r = real(from, to);
    if (r == 0)
        disk_log::note(std::string("rename to ") + to);
    return r;
}

extern "C" int unlink(const char* path) {
    using fn = int (*)(const char*);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "unlink"));
    const int r = real(path);
    if (r == 0 && std::string(path).find(".kept.") != std::string::npos) {
        disk_log::note(std::string("unlink ") + path);
        step("kept removed");
    }
    return r;
}

// Runs right before each exchange that puts a store's new file in place
// (once, unless `keep_before_exchange`): another program's file arrives
// while the store writes.
std::function<void()> before_exchange;
bool keep_before_exchange = false;
// A file system that cannot exchange files.
bool refuse_exchange = false;
// A folder that reports no room (some file systems do while they take writes).
bool reports_no_room = false;

extern "C" int statvfs(const char* path, struct statvfs* buf) {
    using fn = int (*)(const char*, struct statvfs*);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "statvfs"));
    const int r = real(path, buf);
    if (r == 0 && reports_no_room)
        buf->f_bavail = buf->f_bfree = 0;
    return r;
}

// A folder that takes no ".bad" name while it is set (the errno of the refusal).
int refuse_set_aside = 0;

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    using fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "renameat2"));
    if (refuse_set_aside && std::string(to).find(".bad") != std::string::npos) {
        errno = refuse_set_aside;
        return -1;
    }
    if (flags & RENAME_EXCHANGE) {
        if (before_exchange)
            (keep_before_exchange ? before_exchange : std::exchange(before_exchange, nullptr))();
        step("before exchange");
    }
    if ((flags & RENAME_EXCHANGE) && refuse_exchange) {
        errno = EINVAL;
        return -1;
    }
    const int r = real(from_dir, from, to_dir, to, flags);
    if (r == 0 && (flags & RENAME_EXCHANGE))
        step("after exchange");
    if (r == 0)
        disk_log::note(std::string("rename to ") + to);
    return r;
}

namespace {

// The hash a kept name carries for these bytes: a save that expected them in
// place and was killed after its exchange left them under such a name.
std::string hex(const std::string& bytes) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(wdra::id_of(bytes).hash));
    return out;
}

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
// A store that was given no file name (an account of no folder) writes
// nothing, not even its lock, in the folder the process happens to run in.
TEST_F(StoreFile, AStoreWithoutAFileNameWritesNothingWhereTheProcessRuns) {
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    for (const std::string& name : std::vector<std::string>{"", dir.string() + "/"}) {
        wdra::store_file store(name);
        const wdra::store_file::saved s = store.save("[1 reminder]");
        EXPECT_FALSE(s.ok) << name;
        EXPECT_NE(s.error, "") << name;
    }
    fs::current_path(was);
    EXPECT_TRUE(fs::is_empty(dir)) << "a lock or a file was left where the process ran";
}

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
// A store that `rebuilds` makes its records the file's at each change, as
// the farm and account stores do; the others keep theirs, as the clock does.
struct line_store {
    explicit line_store(const std::string& path, std::size_t max_bytes = max_store_bytes, bool rebuilds = false,
                        std::chrono::milliseconds turn_wait = wdra::store_file::default_turn_wait)
        : file(path, max_bytes), rebuilds(rebuilds) {
        file.set_turn_wait(turn_wait);
        read();
    }
    // The store's records become the file's (and what a killed save left
    // beside it is recovered first).
    const wdra::store_file::loaded& read() {
        records.clear();
        return last = file.load([this](const std::string& t) { return take(t, SIZE_MAX); }, [this] { return text(); },
                         [this](const std::string& t, std::size_t room) { return take(t, room); }, true);
    }
    // A line with "{" is damaged; the lines before it are read all the same.
    // New lines that would take the text past `room` are not read in.
    wdra::found take(const std::string& text, std::size_t room) {
        std::vector<std::string> lines;
        std::size_t adds = 0;
        wdra::found what = wdra::found::joined;
        std::string::size_type at = 0, end;
        for (;; at = end + 1) {
            end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.find('{') != std::string::npos) {
                what = at == 0 ? wdra::found::damaged : wdra::found::partly;
                break;
            }
            if (end == std::string::npos)
                break;
            if (!records.count(line))
                adds += line.size() + 1;
            lines.push_back(line);
        }
        if (what != wdra::found::damaged && adds > room)
            return wdra::found::too_large;
        records.insert(lines.begin(), lines.end());
        return what;
    }
    std::string text() const {
        std::string t;
        for (const std::string& r : records)
            t += r + "\n";
        return t;
    }
    wdra::store_file::saved save() {
        return file.save([this] { return text(); },
                         [this](const std::string& t, std::size_t room) { return take(t, room); }, true);
    }
    wdra::store_file::saved add(const std::string& record) {
        wdra::store_file::turn turn(file);
        if (rebuilds)
            read();
        records.insert(record);
        return save();
    }
    wdra::store_file::saved remove(const std::string& record) {
        wdra::store_file::turn turn(file);
        if (rebuilds)
            read();
        records.erase(record);
        return save();
    }
    wdra::store_file file;
    bool rebuilds;
    std::set<std::string> records;
    wdra::store_file::loaded last;  // what the last read found and did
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
        bool in_place = false;  // written over in place, not renamed in
    };
    const row rows[] = {
        {"a list", "b\n", "a\nb\nmine\n", ""},
        {"the store's own bytes", "a\n", "a\nmine\n", ""},
        {"damaged text", "{ dam", "a\nmine\n", "{ dam"},
        {"a list read in part", "b\n{ dam\n", "a\nb\nmine\n", "b\n{ dam\n"},
        {"a list too large to join", std::string(60, 'x') + "\n", "a\nmine\n", std::string(60, 'x') + "\n", 64},
        {"a list rewritten in place at the same size, its time put back", "b\n", "a\nb\nmine\n", "", max_store_bytes,
         true},
    };
    for (const row& r : rows) {
        put(path, "a\n");
        line_store store(path, r.max_bytes);
        before_exchange = [&] {
            if (!r.in_place) {
                put(path + ".new", r.theirs);
                ::rename((path + ".new").c_str(), path.c_str());
                return;
            }
            struct stat was {};
            ::stat(path.c_str(), &was);
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, r.theirs.data(), r.theirs.size(), 0), static_cast<ssize_t>(r.theirs.size()));
            ::close(fd);
            const struct timespec t[2] = {was.st_atim, was.st_mtim};
            ::utimensat(AT_FDCWD, path.c_str(), t, 0);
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

// A kill at any step of a save (a power cut after it acts alike: what the
// save removed may still stand under a kept name) brings back no record the
// save removed and loses no file another program put in place: the next
// start tells the store's own old bytes from another program's by the hash
// their kept name carries.
TEST_F(StoreFile, AKillAtAnyStepOfASaveBringsNothingRemovedBackAndLosesNothingPutInPlace) {
    struct row {
        const char* step;  // killed at its first time; "" not killed
        bool exchanged;    // the new file was in place before the kill
    };
    const row rows[] = {
        {"before exchange", false}, {"after exchange", true}, {"kept removed", true},
        {"folder synced", true},    {"", true},
    };
    for (const row& r : rows)
        for (const bool theirs : {false, true}) {
            const std::string what = std::string(*r.step ? r.step : "not killed") + (theirs ? ", a list put in place" : "");
            // A store of records: "b" is removed and "mine" added in one change.
            put(path, "a\nb\n");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                line_store store(path);
                if (theirs)
                    before_exchange = [&] {
                        put(path + ".new", "c\n");
                        ::rename((path + ".new").c_str(), path.c_str());
                    };
                on_step = [&](const std::string& name) {
                    if (name == r.step)
                        ::_exit(0);
                };
                store.records.erase("b");
                ::_exit(store.add("mine").ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
            remove_stale_temp_files(mb_to_wide(dir.string(), cp_utf8));  // another process's clean-up
            line_store next(path);
            EXPECT_TRUE(next.records.count("a")) << what;
            EXPECT_EQ(next.records.count("c"), theirs ? 1u : 0u) << what;
            if (r.exchanged) {
                EXPECT_FALSE(next.records.count("b")) << what << ": a removed record came back";
                EXPECT_TRUE(next.records.count("mine")) << what;
            }
            EXPECT_TRUE(next.add("later").ok) << what;
            if (r.exchanged) {
                EXPECT_EQ(get(path).find("b\n"), std::string::npos) << what << ": a removed record came back";
            }
            EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << what;
            fs::remove(path);

            // A store of one whole record: the old record never comes back over the new one.
            put(path, "[first]");
            const pid_t writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                wdra::store_file record(path);
                record.read();
                if (theirs)
                    before_exchange = [&] {
                        put(path + ".new", "[theirs]");
                        ::rename((path + ".new").c_str(), path.c_str());
                    };
                on_step = [&](const std::string& name) {
                    if (name == r.step)
                        ::_exit(0);
                };
                ::_exit(record.save("[mine]").ok ? 0 : 1);
            }
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
            wdra::store_file again(path);
            const file_text f = again.read();
            if (r.exchanged) {
                EXPECT_EQ(f.text, "[mine]") << what;
            } else {
                EXPECT_EQ(f.text, theirs ? "[theirs]" : "[first]") << what;
            }
            EXPECT_TRUE(again.save(f.text).ok) << what;
            EXPECT_EQ(get(path), f.text) << what;
            EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << what;
            fs::remove(path);
        }
}

// What a kept name says is compared with the bytes under it: the store's old
// bytes under the name that expected them go without a word; the same name
// over other bytes, or a name an earlier version made, is read in.
TEST_F(StoreFile, AKeptFileIsTheStoresOwnOnlyWhenItsBytesAreTheOnesItsNameExpected) {
    struct row {
        const char* what;
        std::string name;  // after ".Clock.db.kept."
        std::string bytes;
        std::set<std::string> records;
    };
    const row rows[] = {
        {"the old file under its expected name", hex("a\nb\n") + ".Ab12Cd", "a\nb\n", {"a"}},
        {"another list under that name", hex("a\nb\n") + ".Ab12Cd", "a\nc\n", {"a", "c"}},
        {"an earlier version's name", "Ab12Cd", "a\nb\n", {"a", "b"}},
    };
    for (const row& r : rows) {
        put(path, "a\n");
        put((dir / (".Clock.db.kept." + r.name)).string(), r.bytes);
        line_store next(path);
        EXPECT_EQ(next.records, r.records) << r.what;
        EXPECT_TRUE(next.save().ok) << r.what;
        EXPECT_EQ(next.records, r.records) << r.what;
        EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << r.what;
        EXPECT_EQ(get(path), next.text()) << r.what;
    }
}

// The store's old bytes kept beside the file (a save killed after its
// exchange) hold nothing the place lacks only when the place is read as the
// store's text. Beside a place that is missing, cut or beyond the read limit
// they are the newest records that can be read: a start, or a save of a store
// started before, reads them in; what stands in place is set aside as ever.
TEST_F(StoreFile, TheOldBytesBesideAPlaceThatCannotBeReadAreReadIn) {
    const std::string old = "a\nb\n", large = std::string(70, 'x') + "\n";
    struct row {
        const char* what;
        std::string place;              // empty: no file
        std::set<std::string> records;  // what the store lists, but for its own
        std::string bad;                // what was set aside; empty: nothing
    };
    const row rows[] = {
        {"read as the store's text", "a\nmine\n", {"a", "mine"}, ""},
        {"missing", "", {"a", "b"}, ""},
        {"cut after its first record", "a\n{ cu", {"a", "b"}, "a\n{ cu"},
        {"cut in its first record", "{ cu", {"a", "b"}, "{ cu"},
        {"beyond the read limit", large, {"a", "b"}, large},
    };
    for (const bool at_start : {true, false})
        for (const row& r : rows) {
            const std::string what = std::string(r.what) + (at_start ? ", at a start" : ", at a save");
            std::unique_ptr<line_store> earlier;
            if (!at_start)
                earlier.reset(new line_store(path, 64));  // started on no file: its records are its own
            if (!r.place.empty())
                put(path, r.place);
            put((dir / (".Clock.db.kept." + hex(old) + ".Ab12Cd")).string(), old);
            std::set<std::string> want = r.records;
            if (at_start) {
                line_store next(path, 64);
                EXPECT_TRUE(next.last.recovered && next.last.recovery.ok) << what;
                EXPECT_EQ(next.records, want) << what;
            } else {
                EXPECT_TRUE(earlier->add("new").ok) << what;
                want.insert("new");
            }
            EXPECT_EQ(line_store(path, 64).records, want) << what;
            std::vector<std::string> files = {".Clock.db.lock", "Clock.db"};
            if (!r.bad.empty()) {
                files.push_back("Clock.db.bad");
                EXPECT_EQ(get(path + ".bad"), r.bad) << what;
            }
            EXPECT_EQ(names(), files) << what;
            fs::remove(path);
            fs::remove(path + ".bad");
        }
}

// A kept file the store cannot read (beyond the read limit) is set aside by
// the start that finds it, not judged again at every start.
TEST_F(StoreFile, AKeptFileThatCannotBeReadIsSetAsideByTheStart) {
    const std::string kept = std::string(70, 'k') + "\n";
    put(path, "a\n");
    put((dir / ".Clock.db.kept.Ab12Cd").string(), kept);
    line_store next(path, 64);
    EXPECT_EQ(next.records, std::set<std::string>{"a"});
    EXPECT_TRUE(next.last.recovered && next.last.recovery.ok);
    EXPECT_EQ(next.last.recovery.aside, path + ".bad");
    EXPECT_EQ(get(path + ".bad"), kept);
    EXPECT_EQ(get(path), "a\n");
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db", "Clock.db.bad"}));
}

// A start that gets no turn within its bound (another process's save is at
// work) lists the records in place and leaves what stands beside the file to
// that save: its new file before the exchange, or the old one after it.
TEST_F(StoreFile, AStartWithoutTheTurnListsThePlaceAndLeavesTheKeptFilesAlone) {
    struct row {
        const char* what;
        std::string place, kept;
    };
    const row rows[] = {
        {"the save's new file, before its exchange", "a\nb\n", "a\nmine\n"},
        {"the old file, after its exchange", "a\nmine\n", "a\nb\n"},
    };
    for (const row& r : rows) {
        put(path, r.place);
        const std::string kept = (dir / (".Clock.db.kept." + hex("a\nb\n") + ".Ab12Cd")).string();
        put(kept, r.kept);
        odd_files::lock_holder holder(turn_lock_of(path));
        ASSERT_TRUE(holder.holding()) << r.what;
        const auto at = std::chrono::steady_clock::now();
        line_store next(path, max_store_bytes, false, std::chrono::milliseconds(100));
        EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(10)) << r.what;
        EXPECT_EQ(next.text(), r.place) << r.what;
        EXPECT_FALSE(next.last.recovered) << r.what;
        const std::vector<std::string>& log = next.last.recovery.log;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& x) {
            return x.find("waits for the next change") != std::string::npos;
        })) << r.what << ": " << ::testing::PrintToString(log);
        EXPECT_EQ(get(kept), r.kept) << r.what;
        EXPECT_EQ(get(path), r.place) << r.what;
        holder.release();
        fs::remove(kept);
    }
}

// Only a read in the change's own turn spares its save a look at the file.
// After a read outside the turn, in a turn let go since, or before a save in
// the turn that failed, the save judges what it finds: a list another
// program put in place of the damaged text the store read is read in, not
// set aside on that text's verdict.
TEST_F(StoreFile, OnlyAReadInTheHeldTurnSparesTheSaveItsLook) {
    using turn = wdra::store_file::turn;
    struct row {
        const char* what;
        // Reads the damaged text; a turn it leaves in `held` lasts till the save.
        std::function<void(line_store&, std::unique_ptr<turn>& held)> read;
    };
    const row rows[] = {
        {"a read outside the turn", [](line_store& store, std::unique_ptr<turn>&) { store.read(); }},
        {"a read in a turn let go since",
         [](line_store& store, std::unique_ptr<turn>&) {
             turn held(store.file);
             store.read();
         }},
        {"a read before a failed save in the turn",
         [](line_store& store, std::unique_ptr<turn>& held) {
             held.reset(new turn(store.file));
             store.read();
             refuse_set_aside = EACCES;
             EXPECT_FALSE(store.save().ok) << "the damaged text cannot be set aside";
             refuse_set_aside = 0;
         }},
    };
    for (const row& r : rows) {
        put(path, "{ dam");
        line_store store(path);
        std::unique_ptr<turn> held;
        r.read(store, held);
        store.records.insert("mine");
        put(path + ".new", "b\n");  // another program's list takes the place
        ::rename((path + ".new").c_str(), path.c_str());
        const wdra::store_file::saved s = store.save();
        EXPECT_TRUE(s.ok) << r.what << ": " << s.error;
        EXPECT_EQ(get(path), "b\nmine\n") << r.what;
        EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << r.what;
        fs::remove(path);
        fs::remove(path + ".bad");
    }
}

// A save that fails after another program put its list in place changes
// nothing the store knows: the next save reads that list in. Kept lists read
// in by a save that failed reach the file with the next one, also for a
// store that makes its records the file's at each change.
TEST_F(StoreFile, AFailedSaveLeavesAListPutInPlaceToTheNextSave) {
    const auto theirs = [this](const std::string& text) {
        return [this, text] {
            put(path + ".new", text);
            ::rename((path + ".new").c_str(), path.c_str());
        };
    };
    struct row {
        const char* what;
        std::function<void()> fail;  // arms the failure of the next save
    };
    int list = 0;
    const row rows[] = {
        {"an I/O error at the file's sync",
         [&] {
             fail_file_sync = EIO;
             before_failing_sync = theirs("t" + std::to_string(++list) + "\n");
         }},
        {"a disk that is full",
         [&] {
             fail_file_sync = ENOSPC;
             before_failing_sync = theirs("t" + std::to_string(++list) + "\n");
         }},
        {"an exchange refused, and a new list at each look",
         [&] {
             refuse_exchange = keep_before_exchange = true;
             before_exchange = [&] { theirs("t" + std::to_string(++list) + "\n")(); };
         }},
    };
    for (const bool rebuilds : {false, true})
        for (const row& r : rows) {
            const std::string what = std::string(r.what) + (rebuilds ? ", a store that rebuilds" : "");
            put(path, "a\n");
            put((dir / ".Clock.db.kept.Ab12Cd").string(), "k\n");  // a killed save's
            line_store store(path, max_store_bytes, rebuilds);
            EXPECT_TRUE(store.add("first").ok) << what;  // reads the kept list in
            list = 0;
            r.fail();
            put((dir / ".Clock.db.kept.Zz99Yy").string(), "q\n");
            EXPECT_FALSE(store.add("mine").ok) << what;
            refuse_exchange = keep_before_exchange = false;
            before_exchange = nullptr;
            before_failing_sync = nullptr;
            fail_file_sync = 0;
            EXPECT_TRUE(store.add("more").ok) << what;
            // The lists came in by a rename over the file: a store that makes
            // its records the file's at each change keeps only the last one,
            // and loses its failed change with the failure.
            std::set<std::string> want = {"q", "more", "t" + std::to_string(list)};
            if (!rebuilds) {
                want.insert({"a", "k", "first", "mine"});
                for (int i = 1; i <= list; ++i)
                    want.insert("t" + std::to_string(i));
            }
            line_store next(path);
            EXPECT_EQ(next.records, want) << what;
            EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << what;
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

// The events recorded while `run` runs.
std::vector<std::string> recorded(const std::function<void()>& run) {
    {
        std::lock_guard<std::mutex> hold(disk_log::lock);
        disk_log::events.clear();
        disk_log::recording = true;
    }
    run();
    std::lock_guard<std::mutex> hold(disk_log::lock);
    disk_log::recording = false;
    return disk_log::events;
}

// Whether every kept file removed among `e` is followed by a sync of the folder.
bool each_removal_synced(const std::vector<std::string>& e, const std::string& folder) {
    bool waiting = false;
    for (const std::string& x : e) {
        if (x.rfind("unlink ", 0) == 0)
            waiting = true;
        else if (x == "sync folder " + folder)
            waiting = false;
    }
    return !waiting;
}

// What a save that did not finish left beside the file is recovered by the
// next start under the turn, before it lists a record: the store's old bytes
// (killed right after its exchange) go, the new file of a save killed before
// its exchange is read back in and written, and either removal reaches the
// disk before the start goes on. A start that finds nothing left takes no turn.
TEST_F(StoreFile, AStartRecoversWhatASaveThatDidNotFinishLeftBeforeItListsARecord) {
    struct row {
        const char* kill_at;
        std::set<std::string> records;  // what the next start lists
        const char* said;               // a line its recovery logs, or ""
    };
    const row rows[] = {
        {"after exchange", {"a", "mine"}, ""},
        {"before exchange", {"a", "b", "mine"}, "holds records of a save that did not finish; they are read back in"},
    };
    for (const row& r : rows) {
        put(path, "a\nb\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            line_store store(path);
            on_step = [&](const std::string& name) {
                if (name == r.kill_at)
                    ::_exit(0);
            };
            store.records.erase("b");
            store.add("mine");
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.kill_at;
        ASSERT_EQ(names().size(), 3u) << r.kill_at << ": " << ::testing::PrintToString(names());
        std::unique_ptr<line_store> next;
        const std::vector<std::string> e = recorded([&] { next.reset(new line_store(path)); });
        EXPECT_EQ(next->records, r.records) << r.kill_at;
        EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << r.kill_at;
        EXPECT_EQ(get(path), next->text()) << r.kill_at;
        EXPECT_TRUE(next->last.recovered && next->last.recovery.ok) << r.kill_at;
        EXPECT_TRUE(std::any_of(e.begin(), e.end(), [](const std::string& x) { return x.rfind("unlink ", 0) == 0; }))
            << r.kill_at << ": " << ::testing::PrintToString(e);
        EXPECT_TRUE(each_removal_synced(e, dir.string())) << r.kill_at << ": " << ::testing::PrintToString(e);
        const std::vector<std::string>& log = next->last.recovery.log;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& x) { return *r.said && x.find(r.said) != std::string::npos; }),
                  *r.said ? 1 : 0)
            << r.kill_at << ": " << ::testing::PrintToString(log);
        // Nothing left: the next start takes no turn.
        odd_files::lock_holder holder(turn_lock_of(path));
        ASSERT_TRUE(holder.holding());
        const auto at = std::chrono::steady_clock::now();
        EXPECT_EQ(line_store(path).records, r.records) << r.kill_at;
        EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::milliseconds(1000)) << r.kill_at;
        holder.release();
        fs::remove(path);
        fs::remove(turn_lock_of(path));
    }
}

// A kept list read in by a save that then failed (the start's write, or a
// later save that found the list itself), and a removal of one of its
// records afterwards: the removal holds in the file and in a new store, for a
// store that keeps its records and for one that rebuilds them at each change.
TEST_F(StoreFile, ARecordOfAKeptListWhoseSaveFailedCanBeRemoved) {
    for (const bool by_save : {false, true})
        for (const bool rebuilds : {false, true}) {
            const std::string what = std::string(rebuilds ? "a store that rebuilds" : "a store that keeps them") +
                                     (by_save ? ", the list found by a save" : ", the list found at its start");
            const std::string kept = (dir / ".Clock.db.kept.Ab12Cd").string();  // a killed save's
            put(path, "a\n");
            if (!by_save)
                put(kept, "k\nq\n");
            fail_file_sync = EIO;
            line_store store(path, max_store_bytes, rebuilds);  // reads a list in; the write fails
            if (by_save) {
                put(kept, "k\nq\n");
                EXPECT_FALSE(store.save().ok) << what;
            }
            EXPECT_EQ(fail_file_sync, 0) << what << ": no write was tried";
            fail_file_sync = 0;
            EXPECT_EQ(store.records, (std::set<std::string>{"a", "k", "q"})) << what;
            EXPECT_TRUE(store.remove("k").ok) << what;
            EXPECT_EQ(get(path), "a\nq\n") << what;
            EXPECT_EQ(line_store(path).records, (std::set<std::string>{"a", "q"})) << what;
            EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"})) << what;
        }
}

// Lists that come out of the place at each of a save's three writes: the
// first two are in the file and go, the last stays kept (its records are in
// memory only) until a write holds it, so a store started after this one
// stopped reads it back in; every removal is synced before the save counts.
TEST_F(StoreFile, AListThatCameOutAtTheLastWriteStaysKeptTillAWriteHoldsIt) {
    put(path, "a\n");
    line_store store(path);
    int list = 0;
    keep_before_exchange = true;
    before_exchange = [&] {
        put(path + ".new", "t" + std::to_string(++list) + "\n");
        ::rename((path + ".new").c_str(), path.c_str());
    };
    wdra::store_file::saved s;
    const std::vector<std::string> e = recorded([&] { s = store.add("mine"); });
    keep_before_exchange = false;
    before_exchange = nullptr;
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(list, 3);
    EXPECT_EQ(get(path), "a\nmine\nt1\nt2\n");
    EXPECT_EQ(names().size(), 3u) << ::testing::PrintToString(names());
    EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const std::string& x) { return x.rfind("unlink ", 0) == 0; }), 2)
        << ::testing::PrintToString(e);
    EXPECT_TRUE(each_removal_synced(e, dir.string())) << ::testing::PrintToString(e);
    EXPECT_EQ(line_store(path).records, (std::set<std::string>{"a", "mine", "t1", "t2", "t3"}));
    EXPECT_EQ(get(path), "a\nmine\nt1\nt2\nt3\n");
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
}

std::size_t entries_in(const char* folder) {
    std::size_t n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

// A writer that holds the turn and does not go on (stopped, or hung on a
// network disk) costs each save its bounded wait and leaves nothing behind
// (no thread, no descriptor); once it lets go the store's records reach the
// file.
TEST_F(StoreFile, AHeldTurnFailsEachSaveWithinItsBoundAndTheFileIsReachedOnceItIsFree) {
    put(path, "a\n");
    line_store store(path);
    odd_files::lock_holder holder(store.file.lock_path());
    ASSERT_TRUE(holder.holding());
    const std::size_t threads = entries_in("/proc/self/task"), descriptors = entries_in("/proc/self/fd");
    using clock = std::chrono::steady_clock;
    const auto wait = std::chrono::milliseconds(300);
    for (const char* record : {"mine", "more"}) {
        store.file.set_turn_wait(wait);
        const auto at = clock::now();
        const wdra::store_file::saved s = store.add(record);
        const auto took = clock::now() - at;
        EXPECT_FALSE(s.ok) << record;
        EXPECT_EQ(s.why, wdra::store_file::trouble::busy) << record;
        EXPECT_NE(s.error.find("held by another program"), std::string::npos) << s.error;
        EXPECT_GE(took, wait - std::chrono::milliseconds(20)) << record;
        EXPECT_LT(took, std::chrono::seconds(10)) << record;
    }
    for (int i = 0; i < 5; ++i) {  // a store object a command, as the account commands make them
        wdra::store_file other(path);
        other.set_turn_wait(std::chrono::milliseconds(50));
        EXPECT_FALSE(other.save("x\n").ok);
    }
    EXPECT_EQ(entries_in("/proc/self/task"), threads);
    EXPECT_EQ(entries_in("/proc/self/fd"), descriptors);
    EXPECT_EQ(get(path), "a\n");

    holder.release();
    const wdra::store_file::saved free = store.add("last");
    EXPECT_TRUE(free.ok) << free.error;
    EXPECT_EQ(get(path), "a\nlast\nmine\nmore\n");
}

// A writer that holds the turn nearly all the time but lets it go now and
// then (950 ms held, 50 ms free) does not starve a store, also after one of
// its saves ran out of its wait: each save tries up to its bound.
TEST_F(StoreFile, ABusyWriterThatLetsTheTurnGoNowAndThenDoesNotStarveASave) {
    put(path, "a\n");
    line_store store(path);
    int stop[2], held[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(held), 0);
    const pid_t busy = ::fork();
    ASSERT_GE(busy, 0);
    if (busy == 0) {
        const int fd = ::open(store.file.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct pollfd p {stop[0], POLLIN, 0};
        ::flock(fd, LOCK_EX);
        (void)!::write(held[1], "h", 1);
        ::poll(&p, 1, 1500);  // past the first save's wait
        for (int round = 0; round < 30 && ::poll(&p, 1, 0) == 0; ++round) {  // 30 s at the most
            ::flock(fd, LOCK_UN);
            ::poll(&p, 1, 50);
            ::flock(fd, LOCK_EX);
            ::poll(&p, 1, 950);
        }
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    store.file.set_turn_wait(std::chrono::milliseconds(300));
    const wdra::store_file::saved first = store.add("r0");
    EXPECT_EQ(first.why, wdra::store_file::trouble::busy);
    store.file.set_turn_wait(wdra::store_file::default_turn_wait);
    int ok = 0;
    for (int i = 1; i <= 5; ++i)
        ok += store.add("r" + std::to_string(i)).ok ? 1 : 0;
    (void)!::write(stop[1], "x", 1);
    ::waitpid(busy, nullptr, 0);
    for (int fd : {stop[0], stop[1], held[0], held[1]})
        ::close(fd);
    EXPECT_EQ(ok, 5);
    EXPECT_EQ(get(path), "a\nr0\nr1\nr2\nr3\nr4\nr5\n");
}

// The folder's room report only spaces out the tries after a write failed
// for want of room: a folder that reports none while it takes writes is
// written to; after a full disk, a save writes nothing while the report
// says there is no room, and writes as soon as it says there is.
TEST_F(StoreFile, TheRoomReportOnlySpacesOutTriesAfterAFullDisk) {
    put(path, "a\n");
    line_store store(path);
    reports_no_room = true;
    EXPECT_TRUE(store.add("b").ok) << "a folder that reports no room but takes the write";
    fail_file_sync = ENOSPC;
    const wdra::store_file::saved full = store.add(std::string(100000, 'x'));
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.why, wdra::store_file::trouble::no_space);
    {
        std::lock_guard<std::mutex> hold(disk_log::lock);
        disk_log::events.clear();
        disk_log::recording = true;
    }
    const wdra::store_file::saved again = store.add("c");
    {
        std::lock_guard<std::mutex> hold(disk_log::lock);
        disk_log::recording = false;
    }
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.why, wdra::store_file::trouble::no_space);
    EXPECT_EQ(again.where, dir.string() + "/");
    EXPECT_EQ(disk_log::events, std::vector<std::string>{}) << "nothing written, synced or renamed";
    EXPECT_EQ(get(path), "a\nb\n");
    // The report spaces tries out for a while only: past it, the save writes.
    store.file.set_no_room_pause(std::chrono::milliseconds(0));
    EXPECT_TRUE(store.add("d").ok) << "the room report is heeded only for a while after a full disk";
    reports_no_room = false;
    EXPECT_EQ(get(path).size(), 100000u + 9u);  // "a" to "d" and the long line
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
}

// Two processes that each hold the store from one read and save in turn, as
// fast as they can: every record of both stays in the file, and no copy is
// made. A save that found the turn busy past its wait (the other process
// takes it again at once) fails with that reason; the records wait in memory
// for the next save, as the programs' retries have it.
TEST_F(StoreFile, TwoProcessesSavingInTurnKeepEveryRecordAndMakeNoCopy) {
    constexpr int each = 500;
    line_store first(path);
    const auto run = [](line_store& store, const std::string& who) {
        int other = 0;
        for (int i = 0; i < each; ++i) {
            const wdra::store_file::saved s = store.add(who + " " + std::to_string(i));
            other += s.ok || s.why == wdra::store_file::trouble::busy ? 0 : 1;
        }
        bool last = false;
        for (int i = 0; i < 20 && !last; ++i)
            last = store.save().ok;
        return other == 0 && last;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        line_store second(path);
        ::_exit(run(second, "child") ? 0 : 1);
    }
    EXPECT_TRUE(run(first, "parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

// The visible lock file an earlier version left beside the store goes when
// it is empty; one that holds something, or a link, is nobody's to remove.
TEST_F(StoreFile, AnEarlierVersionsEmptyVisibleLockGoesAndNothingElse) {
    struct row {
        const char* what;
        std::function<void(const std::string&)> make;
        bool stays;
    };
    const row rows[] = {
        {"empty", [](const std::string& p) { put(p, ""); }, false},
        {"holding text", [](const std::string& p) { put(p, "notes"); }, true},
        {"a link", [this](const std::string& p) { fs::create_symlink(dir / "elsewhere", p); }, true},
        {"a link to an empty file",
         [this](const std::string& p) {
             put((dir / "empty").string(), "");
             fs::create_symlink(dir / "empty", p);
         },
         true},
    };
    for (const row& r : rows) {
        const std::string visible = path + ".lock";
        r.make(visible);
        EXPECT_TRUE(wdra::store_file(path).save("[x]").ok) << r.what;
        EXPECT_EQ(fs::symlink_status(visible).type() != fs::file_not_found, r.stays) << r.what;
        fs::remove(visible);
        fs::remove(dir / "empty");
    }
}

// The hold files beside the store, as full paths.
std::vector<std::string> held_beside(const fs::path& dir) {
    std::vector<std::string> kept;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".Clock.db.kept.", 0) == 0)
            kept.push_back(e.path().string());
    return kept;
}

// What a store holds beside its file while its turn is busy outlives the
// store: the next load, in another process, reads it in and writes it at
// once, whether the store ended (killed) or still runs and saves on. The hold
// is on disk when it answers, and is named after the bytes in place, never
// its own, so that no load takes it for the store's old file.
TEST_F(StoreFile, WhatAStoreHoldsBesideItsFileIsReadInByTheNextLoadWhetherTheStoreRunsOrNot) {
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "the store ended" : "the store runs on");
        put(path, "a\n");
        auto store = std::make_unique<line_store>(path);
        {
            odd_files::lock_holder holder(store->file.lock_path());
            ASSERT_TRUE(holder.holding());
            store->file.set_turn_wait(std::chrono::milliseconds(0));
            ASSERT_EQ(store->add("b").why, wdra::store_file::trouble::busy);
            bool held = false;
            const std::vector<std::string> e = recorded([&] { held = store->file.hold(store->text(), true); });
            ASSERT_TRUE(held);
            EXPECT_EQ(get(path), "a\n") << "the hold touched the place";
            const std::vector<std::string> kept = held_beside(dir);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(get(kept[0]), "a\nb\n");
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(wdra::id_of("a\n").hash));
            EXPECT_EQ(fs::path(kept[0]).filename().string().substr(0, 32), std::string(".Clock.db.kept.") + hash + ".");
            const auto renamed = std::find(e.begin(), e.end(), "rename to " + kept[0]);
            ASSERT_NE(renamed, e.end()) << ::testing::PrintToString(e);
            EXPECT_NE(std::find(renamed, e.end(), "sync folder " + dir.string()), e.end())
                << "answered before its name was on disk: " << ::testing::PrintToString(e);
            EXPECT_EQ(fs::status(kept[0]).permissions() & 077, 0) << "readable by others";
        }
        if (ended)
            store.reset();
        EXPECT_EQ(line_store(path).records, (std::set<std::string>{"a", "b"}));
        EXPECT_EQ(get(path), "a\nb\n");
        EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
        if (store) {
            EXPECT_TRUE(store->add("c").ok);
            EXPECT_EQ(get(path), "a\nb\nc\n");
        }
        fs::remove(path);
    }
}

// A hold replaces the one before (one list beside the file, the newest), and
// the store's own save passes over it and removes it: a record removed after
// it was held does not come back, and the removal is synced before the save
// counts.
TEST_F(StoreFile, AHoldReplacesTheOneBeforeAndTheStoresNextSaveRemovesItWithoutReadingItIn) {
    put(path, "a\n");
    line_store store(path);
    {
        odd_files::lock_holder holder(store.file.lock_path());
        ASSERT_TRUE(holder.holding());
        store.file.set_turn_wait(std::chrono::milliseconds(0));
        for (const char* record : {"b", "c"}) {
            ASSERT_FALSE(store.add(record).ok) << record;
            ASSERT_TRUE(store.file.hold(store.text(), true)) << record;
        }
        const std::vector<std::string> kept = held_beside(dir);
        ASSERT_EQ(kept.size(), 1u) << "the hold before stays";
        EXPECT_EQ(get(kept[0]), "a\nb\nc\n");
    }
    wdra::store_file::saved s;
    const std::vector<std::string> e = recorded([&] { s = store.remove("b"); });
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(get(path), "a\nc\n") << "its own hold was read back in";
    EXPECT_EQ(names(), (std::vector<std::string>{".Clock.db.lock", "Clock.db"}));
    EXPECT_TRUE(each_removal_synced(e, dir.string())) << ::testing::PrintToString(e);
    EXPECT_EQ(line_store(path).records, (std::set<std::string>{"a", "c"}));
}

// A hold follows a save's rule on room: once a write failed for want of
// room, the save's or the hold's own, a folder that reports none costs the
// hold a look and no write, and says so; once it reports room again, the
// hold is written.
TEST_F(StoreFile, AHoldAfterAFullDiskCostsALookNotAWriteUntilTheFolderHasRoom) {
    struct row {
        const char* what;
        bool hold_fails;  // the hold itself met the full disk; else the save did
    };
    int n = 0;
    for (const row r : {row{"a save met the full disk", false}, row{"a hold met the full disk", true}}) {
        SCOPED_TRACE(r.what);
        // A folder of its own: the process remembers where a write met a full disk, and the row before,
        // remembered, would stand in for the full disk this row meets.
        const fs::path folder = dir / ("row" + std::to_string(++n));
        fs::create_directories(folder);
        const std::string file = (folder / "Clock.db").string();
        put(file, "a\n");
        line_store store(file);
        odd_files::lock_holder holder(store.file.lock_path());
        ASSERT_TRUE(holder.holding());
        store.file.set_turn_wait(std::chrono::milliseconds(0));
        if (r.hold_fails) {
            ASSERT_EQ(store.add("b").why, wdra::store_file::trouble::busy);
            fail_file_sync = ENOSPC;
            EXPECT_FALSE(store.file.hold(store.text(), true));
        } else {
            holder.release();
            fail_file_sync = ENOSPC;
            ASSERT_EQ(store.add("b").why, wdra::store_file::trouble::no_space);
        }
        EXPECT_EQ(fail_file_sync, 0) << "the full disk was never met";
        reports_no_room = true;
        store.records.insert("c");
        bool held = true;
        std::string why;
        const std::vector<std::string> e = recorded([&] { held = store.file.hold(store.text(), true, &why); });
        reports_no_room = false;
        EXPECT_FALSE(held);
        EXPECT_NE(why.find("has no room"), std::string::npos) << why;
        EXPECT_EQ(e, std::vector<std::string>{}) << "written, synced or renamed";
        EXPECT_EQ(held_beside(folder), std::vector<std::string>{});
        EXPECT_TRUE(store.file.hold(store.text(), true)) << "the folder has room again";
        const std::vector<std::string> kept = held_beside(folder);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(get(kept[0]), "a\nb\nc\n");
    }
}

}  // namespace
