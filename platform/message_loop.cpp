/*
 * Runs one thread's message loop on the GLib context of that thread's queue, and keeps the loops
 * of a thread in a chain through a thread-local pointer. run alternates among three steps:
 * checking for a stored error or a quit, calling idle handlers while nothing is pending, and
 * blocking on one GLib iteration. The queue calls process for each posted message. process asks
 * filters newest first, then the drop hook, then delivers the message. Filters and idle handlers
 * are raw pointers the loop neither owns nor deletes.
 */
#include "platform/message_loop.h"

#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include "platform/messages.h"
#include "platform/thread_queue.h"

namespace platform {

namespace {

// Head of the calling thread's chain of loops; each loop remembers the one that was current before
// it.
thread_local message_loop* t_current = nullptr;

// Messages that come often and mean nothing to idle work.
bool rearms_idle(std::uint32_t id) {
    // Any other message, delivered or consumed by a filter, lets idle handlers run again.
    return id != WM_MOUSEMOVE && id != WM_NCMOUSEMOVE && id != WM_PAINT && id != WM_SYSTIMER;
}

// Takes the first `item` out of `list`; false when it is not there.
template <class T>
bool remove_first(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

}  // namespace

// Binds to the calling thread's queue, so run must later be called on that same thread.
message_loop::message_loop() : _queue(thread_queue::for_this_thread()), _previous(t_current) { t_current = this; }

message_loop::~message_loop() {
    // Restores the previous loop only if this one is still current; a loop destroyed out of
    // creation order leaves the pointer alone.
    if (t_current == this)
        t_current = _previous;
}

message_loop* message_loop::current() { return t_current; }

void message_loop::add_message_filter(message_filter* filter) { _filters.push_back(filter); }

bool message_loop::remove_message_filter(message_filter* filter) { return remove_first(_filters, filter); }

void message_loop::add_idle_handler(idle_handler* handler) { _idle_handlers.push_back(handler); }

bool message_loop::remove_idle_handler(idle_handler* handler) { return remove_first(_idle_handlers, handler); }

void message_loop::set_drop_hook(drop_hook hook) { _drop_hook = std::move(hook); }

int message_loop::run() {
    // The GLib context and the queue belong to one thread; running elsewhere would dispatch its
    // sources on the wrong thread.
    if (!_queue->is_owner_thread())
        throw std::logic_error("message_loop::run on a thread that does not own the loop");
    // Nested runs stack: the queue's top_loop points at the innermost running loop and is put back
    // when this run ends.
    message_loop* outer = _queue->top_loop;
    _queue->top_loop = this;
    ++_running;
    // Undoes the stacking on every exit path, including the rethrown exception below.
    struct restore {
        message_loop* self;
        message_loop* outer;
        ~restore() {
            self->_queue->top_loop = outer;
            --self->_running;
        }
    } restore_on_exit{this, outer};

    GMainContext* context = _queue->context();
    // Each run starts with idle work allowed, so handlers get a turn before the first message when
    // the queue is empty.
    _idle_allowed = true;
    for (;;) {
        // An exception a window procedure threw is stored by the queue and surfaces here, ending
        // this run.
        if (std::exception_ptr error = _queue->take_error())
            std::rethrow_exception(error);
        if (std::optional<int> code = _queue->take_quit_if_idle())
            return *code;
        // Idle handlers run only when GLib has nothing pending; one pass runs every handler still
        // registered.
        if (_idle_allowed && !g_main_context_pending(context)) {
            bool more = false;
            std::vector<idle_handler*> handlers = _idle_handlers;  // a handler may remove itself
            // Skips a handler that an earlier handler removed during this pass.
            for (idle_handler* h : handlers)
                if (std::find(_idle_handlers.begin(), _idle_handlers.end(), h) != _idle_handlers.end())
                    more = h->on_idle() || more;
            // With no handler asking for more, idling stops until a message re-arms it, and the
            // iteration below blocks.
            _idle_allowed = more;
            continue;
        }
        // Blocks until a GLib source is ready, then dispatches it, which may call process for
        // posted messages.
        g_main_context_iteration(context, TRUE);
    }
}

void message_loop::process(message& msg) {
    std::vector<message_filter*> filters = _filters;  // a filter may remove itself
    // Iterates a copy in reverse, so the last filter added is asked first and a filter may remove
    // itself or others safely.
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        if (std::find(_filters.begin(), _filters.end(), *it) == _filters.end())
            continue;
        if ((*it)->pre_translate_message(msg)) {
            // A consumed message still re-arms idle work, unless it is one of the frequent ones.
            if (rearms_idle(msg.id))
                _idle_allowed = true;
            return;
        }
    }
    // A dropped message neither reaches its window nor re-arms idle work.
    if (_drop_hook && _drop_hook(msg))
        return;
    _queue->deliver(msg);
    if (rearms_idle(msg.id))
        _idle_allowed = true;
}

void post_quit_message(int exit_code) { thread_queue::for_this_thread()->request_quit(exit_code); }

bool quit_requested() {
    // Uses this_thread_if_any so that asking never creates a queue for a thread that had none;
    // such a thread answers false.
    const std::shared_ptr<thread_queue> queue = thread_queue::this_thread_if_any();
    return queue && queue->quit_pending();
}

std::uint64_t quit_requests() {
    const std::shared_ptr<thread_queue> queue = thread_queue::this_thread_if_any();
    // Zero for a thread without a queue.
    return queue ? queue->quit_requests() : 0;
}

}  // namespace platform
