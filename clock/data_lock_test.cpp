#include "clock/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "clock/test_util.h"

namespace wclk {
namespace {

// The open descriptors of this process on `path`, with their access modes.
std::vector<int> modes_of_open(const std::string& path) {
    std::vector<int> modes;
    for (const boost::filesystem::directory_entry& e : boost::filesystem::directory_iterator("/proc/self/fd")) {
        char target[PATH_MAX + 1] = {};
        const ssize_t n = ::readlink(e.path().c_str(), target, PATH_MAX);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path)
            continue;
        const int flags = ::fcntl(std::stoi(e.path().filename().string()), F_GETFL);
        if (flags >= 0)
            modes.push_back(flags & O_ACCMODE);
    }
    return modes;
}

// The clock's lock for its life is on a regular file opened for writing (a
// lock on a network disk needs one), apart from the store's own turn, and a
// second clock on the same reminders file finds it taken.
TEST(DataLock, IsHeldOnARegularFileOpenedForWritingApartFromTheStoresTurn) {
    testing::temp_folder dir;
    const std::string db = dir.file("Clock.db");
    TDataLock first(db);
    ASSERT_TRUE(first.Held()) << first.Why();
    const std::string lock = boost::filesystem::canonical(dir.path()).string() + "/.Clock.db.clock.lock";
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(modes_of_open(lock), std::vector<int>{O_RDWR});

    TDataLock second(db);
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.Taken());

    // A save's turn is another file: this process takes it while the clock runs.
    const int turn = ::open((dir.file(".Clock.db.lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(turn, 0);
    EXPECT_EQ(::flock(turn, LOCK_EX | LOCK_NB), 0);
    ::close(turn);
}

// A lock another clock holds on the folder or on the file, in this process or another: each is a
// description of its own, as flock tells them apart.
class held_elsewhere {
public:
    explicit held_elsewhere(const std::string& path, int flags) : _fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
    ~held_elsewhere() { release(); }
    bool locked() const { return _fd >= 0 && ::flock(_fd, LOCK_EX | LOCK_NB) == 0; }
    void release() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd;
};

// Where the folder takes no new file, the clock's lock is the folder's: held,
// and a lock on the folder by anyone else is refused.
TEST(DataLock, FallsBackToTheFolderWhereTheFolderTakesNoNewFile) {
    testing::temp_folder dir;
    testing::read_only_folder read_only(dir.path());
    if (!read_only.made())
        GTEST_SKIP() << "no way to make a folder read-only here";
    TDataLock clock(dir.file("Clock.db"));
    EXPECT_TRUE(clock.Held()) << clock.Why();
    EXPECT_FALSE(clock.Taken());
    EXPECT_FALSE(boost::filesystem::exists(dir.file(".Clock.db.clock.lock")));
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_NE(::flock(folder, LOCK_EX | LOCK_NB), 0) << "the folder is not locked";
    ::close(folder);
}

// One clock per data folder whatever each could open: a clock that locked
// only the folder (started while it was read-only, or of an older version)
// or only the lock file shuts out a clock that finds the folder writable; once
// it ends, the new clock runs.
TEST(DataLock, EitherLockHeldByAnotherClockIsAnotherClock) {
    enum class holder { clock_started_read_only, older_clock_on_the_folder, older_clock_on_the_file };
    for (const holder h : {holder::clock_started_read_only, holder::older_clock_on_the_folder,
                           holder::older_clock_on_the_file}) {
        SCOPED_TRACE(static_cast<int>(h));
        testing::temp_folder dir;
        const std::string db = dir.file("Clock.db");
        std::unique_ptr<TDataLock> first;
        std::unique_ptr<held_elsewhere> older;
        switch (h) {
        case holder::clock_started_read_only: {
            testing::read_only_folder read_only(dir.path());
            if (!read_only.made())
                GTEST_SKIP() << "no way to make a folder read-only here";
            first = std::make_unique<TDataLock>(db);
            ASSERT_TRUE(first->Held()) << first->Why();
            break;  // writable again from here
        }
        case holder::older_clock_on_the_folder:
            older = std::make_unique<held_elsewhere>(dir.path(), O_RDONLY | O_DIRECTORY);
            ASSERT_TRUE(older->locked());
            break;
        case holder::older_clock_on_the_file:
            older = std::make_unique<held_elsewhere>(dir.file(".Clock.db.clock.lock"), O_RDWR | O_CREAT);
            ASSERT_TRUE(older->locked());
            break;
        }
        {
            TDataLock second(db);
            EXPECT_TRUE(second.Taken());
            EXPECT_FALSE(second.Held());
        }
        first.reset();
        older.reset();
        TDataLock after(db);
        EXPECT_TRUE(after.Held()) << "once the other clock ended: " << after.Why();
        // It holds both where it can: a clock that finds either taken does not run.
        held_elsewhere on_folder(dir.path(), O_RDONLY | O_DIRECTORY), on_file(dir.file(".Clock.db.clock.lock"), O_RDWR);
        EXPECT_FALSE(on_folder.locked());
        EXPECT_FALSE(on_file.locked());
    }
}

}  // namespace
}  // namespace wclk
