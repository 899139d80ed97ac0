// A small program the platform's two-process tests start. Modes:
//   window <title> <parent>       a window that answers the test's messages
//   mutex <name> <parent>         holds a named mutex until killed
//   share <name> <parent>         publishes its window handle under the name
//   foreign <socket> <window>     speaks the wire protocol directly (run as another uid)
//   crash <kind> <report> [exec]  installs the crash report, then faults
//   after <file> <text>           writes the text to the file (run by a crash report)
//   wait [parent]                 waits until killed
//   crowded <parent>              a window in a process with few descriptors to spare
// <parent> is the test's window handle in decimal; the peer tells it it is
// ready by posting peer_ready (wparam its window or 0, lparam a detail).

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash_report.h"
#include "platform/endpoint.h"
#include "platform/message_loop.h"
#include "platform/named_mutex.h"
#include "platform/peer_messages.h"
#include "platform/process.h"
#include "platform/shared_handle.h"
#include "platform/wire.h"

using namespace platform;

namespace {

[[noreturn]] void wait_for_kill() {
    for (;;)
        ::pause();
}

window_handle handle_arg(const char* text) { return std::strtoull(text, nullptr, 10); }

int run_window(const std::string& title, window_handle parent) {
    std::optional<std::string> secret = read_inherited_secret();
    window_handle self = 0;
    endpoint window(title, [&](const message& m) -> std::int64_t {
        switch (m.id) {
        case peer_echo:
            post_message(parent, peer_echo_back, m.wparam, m.lparam);
            return 0;
        case peer_add:
            return std::int64_t(m.wparam) + m.lparam;
        case WM_COPYDATA: {
            const copy_data& data = *m.copydata;
            send_copydata(parent, self, data.kind, data.bytes.data(), data.bytes.size());
            return std::int64_t(data.bytes.size());
        }
        case peer_ask_back: {
            std::optional<std::int64_t> back = send_message(parent, peer_add, m.wparam, 1);
            return back ? *back * 10 : -1;
        }
        case peer_hang:
            wait_for_kill();
        case peer_tell_secret:
            if (secret)
                send_copydata(parent, self, 7, secret->data(), secret->size());
            return secret ? 1 : 0;
        case WM_CLOSE:
            post_quit_message(int(m.wparam));
            return 0;
        }
        return 0;
    });
    self = window.handle();
    message_loop loop;
    post_message(parent, peer_ready, self, ::getpid());
    return loop.run();
}

long cpu_ms() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000L + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

// Leaves `spare` descriptors above the highest one open now.
void limit_descriptors(int spare) {
    int highest = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir))
            highest = std::max(highest, std::atoi(entry->d_name));
        ::closedir(dir);
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(highest + 1 + spare);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Answers peer_add, and peer_measure with the CPU milliseconds the process
// used in the second it spends in the call (its window thread idle meanwhile).
// Out of descriptors it cannot reach another program's window (the listing
// is a file), so the result travels as the answer.
int run_crowded(window_handle parent) {
    endpoint window("crowded", [&](const message& m) -> std::int64_t {
        switch (m.id) {
        case peer_add:
            return std::int64_t(m.wparam) + m.lparam;
        case peer_measure: {
            const long started = cpu_ms();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return cpu_ms() - started;
        }
        }
        return 0;
    });
    message_loop loop;
    // Room for the connection to the test, the test's own and two more.
    limit_descriptors(4);
    post_message(parent, peer_ready, window.handle(), ::getpid());
    return loop.run();
}

// Sends one message without the platform's own checks; exit 0 when the
// receiver closed the connection unanswered, 1 when it answered, 2 when it
// could not be reached.
int run_foreign(const std::string& socket_path, window_handle target) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd = wire::connect_unix(socket_path, deadline);
    if (fd < 0)
        return 2;
    wire::frame f = wire::message_frame(wire::frame_send, target, peer_add, 1, 2);
    f.id = 1;
    std::vector<std::uint8_t> bytes = wire::encode(f);
    if (!wire::write_all(fd, bytes.data(), bytes.size(), deadline))
        return 0;
    std::uint8_t answer[64];
    ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
    return n > 0 ? 1 : 0;
}

// Faults on purpose: the sanitizers must not report it first.
__attribute__((no_sanitize("undefined", "address"))) void fault(const std::string& kind) {
    if (kind == "null") {
        volatile std::uintptr_t zero = 0;
        *reinterpret_cast<volatile int*>(zero) = 1;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "throw") {
        throw std::runtime_error("nobody catches this");
    } else if (kind == "twice") {
        // Only the first report of a process is kept.
        fault_info first;
        first.code = exception_access_violation;
        first.program_path = "first";
        write_crash_report(first, std::getenv("PEER_REPORT"));
        fault_info second;
        second.code = exception_breakpoint;
        second.program_path = "second";
        write_crash_report(second, std::getenv("PEER_REPORT"));
        std::exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "window" && argc == 4)
        return run_window(argv[2], handle_arg(argv[3]));
    if (mode == "mutex" && argc == 4) {
        named_mutex held(argv[2]);
        post_message(handle_arg(argv[3]), peer_ready, 0, held.already_exists() ? 1 : 0);
        wait_for_kill();
    }
    if (mode == "share" && argc == 4) {
        endpoint window("share", [](const message&) { return 0; });
        shared_handle published(argv[2], window.handle());
        post_message(handle_arg(argv[3]), peer_ready, window.handle(), published.ok() ? 1 : 0);
        wait_for_kill();
    }
    if (mode == "foreign" && argc == 4)
        return run_foreign(argv[2], handle_arg(argv[3]));
    if (mode == "crash" && argc >= 4) {
        ::setenv("PEER_REPORT", argv[3], 1);
        install_crash_report(argv[3], std::vector<std::string>(argv + 4, argv + argc));
        fault(argv[2]);
        return 3;
    }
    if (mode == "after" && argc == 4) {
        FILE* out = std::fopen(argv[2], "w");
        if (out == nullptr)
            return 1;
        std::fputs(argv[3], out);
        std::fclose(out);
        return 0;
    }
    if (mode == "crowded" && argc == 3)
        return run_crowded(handle_arg(argv[2]));
    if (mode == "wait") {
        if (argc == 3)
            post_message(handle_arg(argv[2]), peer_ready);
        wait_for_kill();
    }
    std::fprintf(stderr, "usage: platform_peer window|mutex|share|foreign|crash|after|wait|crowded ...\n");
    return 64;
}
