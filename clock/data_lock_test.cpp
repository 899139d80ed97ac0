#include "clock/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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

}  // namespace
}  // namespace wclk
