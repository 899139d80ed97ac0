/*
 * Checks that file_stream's descriptor is close-on-exec for writing and for reading, that the
 * written bytes read back, and that opening a missing file fails, finding the descriptor through
 * /proc/self/fd.
 */
#include "navi/http/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>

namespace http {
namespace {

namespace fs = boost::filesystem;

// The descriptor flags of the process's open file whose path is `path`; -1 when none is open.
int open_file_flags(const fs::path& path) {
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
        char target[4096];
        // readlink does not end the text with a zero byte, so only n bytes are used.
        const ssize_t n = ::readlink(e.path().c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == path.string())
            return ::fcntl(std::stoi(e.path().filename().string()), F_GETFD);
    }
    return -1;
}

TEST(FileStream, WritesAndReadsBackWithItsDescriptorClosedOnExec) {
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("file_stream_%%%%%%%%");
    fs::create_directories(dir);
    // Made canonical because the links under /proc/self/fd give the resolved path, which would not
    // match a temporary path that goes through a symbolic link.
    const fs::path file = fs::canonical(dir) / "entry";
    {
        file_stream out(file.string(), std::ios::out | std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out.is_open());
        const int flags = open_file_flags(file);
        ASSERT_NE(flags, -1);
        EXPECT_TRUE(flags & FD_CLOEXEC) << "a child started now would inherit the file being written";
        out.write("0123456789", 10);
        out.close();
        EXPECT_FALSE(out.fail());
    }
    file_stream in(file.string(), std::ios::in | std::ios::binary);
    ASSERT_TRUE(in.is_open());
    EXPECT_TRUE(open_file_flags(file) & FD_CLOEXEC);
    char got[16] = {};
    in.read(got, sizeof got);
    EXPECT_EQ(std::string(got, in.gcount()), "0123456789");
    // 16 bytes asked for and only 10 there, so the read reached the end.
    EXPECT_TRUE(in.eof());

    file_stream missing((dir / "missing").string(), std::ios::in | std::ios::binary);
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace http
