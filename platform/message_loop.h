#pragma once
// A thread's message loop over its GLib main context: message filters that
// see each posted message first, idle handlers that run when nothing waits,
// a hook that may drop a posted message unseen, and quit with an exit code.
//
// Sent messages (send_message, send_copydata) go straight to the window
// procedure, as they must answer their sender; filters and the drop hook
// see posted messages only. GLib sources of the same context (GTK events,
// timeouts) are dispatched by the loop too.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/endpoint.h"

namespace platform {

class message_filter {
public:
    virtual ~message_filter() = default;
    // True when the message is finished and must not reach its window.
    virtual bool pre_translate_message(message& msg) = 0;
};

class idle_handler {
public:
    virtual ~idle_handler() = default;
    // Called when no message waits; true asks for another idle call before
    // the next message.
    virtual bool on_idle() = 0;
};

class thread_queue;

class message_loop {
public:
    // Answers true to drop a posted message: it is neither dispatched nor
    // does it re-arm idle processing.
    typedef std::function<bool(const message&)> drop_hook;

    // Becomes the calling thread's current loop until destroyed.
    message_loop();
    ~message_loop();
    message_loop(const message_loop&) = delete;
    message_loop& operator=(const message_loop&) = delete;

    // Filters are asked last added first. A pointer is not owned; remove it
    // before it dies.
    void add_message_filter(message_filter* filter);
    bool remove_message_filter(message_filter* filter);
    void add_idle_handler(idle_handler* handler);
    bool remove_idle_handler(idle_handler* handler);
    void set_drop_hook(drop_hook hook);

    // Runs until post_quit_message on this thread (or a WM_QUIT posted to one
    // of its windows, wparam the code) and answers its exit code.
    // A quit request waits until the queue of posted messages is empty;
    // a request made before run() ends the next run() at once. An exception
    // thrown by a window procedure ends the loop and leaves run() as it is.
    // The same loop may run again after it returned.
    int run();

    // The loop most recently created on the calling thread, or null.
    static message_loop* current();

    // Called by the thread's queue for each posted message.
    void process(message& msg);

private:
    std::shared_ptr<thread_queue> _queue;
    message_loop* _previous = nullptr;
    std::vector<message_filter*> _filters;
    std::vector<idle_handler*> _idle_handlers;
    drop_hook _drop_hook;
    bool _idle_allowed = true;
    int _running = 0;
};

// Asks the calling thread's running (or next) message loop to end with the code.
void post_quit_message(int exit_code);

// True while a quit asked for on the calling thread waits for its loop: a modal loop nested in a window
// procedure (a tracked menu) ends early then, so the program can end.
bool quit_requested();

// How many quits were asked for on the calling thread so far. A modal loop that starts while a quit waits
// (a failed save on the way out shows its error) is left to the user; one asked for after it started ends it.
std::uint64_t quit_requests();

}  // namespace platform
