#pragma once
// Internal: the message queue of one thread, fed by other threads and by the
// socket router, drained on its owner thread through a GLib source.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/endpoint.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace platform {

class message_loop;
class thread_queue;

// The answer to one sent message. Whoever answers calls complete once; the
// waiting thread wakes on its queue (or on the slot itself when it has none).
class reply_slot {
public:
    explicit reply_slot(std::shared_ptr<thread_queue> waiter) : _waiter(std::move(waiter)) {}
    void complete(std::optional<std::int64_t> result);
    // Waits until completed or the deadline; meanwhile answers the messages
    // sent to the waiting thread's windows.
    std::optional<std::int64_t> wait(std::chrono::steady_clock::time_point deadline);
    // Why wait answered nothing (none when it answered); the waiting thread asks, after wait.
    send_failure failure() const {
        return _result ? send_failure::none : _timed_out ? send_failure::timed_out : send_failure::not_taken;
    }

private:
    std::shared_ptr<thread_queue> _waiter;
    std::mutex _mutex;  // used when there is no waiter queue
    std::condition_variable _cv;
    bool _done = false;
    bool _timed_out = false;
    std::optional<std::int64_t> _result;
};

struct sent_item {
    message msg;
    std::shared_ptr<copy_data> data;  // owns what msg.copydata points at
    std::function<void(std::optional<std::int64_t>)> reply;
};

class thread_queue : public std::enable_shared_from_this<thread_queue> {
public:
    // The calling thread's queue, made on first use.
    static std::shared_ptr<thread_queue> for_this_thread();
    // The calling thread's queue when it has one.
    static std::shared_ptr<thread_queue> this_thread_if_any();

    ~thread_queue();

    bool is_owner_thread() const;
    GMainContext* context() const { return _context; }

    void push_posted(message msg);
    // Adds a WM_TIMER for (window, timer) unless one already waits.
    void push_timer(window_handle window, std::uint64_t timer);
    void push_sent(sent_item item);
    void request_quit(int code);

    // Owner thread only.
    void dispatch_one();
    bool has_waiting();
    std::optional<int> take_quit_if_idle();
    bool quit_pending();
    std::uint64_t quit_requests();
    void deliver(message& msg);  // calls the window procedure, keeps its exception
    void deliver_sent(sent_item& item);
    std::exception_ptr take_error();
    message_loop* top_loop = nullptr;

    // Shared with reply_slot: its waiter waits on these.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<sent_item> sent;

private:
    thread_queue();
    void wake();
    // The open window of this queue, or null.
    std::shared_ptr<endpoint::impl> own_window(window_handle window) const;
    // Called in a catch block: the first exception is the one the loop rethrows.
    void keep_first_error();

    pid_t _owner_tid;
    GMainContext* _context = nullptr;
    GSource* _source = nullptr;
    std::deque<message> _posted;
    std::optional<int> _quit;
    std::uint64_t _quit_requests = 0;  // every quit asked for, also one that found another waiting
    std::exception_ptr _error;
};

}  // namespace platform
