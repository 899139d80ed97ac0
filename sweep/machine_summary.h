#pragma once
// The machine summary the cleaner shows at start: seven labelled lines, each
// value read from the running system. The readers take the system's own texts
// (/etc/os-release, /proc/cpuinfo, /proc/meminfo) so tests hand them theirs.

#include <cstdint>
#include <optional>
#include <string>

namespace sweep {

// A byte count for people: "1.50 KB", "2.00 GB"; below 1024 "512.00B" (no blank).
std::string format_size(std::uint64_t bytes);

// The operating system: its pretty name from os-release, then the kernel's
// name, release and machine: "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64 (x86_64)".
std::string system_version_text(const std::string& os_release, const std::string& kernel_name,
                                const std::string& kernel_release, const std::string& machine);

// The processor's model name from /proc/cpuinfo, or empty when it names none.
std::string cpu_name(const std::string& cpuinfo);

struct memory_status {
    std::uint64_t total_bytes = 0;
    unsigned load_percent = 0;  // memory in use, 0 to 100
};
// From /proc/meminfo; empty when it gives no total.
std::optional<memory_status> parse_meminfo(const std::string& meminfo);
// "内存共" + size + " ，" + load + "%的内存正在使用".
std::string memory_text(const memory_status& memory);

// Texts of the service line.
extern const char* const probe_normal;       // "正常"
extern const char* const probe_unreachable;  // "无法访问"
extern const char* const probe_not_run;      // no service host is set
extern const char* const probe_running;      // shown until the probe answers

struct summary_values {
    std::string user;
    std::string system;
    std::string cpu;
    std::string memory;
    std::string browser;  // the browser engine and its version
    std::string flash;    // no Flash player exists here: empty
    std::string service;  // one of the probe texts
};

// The seven lines, each label followed by its value, joined by line ends.
std::string summary_text(const summary_values& values);

// The values of this machine (the service line as given).
summary_values read_summary(const std::string& browser_version, const std::string& service);

// The logged-on user's name, at most 253 bytes (a character is never cut).
std::string user_name();

// Cuts UTF-8 text to at most max bytes without cutting a character.
std::string cut_utf8(const std::string& text, std::size_t max);

}  // namespace sweep
