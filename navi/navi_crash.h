// The game window's crash report.
//
// A fault that escapes the game window writes two files into the report
// folder below the user's data folder (both 0600, replaced at every crash):
// "except_log.txt", the readable report in ten sections (time, fault, module,
// user, system, processor, registers, bytes at the instruction, call stack,
// modules), and "except_dump.dmp", our compact dump (registers, a window of
// the stack and the module list; never the whole memory).  The faulting
// process writes them with async-signal-safe calls only and then becomes the
// report dialog (the same program started with crash_dialog_switch and the
// report file), which shows the text and ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/crash_report.h"

namespace platform::gui {
struct dialog_spec;
}

namespace wdra {

// argv[1] of the report dialog's process.
constexpr const char* crash_dialog_switch = "--crash-report";

// What the report says about the machine, gathered when the handler is
// installed (the handler may not ask for it).
struct crash_facts {
    std::string program_path = "Unknown";
    std::string user_name;
    std::string os_text;
    std::string cpu_text;
    long utc_offset_seconds = 0;  // local time minus UTC
    static crash_facts of_process();
};

// Installs the report: the folder is made (0700) now; on a fault the files go
// there, then the process becomes `dialog_argv` (absolute program path first).
void install_view_crash_report(const std::string& folder, const std::vector<std::string>& dialog_argv);

// The report text of a fault (the ten sections, lines ended by CR LF) into
// out; answers its length.  Async-signal-safe.
std::size_t format_view_report(const platform::fault_info& fault, const crash_facts& facts, long long now_utc,
                               char* out, std::size_t capacity);
// The compact dump of a fault.  Async-signal-safe.
std::size_t format_view_dump(const platform::fault_info& fault, char* out, std::size_t capacity);

// "%04d-%02d-%02d %d:%d:%d" of seconds since 1970 (already shifted to local time).
std::string crash_time_text(long long seconds);

// Dialog 201 with the report text.
platform::gui::dialog_spec crash_dialog_spec();
// Shows the report dialog modally and answers the id it ended with.
int show_crash_dialog(const std::wstring& report);
// The report dialog's process: reads the report file, shows it, answers the exit code.
int run_crash_dialog(const std::string& report_file);

}  // namespace wdra
