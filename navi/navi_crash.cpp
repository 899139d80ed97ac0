/*
 * Builds and writes the game window's crash report and compact dump, and runs the report dialog.
 * install_view_crash_report gathers the machine facts, makes the report folder, keeps both file
 * paths in static storage and then registers on_view_fault. At a fault, on_view_fault rereads the
 * process's mappings into g_modules. It then formats the dump and the report one after the other
 * into the single buffer g_text, writing each file before the next is formatted. The formatters
 * append through text_out, which truncates rather than overruns. The dialog side reads the report
 * file back as UTF-8 and shows it in a modal dialog.
 */
#include "navi/navi_crash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <boost/stacktrace/safe_dump_to.hpp>

#include "text/text_utls.h"
#include "platform/gui/dialog.h"
#include "platform/system.h"

namespace wdra {

namespace {

// Appends to a fixed buffer, never past its end.  Async-signal-safe.
struct text_out {
    // Destination buffer, never null-terminated here: callers take the length from len.
    char* p;
    std::size_t cap;
    // Bytes written so far; never exceeds cap, so once the buffer is full every later call writes
    // nothing.
    std::size_t len = 0;

    // Copies until the terminator or a full buffer; a null pointer adds nothing.
    void add(const char* s) {
        while (s && *s && len < cap)
            p[len++] = *s++;
    }
    void add(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && len < cap; ++i)
            p[len++] = s[i];
    }
    // Lowercase hex, padded with leading zeros up to width but never cut to it: 0x1f with width 4
    // gives 001f, and a nine-digit value with width 8 keeps all nine digits. Digits are gathered
    // least significant first, then written in reverse.
    void hex(std::uint64_t v, int width) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v && n < 32);
        for (int i = n; i < width; ++i)
            add("0");
        while (n > 0 && len < cap)
            p[len++] = digits[--n];
    }
    // Writes the sign first, then the magnitude's digits, gathered in reverse as in hex.
    void dec(long long v) {
        if (v < 0) {
            add("-");
            v = -v;
        }
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n > 0 && len < cap)
            p[len++] = digits[--n];
    }
    // Pads one leading zero below 10, so month 8 prints as 08.
    void dec2(int v) {
        if (v < 10)
            add("0");
        dec(v);
    }
};

// Civil date of days since 1970-01-01 (proleptic Gregorian).
void civil(long long days, int& y, int& m, int& d) {
    // Shifts the count so that day 0 is 0000-03-01: years then begin in March and the leap day
    // falls last. Traced for days 0: era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    // 146097 days make a 400-year era; subtracting 146096 first turns truncation into floor
    // division, so dates before an era start fall into the earlier era.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    // Year within the era: the three divisions remove the leap days of every 4, 100 and 400 years
    // before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, 0 to 11; (153 * mp + 2) / 5 is the day of the year on which
    // month mp starts.
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year, because the computed year began in
    // March.
    y = int(yoe + era * 400 + (m <= 2));
}

void add_time(text_out& t, long long seconds) {
    // For 1281000307 this gives 14826 days and 33907 seconds, printed as 9:25:7; unlike the date,
    // the time parts are not zero-padded.
    long long days = seconds / 86400, rest = seconds % 86400;
    // Division truncates toward zero, so a negative remainder is moved back one day to keep rest
    // within 0..86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y, m, d;
    civil(days, y, m, d);
    t.dec(y);
    t.add("-");
    t.dec2(m);
    t.add("-");
    t.dec2(d);
    t.add(" ");
    t.dec(rest / 3600);
    t.add(":");
    t.dec(rest / 60 % 60);
    t.add(":");
    t.dec(rest % 60);
}

// Copies readable bytes of our own memory; false when the range cannot be read.
bool read_own(std::uint64_t address, void* out, std::size_t size) {
    // Reading through the system call makes an unmapped or protected address fail with an error
    // instead of raising a second fault inside the handler; a partial read also counts as failure.
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// The mapped files of the process, read from /proc/self/maps at the fault.
struct module_entry {
    // Start of a file's first mapping and end of the last mapping merged into it.
    std::uint64_t start, end;
    char path[256];
};
constexpr std::size_t max_modules = 256;
module_entry g_modules[max_modules];
std::size_t g_module_count = 0;
// Raw text of the maps file, static so the fault path allocates nothing.
char g_maps[128 * 1024];

// Reads lowercase hex digits and leaves s on the first other character, such as the '-' between
// the two addresses.
std::uint64_t parse_hex(const char*& s) {
    std::uint64_t v = 0;
    for (;; ++s) {
        const char c = *s;
        if (c >= '0' && c <= '9')
            v = v * 16 + std::uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + std::uint64_t(c - 'a' + 10);
        else
            return v;
    }
}

void read_modules() {
    g_module_count = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t len = 0;
    for (;;) {
        // Keeps one byte back for the terminator; a maps file longer than the buffer is cut off.
        const ssize_t n = ::read(fd, g_maps + len, sizeof(g_maps) - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += std::size_t(n);
    }
    ::close(fd);
    g_maps[len] = '\0';
    // Each line starts lo-hi; the path runs from the line's first '/' to its end, so lines with no
    // path, such as anonymous mappings, are skipped.
    for (const char* line = g_maps; *line;) {
        const char* end = line;
        while (*end && *end != '\n')
            ++end;
        const char* s = line;
        const std::uint64_t lo = parse_hex(s);
        if (*s == '-')
            ++s;
        const std::uint64_t hi = parse_hex(s);
        const char* path = s;
        while (path < end && *path != '/')
            ++path;
        if (path < end) {
            const std::size_t n = std::size_t(end - path);
            module_entry* m = g_module_count ? &g_modules[g_module_count - 1] : nullptr;
            // Consecutive mappings of the same file that start at or after the previous entry's
            // end widen that entry, so one entry spans the file's segments and any gaps between
            // them.
            if (m && std::strlen(m->path) == n && std::memcmp(m->path, path, n) == 0 && lo >= m->end) {
                m->end = hi;
            } else if (g_module_count < max_modules && n < sizeof(m->path)) {
                m = &g_modules[g_module_count++];
                m->start = lo;
                m->end = hi;
                std::memcpy(m->path, path, n);
                m->path[n] = '\0';
            }
        }
        // Stops on the terminator when the last line has no newline.
        line = *end ? end + 1 : end;
    }
}

// First entry whose half-open range [start, end) holds the address; null when none does.
const module_entry* module_of(std::uint64_t address) {
    for (std::size_t i = 0; i < g_module_count; ++i) {
        if (address >= g_modules[i].start && address < g_modules[i].end)
            return &g_modules[i];
    }
    return nullptr;
}

// One line per module: start and size (not end), each at least 8 hex digits.
void add_modules(text_out& t) {
    for (std::size_t i = 0; i < g_module_count; ++i) {
        t.add("[0x");
        t.hex(g_modules[i].start, 8);
        t.add(",0x");
        t.hex(g_modules[i].end - g_modules[i].start, 8);
        t.add("]");
        t.add(g_modules[i].path);
        t.add("\r\n");
    }
}

struct reg_name {
    const char* name;
    int index;
};
#if defined(__x86_64__)
// The nine registers of the readable report, one per line; the test expects RIP first and RDI
// last.
const reg_name report_regs[] = {{"RIP", REG_RIP}, {"RAX", REG_RAX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                                {"RBX", REG_RBX}, {"RSP", REG_RSP}, {"RBP", REG_RBP}, {"RSI", REG_RSI},
                                {"RDI", REG_RDI}};
// All sixteen general registers, RIP and the flags, for the compact dump.
const reg_name dump_regs[] = {{"RIP", REG_RIP}, {"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX},
                              {"RDX", REG_RDX}, {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RBP", REG_RBP},
                              {"RSP", REG_RSP}, {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10},
                              {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14},
                              {"R15", REG_R15}, {"EFL", REG_EFL}};
#endif

// Prints name:0x value pairs with sep between them but not after the last. On x86_64 the values
// come from the saved signal context and are all zero when it is null; elsewhere only the
// instruction address is printed.
template <std::size_t N>
void add_registers(text_out& t, const platform::fault_info& fault, const reg_name (&regs)[N], const char* sep) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(fault.context);
    for (std::size_t i = 0; i < N; ++i) {
        if (i)
            t.add(sep);
        t.add(regs[i].name);
        t.add(":0x");
        t.hex(uc ? std::uint64_t(uc->uc_mcontext.gregs[regs[i].index]) : 0, 16);
    }
#else
    t.add("IP:0x");
    t.hex(fault.instruction_address, 16);
#endif
}

// Zero when there is no context, which makes format_view_dump print no stack lines.
std::uint64_t stack_pointer(const platform::fault_info& fault) {
#if defined(__x86_64__)
    if (const auto* uc = static_cast<const ucontext_t*>(fault.context))
        return std::uint64_t(uc->uc_mcontext.gregs[REG_RSP]);
#endif
    return 0;
}

constexpr std::size_t max_frames = 64;

void add_stack(text_out& t) {
    void* frames[max_frames];
    // The third argument is the byte size of frames, so at most 64 frames are taken; the loop also
    // stops at the first null entry.
    const std::size_t n = boost::stacktrace::safe_dump_to(0, frames, sizeof(frames));
    for (std::size_t i = 0; i < n && frames[i]; ++i) {
        const std::uint64_t pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        // Each frame prints as its absolute address, then the module path and the offset from the
        // module's start when a module holds it.
        t.hex(pc, 16);
        if (const module_entry* m = module_of(pc)) {
            t.add("  ");
            t.add(m->path);
            t.add("+ ");
            t.hex(pc - m->start, 8);
        }
        t.add("\r\n");
    }
}

// Kept from the installation for the handler.
crash_facts g_facts;
// Filled once at installation; snprintf cuts paths longer than 4095 characters.
char g_log_path[4096];
char g_dump_path[4096];
// Shared by dump and report: each is written out before the next is formatted into it.
char g_text[256 * 1024];

void write_all(const char* path, const char* text, std::size_t length) {
    // O_NOFOLLOW refuses a symbolic link at the final name; O_TRUNC replaces the previous crash's
    // file.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    // Loops over partial writes and retries on EINTR; any other error ends the write without a
    // report, since the handler has no way to report it.
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text += n;
        length -= std::size_t(n);
    }
    ::close(fd);
}

void on_view_fault(const platform::fault_info& fault, void*) {
    // Read at the fault, so modules loaded after installation appear; both formatters read
    // g_modules.
    read_modules();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The dump is formatted and written first; the report then reuses g_text.
    write_all(g_dump_path, g_text, format_view_dump(fault, g_text, sizeof(g_text)));
    write_all(g_log_path, g_text, format_view_report(fault, g_facts, now.tv_sec, g_text, sizeof(g_text)));
}

}  // namespace

// Gathered here, outside the handler, because the user lookup, uname and string building are not
// async-signal-safe.
crash_facts crash_facts::of_process() {
    crash_facts f;
    const std::string program = platform::program_path();
    if (!program.empty())
        f.program_path = program;
    passwd pw{}, *found = nullptr;
    char buf[4096];
    // An unknown uid or a failed lookup leaves user_name empty.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof(buf), &found) == 0 && found)
        f.user_name = found->pw_name;
    utsname u{};
    if (::uname(&u) == 0) {
        f.os_text = std::string(u.sysname) + " -- " + u.release + "[platformId:" + u.machine + "]";
        f.cpu_text = std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processor(s) ,type " + u.machine;
    }
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // The offset is taken once, so a report adds the offset in force at installation, even if it
    // has changed by the time of the crash.
    if (::localtime_r(&t, &local))
        f.utc_offset_seconds = local.tm_gmtoff;
    return f;
}

std::string crash_time_text(long long seconds) {
    char buf[64];
    text_out t{buf, sizeof(buf)};
    add_time(t, seconds);
    // buf is not terminated; the string's length comes from len.
    return std::string(buf, t.len);
}

std::size_t format_view_report(const platform::fault_info& fault, const crash_facts& facts, long long now_utc,
                               char* out, std::size_t capacity) {
    text_out t{out, capacity};
    t.add("Exception Log CreateTime:");
    // Adding the offset makes the creation time read as local time.
    add_time(t, now_utc + facts.utc_offset_seconds);
    t.add("\r\n");
    // The fault and module lines come from the platform formatter, written straight into the space
    // left; its answer is added to len.
    t.len += platform::format_crash_report(fault, out + t.len, capacity - t.len);
    t.add(facts.program_path.c_str());
    t.add(" run by ");
    t.add(facts.user_name.c_str());
    t.add("\r\n");
    t.add("Operation System:");
    t.add(facts.os_text.c_str());
    t.add("\r\n");
    t.add("Machine's CPU information:");
    t.add(facts.cpu_text.c_str());
    t.add("\r\n");
    add_registers(t, fault, report_regs, "\r\n");
    t.add("\r\n\r\n");
    t.add("Bytes at CS:EIP:");
    unsigned char bytes[32];
    // All 32 bytes or nothing: a range that is only partly readable also prints the placeholder.
    if (read_own(fault.instruction_address, bytes, sizeof(bytes))) {
        for (unsigned char b : bytes) {
            t.hex(b, 2);
            t.add(" ");
        }
    } else {
        t.add("(not readable)");
    }
    t.add("\r\n\r\n");
    t.add("CallStacks:\r\n");
    add_stack(t);
    t.add("\r\n\r\n");
    t.add("Modules: \r\n");
    add_modules(t);
    t.add("\r\n");
    return t.len;
}

std::size_t format_view_dump(const platform::fault_info& fault, char* out, std::size_t capacity) {
    text_out t{out, capacity};
    t.add("WENDRA COMPACT DUMP 1\n");
    t.add("code 0x");
    t.hex(fault.code, 8);
    t.add(" signal ");
    t.dec(fault.signal);
    t.add(" address 0x");
    t.hex(fault.fault_address, 16);
    t.add("\nregisters\n");
    add_registers(t, fault, dump_regs, "\n");
    t.add("\nstack\n");
    // A window of the stack from the stack pointer, 16 bytes a line; unreadable lines are left out.
    const std::uint64_t sp = stack_pointer(fault) & ~std::uint64_t(15);
    // sp is aligned down to 16; the window covers at most 4096 bytes (256 lines) and ends at the
    // first unreadable line instead of skipping it.
    for (std::uint64_t a = sp; sp && a < sp + 4096; a += 16) {
        unsigned char line[16];
        if (!read_own(a, line, sizeof(line)))
            break;
        t.hex(a, 16);
        t.add(":");
        for (unsigned char b : line) {
            t.add(" ");
            t.hex(b, 2);
        }
        t.add("\n");
    }
    t.add("modules\n");
    // Unlike the report, the dump lists absolute end addresses rather than sizes.
    for (std::size_t i = 0; i < g_module_count; ++i) {
        t.hex(g_modules[i].start, 16);
        t.add(" ");
        t.hex(g_modules[i].end, 16);
        t.add(" ");
        t.add(g_modules[i].path);
        t.add("\n");
    }
    return t.len;
}

// The facts are collected before the handler is registered, as the handler cannot collect them.
void install_view_crash_report(const std::string& folder, const std::vector<std::string>& dialog_argv) {
    g_facts = crash_facts::of_process();
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    std::error_code ignored;
    // The folder lies below the user's own data folder: only the user reads the reports.
    std::string made;
    // Tries each prefix that ends before a '/' and then the whole text, starting at index 1 so a
    // leading '/' is never tried as an empty name; for /a/b/ it tries /a, /a/b and /a/b/.
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            made = dir.substr(0, i);
            // The chmod overrides the umask on new folders; folders that already exist keep their
            // mode.
            if (::mkdir(made.c_str(), 0700) == 0)
                ::chmod(made.c_str(), 0700);
        }
    }
    std::snprintf(g_log_path, sizeof(g_log_path), "%sexcept_log.txt", dir.c_str());
    std::snprintf(g_dump_path, sizeof(g_dump_path), "%sexcept_dump.dmp", dir.c_str());
    std::vector<std::string> argv = dialog_argv;
    // The log path is appended only when a dialog command was given, becoming the dialog process's
    // report file argument.
    if (!argv.empty())
        argv.push_back(g_log_path);
    // Warm the unwinder up now: its first use may load and allocate.
    void* frames[4];
    boost::stacktrace::safe_dump_to(0, frames, sizeof(frames));
    // Registered last, once the facts, paths and argv are ready.
    platform::install_fault_handler(on_view_fault, nullptr, argv);
}

platform::gui::dialog_spec crash_dialog_spec() {
    using namespace platform::gui;
    dialog_spec spec;
    spec.title = L"错误报告";
    spec.cx = 236;
    spec.cy = 150;
    // Control 1001 holds the apology text and 1000 is the read-only scrolling report box;
    // show_crash_dialog fills both by these ids.
    spec.controls = {
        {IDC_STATIC, control_kind::picture, L"", {7, 7, 20, 20}},
        {1001, control_kind::static_text, L"", {34, 7, 195, 30}},
        {1000, control_kind::edit, L"", {7, 40, 222, 82},
         ctl_multiline | ctl_readonly | ctl_vscroll | ctl_want_return | ctl_auto_scroll},
        {IDC_STATIC, control_kind::static_text, L"请联系客服 QQ:", {7, 130, 160, 10}},
        {IDOK, control_kind::push_button, L"确定", {179, 128, 50, 14}, ctl_default},
    };
    return spec;
}

int show_crash_dialog(const std::wstring& report) {
    platform::gui::dialog dlg(crash_dialog_spec());
    // Acts only on the init message, setting the caption and both texts and answering true with
    // result 1; false passes every other message on.
    dlg.set_handler([&dlg, &report](const platform::message& msg, std::int64_t& result) {
        if (msg.id != platform::gui::wm::initdialog)
            return false;
        dlg.set_title(L"错误报告");
        dlg.set_text(1001,
                     L"wen_view.exe 遇到未知错误，我们对此引起的不便表示抱歉。我们已经产生了关于此错误的报告，"
                     L"我们希望 您选择发送此报告给我们，以帮助改善Wendra的质量！");
        dlg.set_text(1000, report);
        result = 1;
        return true;
    });
    // Blocks until the dialog ends and answers the id it ended with, IDOK in the test.
    return dlg.run(0);
}

int run_crash_dialog(const std::string& report_file) {
    // 65001 is the UTF-8 code page: the path is widened for read_file, and the file's bytes are
    // decoded as UTF-8.
    const std::wstring text = mb_to_wide(read_file(mb_to_wide(report_file, 65001)), 65001);
    return show_crash_dialog(text);
}

}  // namespace wdra
