/*
 * Checks the report code that needs no real fault: code names, hex padding, the two-line format
 * and its cut at capacity, and the once-only write with owner-only rights. The write test runs in
 * a forked child so that the once-per-process flag is spent there. The parent waits for the child
 * through a pidfd, with a 10-second limit.
 */
#include "platform/crash_report.h"

#include <gtest/gtest.h>
#include <poll.h>
extern "C" {  // this glibc's header lacks C++ linkage
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/test_support.h"

namespace platform {
namespace {

TEST(crash_report, names_the_classic_exception_codes) {
    // The last two cases are codes with no table entry, and both fall back to the unknown name.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xC0000005, "an Access Violation"},
        {0xC0000094, "an Integer Divide by Zero"},
        {0xC000008C, "a Array Bounds Exceeded"},
        {0xC00000FD, "a Stack Overflow"},
        {0x80000003, "a Breakpoint"},
        {0xE06D7363, "a Microsoft C++ Exception"},
        {0x40000015, "an Unknown exception type"},
        {0, "an Unknown exception type"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(crash_exception_name(c.first), c.second) << std::hex << c.first;
}

TEST(crash_report, hex_text_pads_but_never_cuts) {
    EXPECT_EQ(crash_hex_text(0xC0000005, 8), "c0000005");
    EXPECT_EQ(crash_hex_text(0x33, 8), "00000033");
    EXPECT_EQ(crash_hex_text(0, 8), "00000000");
    // A value wider than width comes out whole.
    EXPECT_EQ(crash_hex_text(0x55d0c0a0b123, 8), "55d0c0a0b123");
    EXPECT_EQ(crash_hex_text(0xab, 4), "00ab");
}

TEST(crash_report, two_lines_name_program_fault_module_and_address) {
    fault_info fault;
    fault.code = exception_access_violation;
    // The expected text in the assertion below is built from these exact fields.
    fault.program_path = "/opt/wendra/Bin/wendra";
    fault.module_path = "/opt/wendra/Bin/libmer_base.so";
    fault.code_segment = 0x33;
    fault.instruction_address = 0x7f12345678ab;
    char text[512];
    // The code segment 0x33 is padded to eight digits, and the 12-digit instruction address is
    // printed whole.
    std::size_t length = format_crash_report(fault, text, sizeof(text));
    EXPECT_EQ(std::string(text, length),
              "/opt/wendra/Bin/wendra caused an Access Violation (0xc0000005) \r\n"
              "in module /opt/wendra/Bin/libmer_base.so at 0x00000033:0x7f12345678ab\r\n");

    char small[10];
    // With a 10-byte buffer, writing stops after "/opt/wendr" and the returned length is 10.
    EXPECT_EQ(format_crash_report(fault, small, sizeof(small)), sizeof(small)) << "stops at the capacity";
}

TEST(crash_report, is_written_once_with_owner_only_rights) {
    // A longer file with 0644 rights must be truncated and narrowed to 0600 by the write.
    std::string path = testing::private_runtime_base() + "/corvel_exception.txt";
    {
        std::ofstream old(path);
        old << "an older, longer report that must not survive";
    }
    ::chmod(path.c_str(), 0644);
    // Once per process: the reports are written by a child of its own, so the test holds whatever ran before
    // it in this process (a repeat of it, too). Writing is async-signal-safe, so the forked child may do it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The second call must write nothing, so the file holds only the first report.
    if (child == 0) {
        fault_info first;
        first.code = exception_cxx;
        first.program_path = "/opt/wendra/Bin/wendra";
        write_crash_report(first, path.c_str());
        fault_info second;
        second.code = exception_breakpoint;
        write_crash_report(second, path.c_str());
        ::_exit(0);
    }
    // The pidfd becomes readable when the child exits, which lets poll bound the wait. waitpid
    // with WNOHANG then reaps the child.
    const int held = ::pidfd_open(child, 0);
    ASSERT_GE(held, 0);
    pollfd ended{held, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the child writing the reports did not end within 10 s";
    ::close(held);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), child) << "the child writing the reports still runs";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The default empty module path and zero addresses give "in module  at 0x00000000:0x00000000".
    EXPECT_EQ(text.str(),
              "/opt/wendra/Bin/wendra caused a Microsoft C++ Exception (0xe06d7363) \r\n"
              "in module  at 0x00000000:0x00000000\r\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace platform
