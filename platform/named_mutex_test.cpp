/*
 * Checks that a named mutex is refused to a second holder and free once released, how names are
 * escaped into file names, and that a published shared handle outlives its window but not its
 * publisher.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/endpoint.h"
#include "platform/shared_handle.h"
#include "platform/test_support.h"

namespace platform {
namespace {

// The process id keeps parallel test runs from sharing lock files or published names.
std::string unique(const std::string& name) { return name + "_" + std::to_string(::getpid()); }

TEST(named_mutex, tells_the_second_holder_that_it_exists) {
    std::string name = unique("wendra_meridia");
    {
        named_mutex first(name);
        EXPECT_FALSE(first.already_exists());
        // Each object opens its own descriptor, so flock conflicts even within one process.
        named_mutex second(name);
        EXPECT_TRUE(second.already_exists());
    }
    // The lock file stays, but closing the descriptor freed its lock.
    named_mutex after(name);
    EXPECT_FALSE(after.already_exists()) << "free again once its holder is gone";
}

TEST(named_mutex, file_names_keep_plain_names_and_escape_the_rest) {
    EXPECT_EQ(file_name_of("WENDRA_CLOCK_MUTEX"), "WENDRA_CLOCK_MUTEX");
    EXPECT_EQ(file_name_of("../x"), "%2e.%2fx") << "never a path, never hidden";
    EXPECT_EQ(file_name_of("a b.c"), "a%20b.c");
}

TEST(shared_handle, publishes_a_handle_and_tells_a_stale_one) {
    std::string name = unique("WENDRA_CLOCK_HANDLE");
    EXPECT_FALSE(shared_handle::read(name).has_value());
    auto window = std::make_unique<endpoint>("clock", [](const message&) { return 0; });
    window_handle handle = window->handle();
    {
        shared_handle published(name, handle);
        ASSERT_TRUE(published.ok());
        EXPECT_EQ(shared_handle::read(name), handle);
        EXPECT_EQ(shared_handle::find_live(name), handle);

        // Destroying the window while its handle is still published shows read and find_live
        // diverge.
        window.reset();
        EXPECT_EQ(shared_handle::read(name), handle) << "the memory still holds it";
        EXPECT_EQ(shared_handle::find_live(name), 0u) << "but its window is gone";
    }
    EXPECT_FALSE(shared_handle::read(name).has_value()) << "withdrawn with its publisher";
}

}  // namespace
}  // namespace platform
