#pragma once
// Crash reports. A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, abort)
// or an uncaught C++ exception is caught by a signal handler on an
// alternate stack, named after the classic exception codes, and handed to a
// report writer that uses async-signal-safe calls only. The main program's
// report is two lines:
//
//   <program path> caused <exception name> (0x<code>) \r\n
//   in module <module path> at 0x<code segment>:0x<instruction address>\r\n
//
// written once per process, as UTF-8, to a file of mode 0600.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The classic exception codes that faults are reported under.
constexpr std::uint32_t exception_breakpoint = 0x80000003;
constexpr std::uint32_t exception_misalignment = 0x80000002;
constexpr std::uint32_t exception_access_violation = 0xC0000005;
constexpr std::uint32_t exception_in_page_error = 0xC0000006;
constexpr std::uint32_t exception_illegal_instruction = 0xC000001D;
constexpr std::uint32_t exception_privileged_instruction = 0xC0000096;
constexpr std::uint32_t exception_stack_overflow = 0xC00000FD;
constexpr std::uint32_t exception_cxx = 0xE06D7363;
constexpr std::uint32_t exception_fatal_app_exit = 0x40000015;  // abort(); has no name of its own

struct fault_info {
    std::uint32_t code = 0;
    int signal = 0;
    std::uint64_t instruction_address = 0;
    std::uint64_t code_segment = 0;
    std::uint64_t fault_address = 0;
    const void* context = nullptr;  // the ucontext_t of the fault; null when not made by a fault
    const char* program_path = "Unknown";
    const char* module_path = "";  // the file mapped where the instruction lies, "" when none
};

// The name of the exception code, or "an Unknown exception type".
const char* crash_exception_name(std::uint32_t code);

// The value in lower-case hexadecimal, zero-padded to at least width digits.
std::string crash_hex_text(std::uint64_t value, int width);

// The two-line report into out (at most capacity bytes, not terminated);
// answers the length. Async-signal-safe.
std::size_t format_crash_report(const fault_info& fault, char* out, std::size_t capacity);

// Writes the two-line report to the file (created 0600, replaced) the first
// time it is called in the process; later calls write nothing. Answers 0.
// Async-signal-safe.
int write_crash_report(const fault_info& fault, const char* report_file);

// Called on the faulting thread, on the alternate stack: async-signal-safe calls only.
typedef void (*fault_callback)(const fault_info& fault, void* user);

// Installs the fault handler for the process (alternate stack for the
// calling thread). After the callback the process ends by its signal, or,
// when exec_after names a program (absolute path first), becomes that program
// so it can show the report to the user.
void install_fault_handler(fault_callback callback, void* user, const std::vector<std::string>& exec_after = {});

// The main program's report: write_crash_report to report_file on the first
// fault. The report's folder is made (0700) when missing.
void install_crash_report(const std::string& report_file, const std::vector<std::string>& exec_after = {});

}  // namespace platform
