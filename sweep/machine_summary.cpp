/*
 * Builds the machine summary the cleaner shows, from the running system's own texts. read_summary
 * gathers each value: the user from the password database or $USER, the system line from
 * os-release plus uname, the processor from /proc/cpuinfo, and the memory line from /proc/meminfo.
 * The parsers take file contents as strings and share field, trim and os_release_value, so tests
 * can feed them any text. summary_text then joins the values under fixed labels, one per line.
 */
#include "sweep/machine_summary.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace sweep {

const char* const probe_normal = "正常";
const char* const probe_unreachable = "无法访问";
const char* const probe_not_run = "未检测（未设置服务地址）";
const char* const probe_running = "正在检测...";

namespace {

// Always two decimals with the unit appended as given; 64 bytes holds even the widest 64-bit
// count.
std::string two_places(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%s", value, unit);
    return text;
}

// Only space, tab, CR and LF count as blanks; an all-blank string gives empty.
std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The value of an os-release assignment: quotes removed, "\" escapes applied.
std::string os_release_value(const std::string& raw) {
    std::string v = trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        const char quote = v.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
            if (quote == '"' && v[i] == '\\' && i + 2 < v.size())
                ++i;
            out += v[i];
        }
        return out;
    }
    return v;
}

// "key=value" lines (os-release) or "key : value" lines (/proc): the first value of the key.
std::optional<std::string> field(const std::string& text, const std::string& key, char separator) {
    // The first line whose text before the first separator, trimmed, equals the key wins; its
    // value is returned untrimmed. Lines without the separator are skipped.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(separator);
        if (at != std::string::npos && trim(line.substr(0, at)) == key)
            return line.substr(at + 1);
    }
    return std::nullopt;
}

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The unit is not read: the leading digits are taken as kilobytes, so "2097152 kB" gives 2097152 ×
// 1024 bytes. A value with no digits gives nothing.
std::optional<std::uint64_t> kilobytes(const std::string& meminfo, const char* key) {
    const std::optional<std::string> v = field(meminfo, key, ':');
    if (!v)
        return std::nullopt;
    char* end = nullptr;
    const std::string t = trim(*v);
    const unsigned long long n = std::strtoull(t.c_str(), &end, 10);
    if (end == t.c_str())
        return std::nullopt;
    return std::uint64_t(n) * 1024u;
}

}  // namespace

// The unit is chosen before rounding: GB from 2^30 bytes, MB from 2^20, bytes below 1024, KB
// otherwise. So 1536 gives "1.50 KB" and 2^20 − 1 gives "1024.00 KB".
std::string format_size(std::uint64_t bytes) {
    const double n = double(bytes);
    if (bytes >= (std::uint64_t(1) << 30))
        return two_places(n / double(std::uint64_t(1) << 30), " GB");
    if (bytes >= (std::uint64_t(1) << 20))
        return two_places(n / double(std::uint64_t(1) << 20), " MB");
    if (bytes < 1024)
        return two_places(n, "B");
    return two_places(n / 1024.0, " KB");
}

// The pretty name is used when present and not empty; otherwise NAME and VERSION are joined with a
// blank. Kernel name and release follow, each after a blank when not empty, and the machine comes
// last in parentheses. Empty inputs everywhere give empty text.
std::string system_version_text(const std::string& os_release, const std::string& kernel_name,
                                const std::string& kernel_release, const std::string& machine) {
    std::string name;
    if (auto pretty = field(os_release, "PRETTY_NAME", '='))
        name = os_release_value(*pretty);
    if (name.empty()) {
        if (auto n = field(os_release, "NAME", '='))
            name = os_release_value(*n);
        if (auto v = field(os_release, "VERSION", '=')) {
            const std::string version = os_release_value(*v);
            if (!version.empty())
                name += (name.empty() ? "" : " ") + version;
        }
    }
    std::string text = name;
    for (const std::string& part : {kernel_name, kernel_release})
        if (!part.empty())
            text += (text.empty() ? "" : " ") + part;
    if (!machine.empty())
        text += (text.empty() ? "(" : " (") + machine + ")";
    return text;
}

std::string cpu_name(const std::string& cpuinfo) {
    // Keys are tried in this order and the first non-empty value wins. Keys compare whole, so
    // "model" lines never match "model name", and "cpu" never matches "cpu MHz".
    for (const char* key : {"model name", "Model", "Hardware", "cpu model", "cpu"}) {
        if (auto v = field(cpuinfo, key, ':')) {
            const std::string name = trim(*v);
            if (!name.empty())
                return name;
        }
    }
    return std::string();
}

std::optional<memory_status> parse_meminfo(const std::string& meminfo) {
    const std::optional<std::uint64_t> total = kilobytes(meminfo, "MemTotal");
    // A zero total is refused here, which keeps the division below from dividing by zero.
    if (!total || *total == 0)
        return std::nullopt;
    std::optional<std::uint64_t> available = kilobytes(meminfo, "MemAvailable");
    if (!available) {
        // Older kernels: what is free or only caching.
        available = kilobytes(meminfo, "MemFree").value_or(0) + kilobytes(meminfo, "Buffers").value_or(0) +
                    kilobytes(meminfo, "Cached").value_or(0);
    }
    // Used is clamped at zero when the reported available memory exceeds the total. Example: total
    // 2097152 kB, available 524288 kB, used 1572864 kB, load 157286400 / 2097152 = 75.
    const std::uint64_t used = *available >= *total ? 0 : *total - *available;
    memory_status m;
    m.total_bytes = *total;
    m.load_percent = unsigned(used * 100 / *total);
    return m;
}

std::string memory_text(const memory_status& memory) {
    return "内存共" + format_size(memory.total_bytes) + " ，" + std::to_string(memory.load_percent) +
           "%的内存正在使用";
}

std::string summary_text(const summary_values& v) {
    return "当前用户：" + v.user + "\n" + "系统版本：" + v.system + "\n" + "CPU信息 ：" + v.cpu + "\n" +
           "内存信息：" + v.memory + "\n" + "IE版本  ：" + v.browser + "\n" + "Flash版本  ：" + v.flash + "\n" +
           "Wendra服务通信状况  ：" + v.service;
}

// When cutting, the end steps back over continuation bytes (10xxxxxx) and lands on a lead byte,
// which is then left out. Example: "ab中", max 4: bytes 4 and 3 continue, byte 2 leads, giving
// "ab".
std::string cut_utf8(const std::string& text, std::size_t max) {
    if (text.size() <= max)
        return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string user_name() {
    std::string name;
    // The password entry is looked up by the effective user with a 16 KiB buffer; a failed lookup
    // or an empty name falls back to $USER, and the result may still be empty.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        name = found->pw_name;
    if (name.empty()) {
        const char* user = std::getenv("USER");
        if (user != nullptr)
            name = user;
    }
    return cut_utf8(name, 253);
}

summary_values read_summary(const std::string& browser_version, const std::string& service) {
    summary_values v;
    v.user = user_name();
    utsname u{};
    // When uname fails, the kernel parts are empty and the processor has no fallback.
    const bool have_uname = ::uname(&u) == 0;
    std::string os_release = read_text("/etc/os-release");
    if (os_release.empty())
        os_release = read_text("/usr/lib/os-release");
    v.system = system_version_text(os_release, have_uname ? u.sysname : "", have_uname ? u.release : "",
                                   have_uname ? u.machine : "");
    v.cpu = cpu_name(read_text("/proc/cpuinfo"));
    if (v.cpu.empty() && have_uname)
        v.cpu = u.machine;
    // The memory line stays empty when meminfo gives no total; flash is never set, so it stays
    // empty.
    if (auto memory = parse_meminfo(read_text("/proc/meminfo")))
        v.memory = memory_text(*memory);
    v.browser = browser_version;
    v.service = service;
    return v;
}

}  // namespace sweep
