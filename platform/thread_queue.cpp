/*
 * Per-thread message queues driven by GLib. for_this_thread creates a thread's queue once, binds
 * it to a main context and attaches a custom source whose prepare and check report waiting work
 * and whose dispatch handles one item per call. Other threads add posted messages, timers, sent
 * items and quit requests under the shared mutex and then wake the context; the owner thread
 * handles sent items before posted ones. reply_slot carries one answer back to a sender, sleeping
 * either on its own condition variable or on the waiter queue's, where it also serves messages
 * sent to the waiting thread. Exceptions from window procedures are caught, and the first one is
 * kept for take_error.
 */
#include "platform/thread_queue.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/message_loop.h"
#include "platform/message_router.h"
#include "platform/messages.h"

namespace platform {

namespace {

// The kernel thread id, equal to the pid only on the process's main thread, which for_this_thread
// relies on.
pid_t current_tid() { return pid_t(::syscall(SYS_gettid)); }

// g_source_new allocates sizeof(queue_source) with the GSource at the start, so base must stay the
// first member for the cast in queue_of to hold.
struct queue_source {
    GSource base;
    thread_queue* queue;
};

thread_queue* queue_of(GSource* source) { return reinterpret_cast<queue_source*>(source)->queue; }

gboolean source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return queue_of(source)->has_waiting();
}

gboolean source_check(GSource* source) { return queue_of(source)->has_waiting(); }

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    queue_of(source)->dispatch_one();
    // The source stays attached; one item per dispatch lets GLib run other sources in between.
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

// Keeps the thread's queue while the thread lives. A thread other than the
// process's main thread gets a main context of its own, pushed as its
// thread default, unless it already pushed one.
struct thread_holder {
    std::shared_ptr<thread_queue> queue;
    GMainContext* pushed = nullptr;

    ~thread_holder() {
        queue.reset();
        if (pushed != nullptr) {
            g_main_context_pop_thread_default(pushed);
            g_main_context_unref(pushed);
        }
    }
};

// thread_local: destroyed when its thread exits, which drops that thread's reference to the queue
// and pops any pushed context.
thread_local thread_holder t_holder;

}  // namespace

void reply_slot::complete(std::optional<std::int64_t> result) {
    // With a waiter queue, the flags are guarded by that queue's mutex and its cv is notified,
    // because wait sleeps there; a second completion, or one after a timeout, is dropped by the
    // _done check.
    if (_waiter) {
        std::lock_guard<std::mutex> lock(_waiter->mutex);
        if (_done)
            return;
        _done = true;
        _result = result;
        _waiter->cv.notify_all();
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (_done)
        return;
    _done = true;
    _result = result;
    _cv.notify_all();
}

std::optional<std::int64_t> reply_slot::wait(std::chrono::steady_clock::time_point deadline) {
    if (!_waiter) {
        std::unique_lock<std::mutex> lock(_mutex);
        // On a timeout _result stays empty, and failure() then reports timed_out.
        _timed_out = !_cv.wait_until(lock, deadline, [this] { return _done; });
        _done = true;  // a late answer finds the slot closed
        return _result;
    }
    std::unique_lock<std::mutex> lock(_waiter->mutex);
    for (;;) {
        if (_done)
            return _result;
        if (!_waiter->sent.empty()) {
            // Answer what others send to this thread's windows meanwhile, or
            // two windows sending to each other would wait for ever.
            sent_item item = std::move(_waiter->sent.front());
            _waiter->sent.pop_front();
            lock.unlock();
            _waiter->deliver_sent(item);
            lock.lock();
            continue;
        }
        // Any push to the waiter queue wakes this; the wait ends only on a real timeout with
        // nothing completed and nothing sent, otherwise the loop looks again.
        if (_waiter->cv.wait_until(lock, deadline) == std::cv_status::timeout && !_done &&
            _waiter->sent.empty()) {
            _done = true;
            _timed_out = true;
            return std::nullopt;
        }
    }
}

std::shared_ptr<thread_queue> thread_queue::for_this_thread() {
    if (!t_holder.queue) {
        // A context this thread already pushed is reused with an extra reference.
        GMainContext* context = g_main_context_get_thread_default();
        if (context != nullptr) {
            g_main_context_ref(context);
        } else if (current_tid() == ::getpid()) {
            context = g_main_context_ref(g_main_context_default());
        } else {
            // Other threads get a fresh context pushed as their thread default; the holder pops
            // and releases it when the thread exits.
            context = g_main_context_new();
            g_main_context_push_thread_default(context);
            t_holder.pushed = g_main_context_ref(context);
        }
        // make_shared cannot be used because the constructor is private.
        std::shared_ptr<thread_queue> queue(new thread_queue());
        queue->_context = context;
        queue->_source = g_source_new(&source_funcs, sizeof(queue_source));
        // The source holds a raw pointer, not a shared one, so the source does not keep its queue
        // alive.
        reinterpret_cast<queue_source*>(queue->_source)->queue = queue.get();
        // Modal loops inside a window procedure keep receiving messages.
        g_source_set_can_recurse(queue->_source, TRUE);
        g_source_attach(queue->_source, context);
        t_holder.queue = queue;
    }
    return t_holder.queue;
}

std::shared_ptr<thread_queue> thread_queue::this_thread_if_any() { return t_holder.queue; }

thread_queue::thread_queue() : _owner_tid(current_tid()) {}

thread_queue::~thread_queue() {
    if (_source != nullptr) {
        g_source_destroy(_source);
        g_source_unref(_source);
    }
    if (_context != nullptr)
        g_main_context_unref(_context);
}

bool thread_queue::is_owner_thread() const { return current_tid() == _owner_tid; }

void thread_queue::wake() { g_main_context_wakeup(_context); }

void thread_queue::push_posted(message msg) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        _posted.push_back(std::move(msg));
    }
    // wake runs after the lock is released, so a woken owner does not block on the mutex at once.
    wake();
}

void thread_queue::push_timer(window_handle window, std::uint64_t timer) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A linear scan: a timer whose WM_TIMER still waits is coalesced, so a slow window gets
        // one tick rather than a backlog.
        for (const message& m : _posted)
            if (m.id == WM_TIMER && m.window == window && m.wparam == timer)
                return;
        message msg;
        msg.window = window;
        msg.id = WM_TIMER;
        msg.wparam = timer;
        _posted.push_back(std::move(msg));
    }
    wake();
}

void thread_queue::push_sent(sent_item item) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(std::move(item));
        // The cv is notified as well as the context woken, because a thread blocked in
        // reply_slot::wait sleeps on cv, not in its main context.
        cv.notify_all();
    }
    wake();
}

void thread_queue::request_quit(int code) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A later request overwrites the code of an earlier one still pending; two requests leave
        // the second code and a count of 2.
        _quit = code;
        ++_quit_requests;
    }
    wake();
}

bool thread_queue::has_waiting() {
    std::lock_guard<std::mutex> lock(mutex);
    return !sent.empty() || !_posted.empty();
}

bool thread_queue::quit_pending() {
    std::lock_guard<std::mutex> lock(mutex);
    return _quit.has_value();
}

std::uint64_t thread_queue::quit_requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return _quit_requests;
}

std::optional<int> thread_queue::take_quit_if_idle() {
    std::lock_guard<std::mutex> lock(mutex);
    // A quit waits until posted messages are drained; waiting sent items do not hold it back.
    if (!_quit || !_posted.empty())
        return std::nullopt;
    std::optional<int> code = _quit;
    _quit.reset();
    return code;
}

void thread_queue::dispatch_one() {
    std::unique_lock<std::mutex> lock(mutex);
    // Sent items go first, since their senders may be blocked in reply_slot::wait for the answer.
    if (!sent.empty()) {
        sent_item item = std::move(sent.front());
        sent.pop_front();
        lock.unlock();
        deliver_sent(item);
        return;
    }
    if (_posted.empty())
        return;
    message msg = std::move(_posted.front());
    _posted.pop_front();
    // WM_QUIT is handled under the lock and never reaches a window procedure.
    if (msg.id == WM_QUIT) {
        // A posted WM_QUIT ends the loop like post_quit_message.
        _quit = int(msg.wparam);
        ++_quit_requests;
        return;
    }
    lock.unlock();
    // With no loop running on this queue, the window procedure is called directly.
    if (top_loop == nullptr) {
        deliver(msg);
        return;
    }
    // Nothing may unwind through GLib's dispatch: the loop rethrows it.
    try {
        top_loop->process(msg);
    } catch (...) {
        keep_first_error();
    }
}

std::shared_ptr<endpoint::impl> thread_queue::own_window(window_handle handle) const {
    std::shared_ptr<endpoint::impl> window = message_router::ins().local(handle);
    // A message for an unknown handle, a closed window or another queue's window is dropped.
    if (!window || window->closed || window->queue.get() != this)
        return nullptr;
    return window;
}

void thread_queue::keep_first_error() {
    if (!_error)
        _error = std::current_exception();
}

void thread_queue::deliver(message& msg) {
    std::shared_ptr<endpoint::impl> window = own_window(msg.window);
    if (!window)
        return;
    try {
        window->proc(msg);
    } catch (...) {
        keep_first_error();
    }
}

void thread_queue::deliver_sent(sent_item& item) {
    std::optional<std::int64_t> result;
    // When the window is gone or throws, the reply still runs with an empty result, so the sender
    // is not left waiting.
    if (std::shared_ptr<endpoint::impl> window = own_window(item.msg.window)) {
        try {
            result = window->proc(item.msg);
        } catch (...) {
            keep_first_error();
        }
    }
    if (item.reply)
        item.reply(result);
}

std::exception_ptr thread_queue::take_error() {
    std::exception_ptr e;
    // The swap leaves _error empty, so the next caught exception becomes the first one again.
    std::swap(e, _error);
    return e;
}

}  // namespace platform
