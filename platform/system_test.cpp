/*
 * Checks the system helpers against the live process: the tick moves forward, resident memory
 * covers a freshly filled megabyte, TMPDIR counts only when absolute, and own programs resolve
 * only beside the test binary, with starts refused for bare names, missing programs and oversized
 * secrets.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

TEST(system, tick_count_moves_forward_by_milliseconds) {
    std::uint32_t before = tick_count();
    // Filling every byte with 1 touches every page, so the megabyte counts toward resident memory.
    std::vector<char> work(1 << 20, 1);
    std::uint32_t elapsed = tick_count() - before;  // unsigned: right across the wrap
    EXPECT_LT(elapsed, 10000u);
    EXPECT_GT(resident_memory_bytes().value_or(0), work.size());
    work.clear();
    trim_working_set();
}

TEST(system, temp_folder_follows_tmpdir_and_ends_in_a_slash) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because a later setenv may invalidate the pointer getenv returned.
    std::string old = saved ? saved : "";
    ::setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(temp_folder(), "/var/tmp/x/");
    ::setenv("TMPDIR", "relative", 1);
    EXPECT_EQ(temp_folder(), "/tmp/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(temp_folder(), "/tmp/");
    if (saved)
        ::setenv("TMPDIR", old.c_str(), 1);
}

TEST(system, own_programs_lie_in_our_folder) {
    EXPECT_EQ(std::filesystem::path(program_path()).filename(), "platform_test");
    EXPECT_EQ(own_program_path("wen_view"), program_folder() + "/wen_view");
    // Each is refused: empty, a dot name, a path climbing out, an absolute path, or a name with a
    // folder part.
    for (const char* bad : {"", ".", "..", "../wen_view", "/usr/bin/wen_view", "Bin/wen_view"})
        EXPECT_THROW(own_program_path(bad), std::invalid_argument) << bad;

    // Never through a search path; a missing program starts nothing.
    EXPECT_FALSE(process::start("platform_test", {}));
    EXPECT_FALSE(process::start(own_program_path("no_such_program"), {}));
    start_options too_long;
    // One byte over max_secret_size makes start refuse a program that otherwise exists.
    too_long.secret = std::string(max_secret_size + 1, 'x');
    EXPECT_FALSE(process::start(program_path(), {}, too_long));
}

}  // namespace
}  // namespace platform
