/*
 * Implements window handles, timers and the post and send calls on top of message_router, which
 * holds the registry of handles and titles and delivers remotely, and thread_queue, which holds
 * each thread's GLib context and queues. Each call first asks the router for a local impl by
 * handle. A live local window is reached through its thread's queue or called directly; any other
 * handle goes down the router's remote path. Timers are GLib timeout sources kept per id under the
 * impl's mutex.
 */
#include "platform/endpoint.h"

#include <glib.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/message_router.h"
#include "platform/messages.h"
#include "platform/thread_queue.h"

namespace platform {

namespace {

typedef std::chrono::steady_clock steady;

// Treats the upper 32 bits of a handle as the owner's process id. A handle of ours that is not
// found locally is therefore never asked about remotely.
bool is_own_handle(window_handle handle) { return (handle >> 32) == std::uint64_t(::getpid()); }

// Holds the queue weakly, so a timer that fires after the thread's queue is gone does nothing.
struct timer_target {
    std::weak_ptr<thread_queue> queue;
    window_handle window;
    std::uint64_t id;
};

gboolean on_timer(gpointer data) {
    auto* target = static_cast<timer_target*>(data);
    if (std::shared_ptr<thread_queue> queue = target->queue.lock())
        queue->push_timer(target->window, target->id);
    // The timeout keeps repeating at its interval until stop_timer removes it.
    return G_SOURCE_CONTINUE;
}

message make_message(window_handle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam) {
    message msg;
    msg.window = window;
    msg.id = id;
    msg.wparam = wparam;
    msg.lparam = lparam;
    return msg;
}

void free_timer_target(gpointer data) { delete static_cast<timer_target*>(data); }

// Destroying the source detaches it and frees its timer_target; unref drops the reference taken at
// creation.
void stop_timer(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}

// Sends to a window of this process: straight into its procedure on its own
// thread, else through its thread's queue.
std::optional<std::int64_t> send_local(const std::shared_ptr<endpoint::impl>& window, message msg,
                                       std::shared_ptr<copy_data> data, steady::time_point deadline,
                                       send_failure* failure = nullptr) {
    // Every early return reports not_taken unless it is overwritten later.
    if (failure)
        *failure = send_failure::not_taken;
    if (window->closed)
        return std::nullopt;
    // On the owner thread the procedure is called directly, because waiting on the thread's own
    // queue could never be answered.
    if (window->queue->is_owner_thread()) {
        if (failure)
            *failure = send_failure::none;
        return window->proc(msg);
    }
    // The slot is given the caller's own queue, if the caller has one, for use while it waits.
    auto slot = std::make_shared<reply_slot>(thread_queue::this_thread_if_any());
    sent_item item;
    item.msg = std::move(msg);
    // data keeps the payload alive while the item is queued, because msg.copydata points into it.
    item.data = std::move(data);
    item.reply = [slot](std::optional<std::int64_t> result) { slot->complete(result); };
    window->queue->push_sent(std::move(item));
    std::optional<std::int64_t> result = slot->wait(deadline);
    if (failure)
        *failure = slot->failure();
    return result;
}

}  // namespace

endpoint::endpoint(const std::string& title, window_proc proc) {
    // The title is checked before a handle is allocated, so a refused title uses no handle.
    if (title.size() > max_title_size)
        throw std::runtime_error("window title too long");
    auto window = std::make_shared<impl>();
    window->handle = message_router::ins().new_handle();
    window->queue = thread_queue::for_this_thread();
    window->proc = std::move(proc);
    window->title = title;
    message_router::ins().add(window);
    _impl = window;
}

endpoint::~endpoint() {
    // Marked closed first, so that posts and sends from other threads refuse the window while its
    // timers and its listing are being removed.
    _impl->closed = true;
    {
        std::lock_guard<std::mutex> lock(_impl->mutex);
        for (auto& t : _impl->timers)
            stop_timer(t.second);
        _impl->timers.clear();
    }
    message_router::ins().remove(_impl->handle);
}

window_handle endpoint::handle() const { return _impl->handle; }

std::string endpoint::title() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->title;
}

void endpoint::set_title(const std::string& title) {
    if (title.size() > max_title_size)
        throw std::runtime_error("window title too long");
    {
        std::lock_guard<std::mutex> lock(_impl->mutex);
        _impl->title = title;
    }
    message_router::ins().retitle(*_impl);
}

void endpoint::set_timer(std::uint64_t id, std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    auto it = _impl->timers.find(id);
    // Setting an existing id first stops the old source, so each id keeps at most one source.
    if (it != _impl->timers.end()) {
        stop_timer(it->second);
        _impl->timers.erase(it);
    }
    // Intervals of zero or less become 1 ms.
    GSource* source = g_timeout_source_new(guint(std::max<std::int64_t>(interval.count(), 1)));
    g_source_set_callback(source, on_timer, new timer_target{_impl->queue, _impl->handle, id}, free_timer_target);
    g_source_attach(source, _impl->queue->context());
    _impl->timers[id] = source;
}

void endpoint::kill_timer(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    auto it = _impl->timers.find(id);
    if (it == _impl->timers.end())
        return;
    stop_timer(it->second);
    _impl->timers.erase(it);
}

window_handle find_window(const std::string& title) { return message_router::ins().find(title); }

bool is_window(window_handle window) {
    if (window == 0)
        return false;
    // A local handle is alive until its destructor marks it closed.
    if (std::shared_ptr<endpoint::impl> local = message_router::ins().local(window))
        return !local->closed;
    return !is_own_handle(window) && message_router::ins().remote_alive(window);
}

bool post_message(window_handle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam) {
    if (window == 0)
        return false;
    if (std::shared_ptr<endpoint::impl> local = message_router::ins().local(window)) {
        if (local->closed)
            return false;
        local->queue->push_posted(make_message(window, id, wparam, lparam));
        return true;
    }
    // Anything that is not local, including a handle we no longer hold, goes to the router.
    return message_router::ins().post_remote(window, id, wparam, lparam);
}

bool post_message(window_handle window, std::uint32_t id, std::uint64_t wparam, std::int64_t lparam,
                  std::any value) {
    std::shared_ptr<endpoint::impl> local = message_router::ins().local(window);
    // There is no remote fallback, because a std::any value never leaves the process.
    if (!local || local->closed)
        return false;
    message msg = make_message(window, id, wparam, lparam);
    msg.value = std::move(value);
    local->queue->push_posted(std::move(msg));
    return true;
}

std::optional<std::int64_t> send_message(window_handle window, std::uint32_t id, std::uint64_t wparam,
                                         std::int64_t lparam, std::chrono::milliseconds timeout) {
    // WM_COPYDATA is refused here because its payload must come through send_copydata.
    if (window == 0 || id == WM_COPYDATA)
        return std::nullopt;
    // The deadline is fixed once, and both the local and remote paths wait against it.
    steady::time_point deadline = steady::now() + timeout;
    if (std::shared_ptr<endpoint::impl> local = message_router::ins().local(window))
        return send_local(local, make_message(window, id, wparam, lparam), nullptr, deadline);
    return message_router::ins().send_remote(window, id, wparam, lparam, nullptr, deadline);
}

std::optional<std::int64_t> send_copydata(window_handle window, window_handle from, std::uint32_t kind,
                                          const void* data, std::size_t size, std::chrono::milliseconds timeout,
                                          send_failure* failure) {
    if (failure)
        *failure = send_failure::not_taken;
    // The size is checked before copying; null data is accepted only when size is 0.
    if (window == 0 || size > max_copydata_size || (data == nullptr && size != 0))
        return std::nullopt;
    steady::time_point deadline = steady::now() + timeout;
    // The bytes are copied into a shared payload, so the caller's buffer is not read after this
    // call returns.
    auto payload = std::make_shared<copy_data>();
    payload->kind = kind;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    payload->bytes.assign(bytes, bytes + size);
    if (std::shared_ptr<endpoint::impl> local = message_router::ins().local(window)) {
        message msg = make_message(window, WM_COPYDATA, from, 0);
        msg.copydata = payload.get();
        return send_local(local, std::move(msg), payload, deadline, failure);
    }
    return message_router::ins().send_remote(window, WM_COPYDATA, from, 0, payload.get(), deadline, failure);
}

std::optional<pid_t> window_process_id(window_handle window) {
    if (std::shared_ptr<endpoint::impl> local = message_router::ins().local(window))
        return local->closed ? std::nullopt : std::optional<pid_t>(::getpid());
    return message_router::ins().remote_process(window);
}

}  // namespace platform
