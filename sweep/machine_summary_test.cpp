/*
 * Checks the summary's parsers and formatters on given texts, mostly as tables of inputs and exact
 * expected strings. One test reads this machine and only checks that each value is plausible, so
 * it needs a Linux host with readable /proc files.
 */
#include "sweep/machine_summary.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sweep {
namespace {

TEST(FormatSize, PicksTheUnitAndTwoPlaces) {
    // The rows sit on the unit borders: 1023 stays bytes, 2^20 − 1 rounds to "1024.00 KB" but
    // stays KB, and 16 TiB stays in GB because no larger unit exists.
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0.00B"},
        {512, "512.00B"},
        {1023, "1023.00B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {(1u << 20) - 1, "1024.00 KB"},
        {1u << 20, "1.00 MB"},
        {5u * (1u << 20) + (1u << 19), "5.50 MB"},
        {std::uint64_t(2) << 30, "2.00 GB"},
        {std::uint64_t(16) << 40, "16384.00 GB"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(SystemVersionText, NamesTheSystemAndItsKernel) {
    struct row {
        const char* os_release;
        const char* name;
        const char* release;
        const char* machine;
        const char* text;
    };
    // Rows cover a pretty name, name plus version with single quotes and escapes, no os-release at
    // all, and an empty pretty name with no kernel parts, which gives empty text.
    const row rows[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n", "Linux", "6.1.0-18-amd64",
         "x86_64", "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64 (x86_64)"},
        // Without a pretty name: name and version; single quotes and escapes as the shell reads them.
        {"NAME='Some OS'\nVERSION=\"1 \\\"Dune\\\"\"\n", "Linux", "5.10", "aarch64",
         "Some OS 1 \"Dune\" Linux 5.10 (aarch64)"},
        {"", "Linux", "6.1.0", "x86_64", "Linux 6.1.0 (x86_64)"},
        {"PRETTY_NAME=\n", "", "", "", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(system_version_text(r.os_release, r.name, r.release, r.machine), r.text) << r.os_release;
}

TEST(CpuName, ReadsTheModelName) {
    // The first "model name" wins over the second processor's; the "model" line before it does not
    // match.
    EXPECT_EQ(cpu_name("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                       "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nprocessor\t: 1\n"
                       "model name\t: second\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    // Without a model name the Hardware line is used; the blank line between is skipped.
    EXPECT_EQ(cpu_name("processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\n"), "BCM2835");
    EXPECT_EQ(cpu_name("processor\t: 0\n"), "");
}

TEST(Memory, LoadFromAvailableMemory) {
    // 2 GiB total and 512 MiB available give 75%; MemFree is ignored while MemAvailable is
    // present.
    const auto m = parse_meminfo("MemTotal:        2097152 kB\nMemFree:          100000 kB\n"
                                 "MemAvailable:     524288 kB\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->total_bytes, std::uint64_t(2) << 30);
    EXPECT_EQ(m->load_percent, 75u);
    EXPECT_EQ(memory_text(*m), "内存共2.00 GB ，75%的内存正在使用");

    // An old kernel without MemAvailable: free, buffers and cache count as available.
    const auto old = parse_meminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 100 kB\nCached: 300 kB\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->load_percent, 50u);

    // No total, or a total of zero, gives no memory status.
    EXPECT_FALSE(parse_meminfo("MemFree: 100 kB\n"));
    EXPECT_FALSE(parse_meminfo("MemTotal: 0 kB\n"));
}

TEST(Summary, SevenLabelledLinesInOrder) {
    summary_values v{"alice", "Linux", "cpu", "mem", "WebKitGTK 2.40.5", "", probe_normal};
    std::istringstream in(summary_text(v));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::vector<std::string> expected = {
        "当前用户：alice",  "系统版本：Linux",          "CPU信息 ：cpu",
        "内存信息：mem",    "IE版本  ：WebKitGTK 2.40.5", "Flash版本  ：",
        "Wendra服务通信状况  ：正常"};
    EXPECT_EQ(lines, expected);
    // The lines are joined, not ended, by line breaks.
    EXPECT_NE(summary_text(v).back(), '\n');
}

TEST(Summary, ThisMachine) {
    const summary_values v = read_summary("WebKitGTK 1.2.3", probe_running);
    EXPECT_FALSE(v.user.empty());
    EXPECT_LE(v.user.size(), 253u);
    EXPECT_NE(v.system.find("Linux"), std::string::npos);
    EXPECT_FALSE(v.cpu.empty());
    EXPECT_EQ(v.memory.rfind("内存共", 0), 0u);
    EXPECT_TRUE(v.flash.empty());
}

TEST(CutUtf8, NeverCutsACharacter) {
    EXPECT_EQ(cut_utf8("abc", 5), "abc");
    // 中 takes bytes 2 to 4, so a limit of 4 drops all of it.
    EXPECT_EQ(cut_utf8("ab中", 4), "ab");   // 中 is three bytes
    EXPECT_EQ(cut_utf8("ab中", 5), "ab中");
}

}  // namespace
}  // namespace sweep
