/*
 * Gives the test program a private runtime folder and bounded waits. A namespace-scope initialiser
 * creates a mkdtemp folder under the temporary folder and exports it as XDG_RUNTIME_DIR before
 * main, and a global gtest environment removes it after all tests. pump_until and run_loop drive
 * the thread-default GLib main context alongside a timeout source; socket_of reads a window's
 * listing file in the runtime folder, and closed_by_peer polls a socket until end of stream or an
 * error.
 */
#include "platform/test_support.h"

#include <errno.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/runtime_folder.h"
#include "platform/system.h"

namespace platform {
namespace testing {

namespace {

std::string make_private_base() {
    std::string pattern = temp_folder() + "platform_test.XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    // Aborting here keeps tests from running against whatever XDG_RUNTIME_DIR held before.
    if (made == nullptr)
        std::abort();
    ::setenv("XDG_RUNTIME_DIR", made, 1);
    return made;
}

class remove_base : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored, so a folder already gone or only partly removable does not fail
        // teardown.
        std::filesystem::remove_all(private_runtime_base(), ignored);
    }
};

// Set before main runs, so no test can meet the real runtime folder.
const std::string& base_at_start = private_runtime_base();
::testing::Environment* const remover = ::testing::AddGlobalTestEnvironment(new remove_base);

// Sets the flag and removes its own source, so the timer fires at most once.
gboolean on_expired(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

const std::string& private_runtime_base() {
    // A function-local static makes the folder once, at the first call, which base_at_start forces
    // during static initialisation.
    static const std::string base = make_private_base();
    return base;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    GMainContext* context = g_main_context_ref_thread_default();
    bool expired = false;
    // The timer only sets a flag; a blocked iteration returns once it fires, and the loop then
    // stops.
    GSource* timer = g_timeout_source_new(guint(timeout.count()));
    g_source_set_callback(timer, on_expired, &expired, nullptr);
    g_source_attach(timer, context);
    // A blocking iteration returns after any source is dispatched, so done() is checked again
    // after each event.
    while (!done() && !expired)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_unref(context);
    // done() is asked again, so a condition met just as the timer fired still counts.
    return done();
}

std::optional<int> run_loop(message_loop& loop, std::chrono::milliseconds bound) {
    // The bound's timer goes with the run, also when a window procedure's exception leaves it.
    struct bound_timer {
        GMainContext* context = g_main_context_ref_thread_default();
        GSource* source;
        bool expired = false;
        explicit bound_timer(std::chrono::milliseconds bound) : source(g_timeout_source_new(guint(bound.count()))) {
            g_source_set_callback(source, [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                // Ends loop.run() with -1; the expired flag, not the code, tells the caller the
                // bound ended it, since a window could also quit with -1.
                post_quit_message(-1);
                return G_SOURCE_REMOVE;
            }, &expired, nullptr);
            g_source_attach(source, context);
        }
        ~bound_timer() {
            g_source_destroy(source);
            g_source_unref(source);
            g_main_context_unref(context);
        }
    } timer(bound);
    const int code = loop.run();
    if (timer.expired)
        return std::nullopt;
    return code;
}

std::string socket_of(window_handle window) {
    char name[32];
    // The listing is named after the handle as 16 hex digits, e.g. handle 0x100000001 gives
    // w-0000000100000001.
    std::snprintf(name, sizeof name, "w-%016llx", static_cast<unsigned long long>(window));
    std::ifstream listing(runtime_folder() + "/" + name);
    std::string socket;
    // Only the first line is read; without a listing the result is the runtime folder followed by
    // a slash.
    std::getline(listing, socket);
    return runtime_folder() + "/" + socket;
}

bool closed_by_peer(int fd, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        // A negative remaining time is clamped to 0, so poll still looks once; a timeout or a poll
        // error answers false.
        if (::poll(&p, 1, int(std::max<long long>(left.count(), 0))) <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero bytes is end of stream, and a hard error such as a reset also counts as closed;
        // data that arrives is discarded and the loop polls again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

}  // namespace testing
}  // namespace platform
