#pragma once
// Windows as message endpoints, within one program and between programs.
//
// A window handle is a 64-bit number that names one endpoint. Every process
// that owns endpoints listens on one Unix socket in the per-user runtime
// folder ($XDG_RUNTIME_DIR/wendra, mode 0700); each endpoint is listed there
// under its handle with its title, so another program of the same user can
// find it by title (find_window) and post or send to it.
//
// Delivery: an endpoint belongs to the thread that created it. Its window
// procedure runs only on that thread, from the thread's GLib main context
// (the process's default context on the main thread, a context of its own
// on any other thread). Run the thread's message_loop (message_loop.h), or
// iterate that context, to receive messages.
//
// post_message is asynchronous; messages posted from one thread to one
// window arrive in the order they were posted. send_message waits for the
// receiver's result with a timeout; while it waits, the thread still answers
// the messages sent to its own windows, so two windows that send to each
// other (across threads or programs) never deadlock. Posted messages wait
// until the waiting thread returns to its loop.
//
// Across programs, the receiving side checks that the peer runs under our
// own uid (SO_PEERCRED), and so does the sending side; WM_COPYDATA payloads
// are capped at max_copydata_size (a larger one is refused on its header,
// its body unread), and a message must arrive whole within a time limit. Inside one process a post may carry an
// owned value (std::any) to the window's thread; a value never crosses
// programs.
//
// Every function here may be called from any thread.

#include <sys/types.h>

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Names a window; 0 is no window.
typedef std::uint64_t window_handle;

// The payload of WM_COPYDATA: the sender's kind (dwData) and its bytes,
// copied during the call.
struct copy_data {
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> bytes;
};

// One message as the window procedure sees it.
struct message {
    window_handle window = 0;  // the receiving window
    std::uint32_t id = 0;      // WM_* number
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    // WM_COPYDATA only (wparam holds the sender's window); valid during the call.
    const copy_data* copydata = nullptr;
    // An owned value posted inside this process (std::any holds copyable
    // values: hand a shared_ptr for anything else), else empty.
    std::any value;
    // The id of the process that sent or posted it across programs, as the
    // kernel reports the connection's peer (SO_PEERCRED); 0 inside this process.
    pid_t sender_pid = 0;
};

// The window procedure: answers the message's result (what send_message returns).
typedef std::function<std::int64_t(const message&)> window_proc;

constexpr std::chrono::milliseconds default_send_timeout{10000};
constexpr std::size_t max_copydata_size = std::size_t(1) << 20;
constexpr std::size_t max_title_size = 1024;  // bytes of UTF-8

// One window. Create and destroy it on the thread that will receive its
// messages; the procedure is never called after the destructor returns.
class endpoint {
public:
    // Throws std::runtime_error when the runtime folder is unusable (missing
    // rights, not ours) or the title is longer than max_title_size.
    endpoint(const std::string& title, window_proc proc);
    ~endpoint();
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;

    window_handle handle() const;
    std::string title() const;
    void set_title(const std::string& title);

    // Posts WM_TIMER (wparam = id) to this window every interval; at most one
    // such message waits in the queue at a time. Setting an id again restarts it.
    void set_timer(std::uint64_t id, std::chrono::milliseconds interval);
    void kill_timer(std::uint64_t id);

    struct impl;

private:
    std::shared_ptr<impl> _impl;
};

// The first live window whose title is exactly the given UTF-8 text, or 0.
// Listings of programs that died are removed on the way.
window_handle find_window(const std::string& title);

// True while the window exists.
bool is_window(window_handle window);

// Queues a message for the window. False when the window does not exist or
// cannot be reached.
bool post_message(window_handle window, std::uint32_t id, std::uint64_t wparam = 0,
                  std::int64_t lparam = 0);
// The same with an owned value for a window of this process; false for a
// window of another program.
bool post_message(window_handle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam,
                  std::any value);

// Calls the window's procedure on its thread and answers its result; empty
// when the window does not exist, cannot be reached, or did not answer within
// the timeout. WM_COPYDATA goes through send_copydata.
std::optional<std::int64_t> send_message(window_handle window, std::uint32_t id, std::uint64_t wparam = 0,
                                         std::int64_t lparam = 0,
                                         std::chrono::milliseconds timeout = default_send_timeout);

// Why a send came back without an answer.
enum class send_failure {
    none,       // it was answered
    not_taken,  // no such window, it could not be reached or went away before answering, or the payload
                // was refused
    timed_out,  // handed over, but not answered within the timeout (its thread busy, or its program
                // stopped): the window may still act on it
};

// Sends WM_COPYDATA with {kind, size bytes from data}; the receiver sees the
// sender's window (may be 0) in wparam. Payloads above max_copydata_size are
// refused (empty answer). With `failure`, an empty answer says why there is none.
std::optional<std::int64_t> send_copydata(window_handle window, window_handle from, std::uint32_t kind,
                                          const void* data, std::size_t size,
                                          std::chrono::milliseconds timeout = default_send_timeout,
                                          send_failure* failure = nullptr);

// The id of the process that owns the window (as the kernel reports the
// socket's owner), or empty when the window does not exist.
std::optional<pid_t> window_process_id(window_handle window);

}  // namespace platform
