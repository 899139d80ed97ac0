/*
 * Turns a fatal signal, or an uncaught C++ exception that ends in abort, into one report per
 * process. install_crash_report creates the report folder and records the path.
 * install_fault_handler then fills the static buffers and installs on_fault for each fault signal,
 * on an alternate stack. The first faulting thread claims report_state, builds a fault_info from
 * the siginfo and the x86-64 register context, and runs the callback (here write_report_file). It
 * then either execs the exec_after program or re-raises its signal under the default action.
 * Everything the handler reads is prepared in fixed static storage before the handler is
 * installed.
 */
#include "platform/crash_report.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>

// The environment passed unchanged to execve when a program is run after the report.
extern char** environ;

namespace platform {

namespace {

// Pairs a code with the article-prefixed name that follows "caused" in the report.
struct code_name {
    std::uint32_t code;
    const char* name;
};

// crash_exception_name searches this table in order. A code not listed here, such as
// exception_fatal_app_exit, comes out as "an Unknown exception type".
const code_name exception_names[] = {
    {0x40010005, "a Control-C"},
    {0x40010008, "a Control-Break"},
    {0x80000002, "a Datatype Misalignment"},
    {0x80000003, "a Breakpoint"},
    {0xC0000005, "an Access Violation"},
    {0xC0000006, "an In Page Error"},
    {0xC0000017, "a No Memory"},
    {0xC000001D, "an Illegal Instruction"},
    {0xC0000025, "a Noncontinuable Exception"},
    {0xC0000026, "an Invalid Disposition"},
    {0xC000008C, "a Array Bounds Exceeded"},
    {0xC000008D, "a Float Denormal Operand"},
    {0xC000008E, "a Float Divide by Zero"},
    {0xC000008F, "a Float Inexact Result"},
    {0xC0000090, "a Float Invalid Operation"},
    {0xC0000091, "a Float Overflow"},
    {0xC0000092, "a Float Stack Check"},
    {0xC0000093, "a Float Underflow"},
    {0xC0000094, "an Integer Divide by Zero"},
    {0xC0000095, "an Integer Overflow"},
    {0xC0000096, "a Privileged Instruction"},
    {0xC00000FD, "a Stack Overflow"},
    {0xC0000142, "a DLL Initialization Failed"},
    {0xE06D7363, "a Microsoft C++ Exception"},
};

// Appending into a fixed buffer: no allocation, usable in a signal handler.
struct text_buffer {
    // The buffer is not owned. length never exceeds capacity, and no terminator is ever written,
    // so callers must use length.
    char* out;
    std::size_t capacity;
    std::size_t length = 0;

    // Copies until the terminator or until the buffer is full; the rest of the text is dropped
    // without notice.
    void add(const char* text) {
        for (; *text != '\0' && length < capacity; ++text)
            out[length++] = *text;
    }
    // Collects the digits least significant first (16 are enough for 64 bits), pads with zeros up
    // to width, then writes the digits in reverse. For example, 0xab with width 4 gives digits
    // "ba" and count 2, so two '0's are written and then "ab", making "00ab". A wider value is
    // never cut.
    void add_hex(std::uint64_t value, int width) {
        char digits[16];
        int count = 0;
        // A do-while, so that a value of zero still yields the single digit "0".
        do {
            digits[count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        for (int pad = width - count; pad > 0 && length < capacity; --pad)
            out[length++] = '0';
        while (count > 0 && length < capacity)
            out[length++] = digits[--count];
    }
};

// Filled by install_crash_report with at most size-1 bytes. Because the array starts zeroed, it
// always stays terminated.
char report_file_path[4096];
// Stays "Unknown" unless readlink on /proc/self/exe succeeds.
char program_path_text[4096] = "Unknown";
// Static, so that fault.module_path can point at it after find_module fills it inside the handler.
char module_path_text[4096];
// A null-terminated argv built from exec_after, with room for 63 arguments. A null exec_argv[0]
// means nothing is run after the report.
char* exec_argv[64];

fault_callback installed_callback = nullptr;
void* installed_user = nullptr;
// compare_exchange from 0 to 1 picks the single thread that reports. Other faulting threads wait
// while the value is 1.
std::atomic<int> report_state{0};  // 0 no fault yet, 1 reporting, 2 reported
// Set by on_terminate before it aborts, so that SIGABRT is reported as exception_cxx instead of
// exception_fatal_app_exit.
std::atomic<bool> uncaught_cxx{false};
// exchange(true) lets only the first write_crash_report call in the process write anything.
std::atomic<bool> report_written{false};

// Given to sigaltstack, so that the handler still has a stack when a stack overflow has used up
// the thread's own.
alignas(16) char alternate_stack[256 * 1024];

const int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

// Reads lower-case hex digits and leaves p on the first other character. If there are no digits it
// returns 0.
std::uint64_t parse_hex(const char*& p) {
    std::uint64_t value = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + std::uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + std::uint64_t(c - 'a' + 10);
        else
            return value;
    }
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool module_of_line(const char* line, std::uint64_t address, char* out, std::size_t capacity) {
    // Returns true when address lies in [start, end), even for a mapping with no file. For
    // example, "1000-2000 ..." matches 0x1000 through 0x1fff. A line with no '-' after the start
    // is rejected.
    const char* p = line;
    std::uint64_t start = parse_hex(p);
    if (*p != '-')
        return false;
    ++p;
    std::uint64_t end = parse_hex(p);
    if (address < start || address >= end)
        return false;
    // Each pass skips leading spaces and then one field, which leaves p before the path column.
    for (int field = 0; field < 4; ++field) {  // perms, offset, dev, inode
        while (*p == ' ')
            ++p;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    while (*p == ' ')
        ++p;
    std::size_t n = 0;
    // Only absolute paths are copied; anonymous mappings and names such as "[stack]" give "". The
    // copy keeps at most capacity-1 bytes and is always terminated.
    if (*p == '/')
        for (; *p != '\0' && n + 1 < capacity; ++p)
            out[n++] = *p;
    out[n] = '\0';
    return true;
}

// The file mapped at the address, read from /proc/self/maps with plain system calls.
void find_module(std::uint64_t address, char* out, std::size_t capacity) {
    // out is cleared first, so a failed open or a missing mapping leaves it as "".
    out[0] = '\0';
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Lines are rebuilt across read boundaries in line. A longer line keeps only its start, which
    // is where the address range is.
    char chunk[4096];
    char line[4352];
    std::size_t used = 0;
    bool found = false;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Scanning stops at the first matching line; the loop after it then stops reading the
        // file.
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (chunk[i] != '\n') {
                // Leaves one byte of room for the terminator written when the newline arrives.
                if (used + 1 < sizeof(line))
                    line[used++] = chunk[i];
                continue;
            }
            line[used] = '\0';
            found = module_of_line(line, address, out, capacity);
            used = 0;
        }
        if (found)
            break;
    }
    ::close(fd);
}

// Maps a signal and its si_code to the classic code, and returns 0 for a signal not handled here.
std::uint32_t code_of(int sig, const siginfo_t* info, std::uint64_t stack_pointer) {
    switch (sig) {
    case SIGSEGV: {
        // A fault just below the stack pointer is the stack running out.
        auto address = std::uint64_t(reinterpret_cast<std::uintptr_t>(info->si_addr));
        // A fault up to 64 KiB below the stack pointer, or up to 4 KiB above it, counts as stack
        // exhaustion. For example, with sp 0x7ffd0000 a fault at 0x7ffcf000 gives 0x7ffcf000 +
        // 65536 >= sp, so the result is a stack overflow. A zero stack pointer, as off x86-64,
        // never matches.
        if (address != 0 && stack_pointer != 0 && address + 65536 >= stack_pointer && address <= stack_pointer + 4096)
            return exception_stack_overflow;
        return exception_access_violation;
    }
    case SIGBUS:
        return info->si_code == BUS_ADRALN ? exception_misalignment : exception_in_page_error;
    case SIGILL:
        return info->si_code == ILL_PRVOPC ? exception_privileged_instruction : exception_illegal_instruction;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTSUB:
            return 0xC000008C;
        default:
            // Any floating-point sub-code not listed above falls here.
            return 0xC0000090;
        }
    case SIGTRAP:
        return exception_breakpoint;
    case SIGABRT:
        return uncaught_cxx ? exception_cxx : exception_fatal_app_exit;
    }
    return 0;
}

// Ends the process by the signal that brought us here.
[[noreturn]] void die_by(int sig) {
    // Restores SIG_DFL and unblocks the signal, since it is blocked while its own handler runs,
    // and then raises it. _exit(128 + sig) runs only if raise returns.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    int expected = 0;
    // Threads that lose the race poll every 10 ms up to 500 times, about 5 s. They then die by
    // their own signal whether or not the report is done.
    if (!report_state.compare_exchange_strong(expected, 1)) {
        // Another thread reports: let it finish (bounded), then go down.
        for (int i = 0; i < 500 && report_state.load() == 1; ++i) {
            timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        die_by(sig);
    }
    fault_info fault;
    fault.signal = sig;
    fault.context = context;
    fault.fault_address = std::uint64_t(reinterpret_cast<std::uintptr_t>(info->si_addr));
    // Off x86-64 the stack pointer stays 0, and so do the instruction address and the code
    // segment.
    std::uint64_t stack_pointer = 0;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    fault.instruction_address = std::uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
    // REG_CSGSFS packs several segment registers; only its low 16 bits, cs, are kept.
    fault.code_segment = std::uint64_t(uc->uc_mcontext.gregs[REG_CSGSFS]) & 0xffff;
    stack_pointer = std::uint64_t(uc->uc_mcontext.gregs[REG_RSP]);
#endif
    fault.code = code_of(sig, info, stack_pointer);
    fault.program_path = program_path_text;
    // The module is looked up by the instruction address, not by the faulting data address.
    find_module(fault.instruction_address, module_path_text, sizeof(module_path_text));
    fault.module_path = module_path_text;
    if (installed_callback != nullptr)
        installed_callback(fault, installed_user);
    // Setting 2 releases any threads waiting in the loop above before this thread execs or dies.
    report_state.store(2);
    // The faulting signal is blocked inside its handler, and the mask carries across execve, so it
    // is cleared first. If execve fails, control falls through to die_by.
    if (exec_argv[0] != nullptr) {
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execve(exec_argv[0], exec_argv, environ);
    }
    die_by(sig);
}

// Installed as the terminate handler. Only an active exception sets uncaught_cxx; abort then
// raises SIGABRT, which on_fault handles.
void on_terminate() {
    if (std::current_exception())
        uncaught_cxx = true;
    std::abort();
}

// Adapts write_crash_report to fault_callback; it ignores user and uses the recorded path.
void write_report_file(const fault_info& fault, void*) { write_crash_report(fault, report_file_path); }

}  // namespace

const char* crash_exception_name(std::uint32_t code) {
    for (const code_name& entry : exception_names)
        if (entry.code == code)
            return entry.name;
    return "an Unknown exception type";
}

// Output beyond 64 characters, which only a width above 64 can produce, is cut off.
std::string crash_hex_text(std::uint64_t value, int width) {
    char text[64];
    text_buffer buffer{text, sizeof(text)};
    buffer.add_hex(value, width);
    return std::string(text, buffer.length);
}

// Pieces are appended in order. Once capacity is reached the rest is dropped and the returned
// length equals capacity. Null paths print as "Unknown" and "".
std::size_t format_crash_report(const fault_info& fault, char* out, std::size_t capacity) {
    text_buffer text{out, capacity};
    text.add(fault.program_path != nullptr ? fault.program_path : "Unknown");
    text.add(" caused ");
    text.add(crash_exception_name(fault.code));
    text.add(" (0x");
    text.add_hex(fault.code, 8);
    text.add(") \r\n");
    text.add("in module ");
    text.add(fault.module_path != nullptr ? fault.module_path : "");
    text.add(" at 0x");
    text.add_hex(fault.code_segment, 8);
    text.add(":0x");
    text.add_hex(fault.instruction_address, 8);
    text.add("\r\n");
    return text.length;
}

int write_crash_report(const fault_info& fault, const char* report_file) {
    // The flag is spent before open, so a failed open still uses up the single write.
    if (report_written.exchange(true))
        return 0;
    // O_TRUNC replaces earlier contents, and O_NOFOLLOW refuses a symbolic link as the last path
    // component. Mode 0600 applies only when the file is created.
    int fd = ::open(report_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 0;
    ::fchmod(fd, 0600);  // a report left by an older version may have had wider rights
    // Room for two 4096-byte paths plus the fixed text and the hex fields.
    char text[2 * 4096 + 256];
    std::size_t length = format_crash_report(fault, text, sizeof(text));
    const char* p = text;
    // Continues after partial writes and after EINTR, and stops on an error or a zero-length
    // write.
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        length -= std::size_t(n);
    }
    ::close(fd);
    return 0;
}

void install_fault_handler(fault_callback callback, void* user, const std::vector<std::string>& exec_after) {
    installed_callback = callback;
    installed_user = user;

    // readlink does not terminate its output, so the terminator is added here; on failure the text
    // stays "Unknown".
    ssize_t n = ::readlink("/proc/self/exe", program_path_text, sizeof(program_path_text) - 1);
    if (n > 0)
        program_path_text[n] = '\0';
    else
        std::strcpy(program_path_text, "Unknown");

    // Kept for the life of the process: the handler reads them.
    static std::vector<std::string> exec_texts;
    // exec_argv points into these strings. A later call replaces them, so the pointers are rebuilt
    // below.
    exec_texts = exec_after;
    std::size_t count = 0;
    // A program runs only when the first entry is an absolute path. For example, {"/bin/x", "a"}
    // gives exec_argv {"/bin/x", "a", null}.
    if (!exec_texts.empty() && !exec_texts[0].empty() && exec_texts[0][0] == '/')
        for (; count < exec_texts.size() && count + 1 < sizeof(exec_argv) / sizeof(exec_argv[0]); ++count)
            exec_argv[count] = const_cast<char*>(exec_texts[count].c_str());
    exec_argv[count] = nullptr;

    // sigaltstack covers only the calling thread; a fault on another thread runs the handler on
    // that thread's own stack.
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof(alternate_stack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = on_fault;
    // With an empty sa_mask, only the delivered signal is blocked while on_fault runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : fault_signals)
        ::sigaction(sig, &action, nullptr);
    std::set_terminate(on_terminate);
}

void install_crash_report(const std::string& report_file, const std::vector<std::string>& exec_after) {
    // Errors are ignored. The 0700 rights are applied only to a folder missing before this call,
    // not to its created parents.
    std::filesystem::path folder = std::filesystem::path(report_file).parent_path();
    std::error_code ignored;
    if (!folder.empty() && !std::filesystem::exists(folder, ignored)) {
        std::filesystem::create_directories(folder, ignored);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    }
    // A longer path is cut to 4095 bytes.
    std::strncpy(report_file_path, report_file.c_str(), sizeof(report_file_path) - 1);
    install_fault_handler(write_report_file, nullptr, exec_after);
}

}  // namespace platform
