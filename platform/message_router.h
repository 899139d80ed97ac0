#pragma once
// Internal: the process-wide table of our windows, their listing in the
// runtime folder, and the socket that carries messages to and from other
// programs.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/endpoint.h"
#include "platform/thread_queue.h"

namespace platform {

struct endpoint::impl {
    window_handle handle = 0;
    std::shared_ptr<thread_queue> queue;
    window_proc proc;
    std::atomic<bool> closed{false};

    std::mutex mutex;  // guards title and timers
    std::string title;
    std::map<std::uint64_t, GSource*> timers;
};

// How long a frame may take to arrive once its first byte came; a connection
// whose frame is late is dropped, so half-sent frames cannot hold descriptors.
constexpr std::chrono::milliseconds default_frame_time_limit{10000};

class message_router {
public:
    typedef std::chrono::steady_clock::time_point deadline_t;

    static message_router& ins();

    window_handle new_handle();
    // Lists the window; throws std::runtime_error when that is impossible.
    void add(const std::shared_ptr<endpoint::impl>& window);
    void retitle(endpoint::impl& window);
    void remove(window_handle window);
    std::shared_ptr<endpoint::impl> local(window_handle window);

    window_handle find(const std::string& title);
    bool remote_alive(window_handle window);
    bool post_remote(window_handle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam);
    // With `failure`, an empty answer says why there is none (endpoint.h).
    std::optional<std::int64_t> send_remote(window_handle window, std::uint32_t id, std::uint64_t wparam,
                                            std::int64_t lparam, const copy_data* data, deadline_t deadline,
                                            send_failure* failure = nullptr);
    std::optional<pid_t> remote_process(window_handle window);

    // Removes our socket and listings (at exit).
    void withdraw();

    // Sets the frame time limit (tests shorten it).
    void set_frame_time_limit(std::chrono::milliseconds limit);

    struct state;

private:
    message_router();
    std::shared_ptr<state> _state;
};

}  // namespace platform
