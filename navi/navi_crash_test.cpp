/*
 * Tests the crash report formatter, its time text, its handling of unreadable memory and too-small
 * buffers, and the report dialog shown through recorded dialogs. The layout test pins each section
 * to a line index, so any change to the report's lines must update it.
 */
#include "navi/navi_crash.h"

#include <gtest/gtest.h>

#include <cstring>

#include "navi/test_runtime.h"
#include "platform/gui/dialog.h"

namespace {

// Splits on CR LF; the piece after the last separator is always added, so text ending in CR LF
// yields a final empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
        lines.push_back(text.substr(start, p - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(CrashReport, TimeText) {
    EXPECT_EQ(wdra::crash_time_text(0), "1970-01-01 0:0:0");
    // Covers a zero-padded date with unpadded time; the next case, 2000-02-29 plus 3661 seconds,
    // checks the leap day of a century year divisible by 400.
    EXPECT_EQ(wdra::crash_time_text(1281000307), "2010-08-05 9:25:7");
    EXPECT_EQ(wdra::crash_time_text(951782400 + 3661), "2000-02-29 1:1:1");
}

TEST(CrashReport, TenSectionsInOrder) {
    wdra::crash_facts facts;
    facts.program_path = "/opt/wendra/Bin/wen_view";
    facts.user_name = "ann";
    facts.os_text = "Linux -- 6.1[platformId:x86_64]";
    facts.cpu_text = "4 processor(s) ,type x86_64";
    // The report adds this offset back, so the now_utc given below, 8 hours early, still prints
    // 9:25:7.
    facts.utc_offset_seconds = 8 * 3600;
    // Only four bytes are set and the rest are zero, hence the 28 trailing 00 entries expected.
    static const unsigned char code_bytes[32] = {0x55, 0x48, 0x89, 0xe5};
    platform::fault_info fault;
    fault.code = platform::exception_access_violation;
    fault.instruction_address = reinterpret_cast<std::uintptr_t>(code_bytes);
    fault.code_segment = 0x33;
    fault.program_path = facts.program_path.c_str();
    fault.module_path = "/opt/wendra/Bin/wen_view";
    std::vector<char> out(64 * 1024);
    const std::size_t n = wdra::format_view_report(fault, facts, 1281000307 - 8 * 3600, out.data(), out.size());
    const std::vector<std::string> lines = lines_of(std::string(out.data(), n));
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines[0], "Exception Log CreateTime:2010-08-05 9:25:7");
    EXPECT_EQ(lines[1], "/opt/wendra/Bin/wen_view caused an Access Violation (0xc0000005) ");
    EXPECT_EQ(lines[2], "in module /opt/wendra/Bin/wen_view at 0x00000033:0x" +
                            platform::crash_hex_text(fault.instruction_address, 8));
    EXPECT_EQ(lines[3], "/opt/wendra/Bin/wen_view run by ann");
    EXPECT_EQ(lines[4], "Operation System:Linux -- 6.1[platformId:x86_64]");
    EXPECT_EQ(lines[5], "Machine's CPU information:4 processor(s) ,type x86_64");
    // These indices assume the x86_64 register list, nine lines from 6 to 14.
    EXPECT_EQ(lines[6].substr(0, 6), "RIP:0x");
    EXPECT_EQ(lines[14].substr(0, 6), "RDI:0x");
    EXPECT_EQ(lines[15], "");
    std::string bytes = "Bytes at CS:EIP:55 48 89 e5 ";
    for (int i = 4; i < 32; ++i)
        bytes += "00 ";
    EXPECT_EQ(lines[16], bytes);
    EXPECT_EQ(lines[18], "CallStacks:");
    const auto modules = std::find(lines.begin(), lines.end(), "Modules: ");
    EXPECT_NE(modules, lines.end());
}

TEST(CrashReport, UnreadableInstructionStillGivesTheReport) {
    wdra::crash_facts facts;
    platform::fault_info fault;
    fault.code = 0x12345678;
    // Address 0 cannot be read, so the bytes section falls back to its placeholder.
    fault.instruction_address = 0;
    std::vector<char> out(64 * 1024);
    const std::string text(out.data(), wdra::format_view_report(fault, facts, 0, out.data(), out.size()));
    EXPECT_NE(text.find("caused an Unknown exception type (0x12345678) "), std::string::npos);
    EXPECT_NE(text.find("Bytes at CS:EIP:(not readable)"), std::string::npos);
    EXPECT_NE(text.find("Modules: \r\n"), std::string::npos);
    // A buffer too small is filled, never overrun.
    char small[40];
    std::memset(small, 'x', sizeof small);
    // Capacity 30 inside a 40-byte array: the answer equals the capacity and byte 30 keeps its
    // fill.
    EXPECT_EQ(wdra::format_view_report(fault, facts, 0, small, 30), 30u);
    EXPECT_EQ(small[30], 'x');
}

TEST(CrashDialog, ShowsTheReportUnderItsCaption) {
    auto recorded = std::make_shared<platform::gui::recorded_dialogs>();
    std::wstring apology, report;
    // Runs when the dialog is shown: records both texts, then ends the dialog with OK.
    recorded->queue([&](platform::gui::dialog& d) {
        apology = d.text(1001);
        report = d.text(1000);
        d.click(platform::gui::IDOK);
    });
    platform::gui::use_recorded_dialogs(recorded);
    EXPECT_EQ(wdra::show_crash_dialog(L"line 1\r\nline 2"), platform::gui::IDOK);
    // Restores normal dialogs so later tests see real ones.
    platform::gui::use_recorded_dialogs(nullptr);
    EXPECT_EQ(recorded->shown(), std::vector<std::wstring>{L"错误报告"});
    EXPECT_EQ(report, L"line 1\r\nline 2");
    EXPECT_EQ(apology.rfind(L"wen_view.exe 遇到未知错误", 0), 0u);
    const platform::gui::dialog_spec spec = wdra::crash_dialog_spec();
    EXPECT_EQ(spec.cx, 236);
    EXPECT_EQ(spec.cy, 150);
}

}  // namespace
