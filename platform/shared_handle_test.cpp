#include "platform/shared_handle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/child_test_util.h"

namespace platform {
namespace {

std::string object_name(const std::string& tag, const std::string& name) {
    return "wendra." + std::to_string(::geteuid()) + "." + tag + "." + name;
}

// An object as a publisher in another runtime folder leaves it, last written
// `age` seconds ago.
::testing::AssertionResult leave_object(const std::string& object, window_handle stored, time_t age) {
    const int fd = ::shm_open(("/" + object).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return ::testing::AssertionFailure() << object << ": " << std::strerror(errno);
    const timespec when[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    const bool left = ::write(fd, &stored, sizeof stored) == ssize_t(sizeof stored) && ::futimens(fd, when) == 0;
    const int error = errno;
    ::close(fd);
    if (!left)
        return ::testing::AssertionFailure() << object << ": " << std::strerror(error);
    return ::testing::AssertionSuccess();
}

bool object_exists(const std::string& object) {
    struct stat st;
    return ::stat(("/dev/shm/" + object).c_str(), &st) == 0;
}

window_handle handle_of(pid_t pid) { return (window_handle(pid) << 32) | 1; }

// A killed clock's object in another runtime folder (another session) is not
// replaced by the next clock: the next one removes it when its publisher is
// gone, and keeps it while the publisher lives.
TEST(shared_handle, a_new_publisher_removes_objects_whose_publisher_is_gone) {
    const std::string name = "STALE_HANDLE_" + std::to_string(::getpid());
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const pid_t later = ::fork();  // alive, but started after its object was written
    ASSERT_GE(later, 0);
    if (later == 0) {
        ::pause();
        ::_exit(0);
    }

    struct row {
        const char* tag;
        window_handle stored;
        time_t age;
        bool kept;
    } rows[] = {
        {"00000000000000d1", handle_of(dead), 0, false},
        {"00000000000000d2", 0, 0, false},
        {"00000000000000d3", handle_of(later), 3600, false},
        {"00000000000000a1", handle_of(::getpid()), 0, true},
        {"00000000000000a2", handle_of(1), 0, ::geteuid() == 0},  // alive; another user's unless we are root
    };
    // A failure here fails the test; the rest still runs, so that the child and the objects go.
    for (const row& r : rows)
        EXPECT_TRUE(leave_object(object_name(r.tag, name), r.stored, r.age));
    EXPECT_TRUE(leave_object(object_name("00000000000000e1", name + "_OTHER"), handle_of(dead), 0));

    {
        shared_handle published(name, handle_of(::getpid()));
        EXPECT_TRUE(published.ok());
        for (const row& r : rows)
            EXPECT_EQ(object_exists(object_name(r.tag, name)), r.kept) << r.tag;
        EXPECT_TRUE(object_exists(object_name("00000000000000e1", name + "_OTHER"))) << "another name's";
    }
    ::kill(later, SIGKILL);
    ::waitpid(later, nullptr, 0);
    for (const row& r : rows)
        ::shm_unlink(("/" + object_name(r.tag, name)).c_str());
    ::shm_unlink(("/" + object_name("00000000000000e1", name + "_OTHER")).c_str());
}

// A name another user made first is never written to nor read from, and the
// publisher says who holds it; a leftover of ours, even one with wider
// rights, is made anew for us alone.
TEST(shared_handle, a_name_another_user_made_first_is_left_alone_and_told) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the name as uid 65534";
    const std::string name = "TAKEN_HANDLE_" + std::to_string(::getpid());
    const std::string object = shared_handle::object_name(name);
    const window_handle planted = handle_of(1);
    ASSERT_TRUE(
        testing::make_shm_as_other_user(object, std::string(reinterpret_cast<const char*>(&planted), sizeof planted)));
    {
        shared_handle published(name, handle_of(::getpid()));
        EXPECT_FALSE(published.ok());
        EXPECT_NE(published.failure().find(object + " is held by another user (uid 65534)"), std::string::npos)
            << published.failure();
        EXPECT_FALSE(shared_handle::read(name).has_value()) << "the other user's handle was taken as ours";
    }
    struct stat st;
    ASSERT_EQ(::stat(("/dev/shm/" + object).c_str(), &st), 0) << "the other user's object went";
    EXPECT_EQ(st.st_uid, 65534u);
    ::shm_unlink(("/" + object).c_str());

    ASSERT_TRUE(leave_object(object, planted, 0));
    ASSERT_EQ(::chmod(("/dev/shm/" + object).c_str(), 0666), 0);
    {
        shared_handle published(name, handle_of(::getpid()));
        EXPECT_TRUE(published.ok()) << published.failure();
        EXPECT_EQ(published.failure(), "");
        EXPECT_EQ(shared_handle::read(name), handle_of(::getpid()));
        ASSERT_EQ(::stat(("/dev/shm/" + object).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(object_exists(object)) << "withdrawn with its publisher";
    ::shm_unlink(("/" + object).c_str());
}

}  // namespace
}  // namespace platform
