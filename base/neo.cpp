/*
 * Backs the hub's kept-value stores and the posting of messages to windows. Each store method
 * swaps the displaced value into a local under data_mutex, so that value's destructor runs only
 * after the lock is released. Posting copies the installed poster under its own mutex and calls it
 * outside that lock; with no poster installed it logs the message and drops it.
 */
#include "base/neo.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "unilog/log_def.h"

neo* neo::ins() {
    static neo hub;
    return &hub;
}

neo::neo() : anonymous_data(new boost::circular_buffer<boost::any>(50)) {}

neo::~neo() = default;

void neo::keep_anonymous_data(boost::any value) {
    boost::any released;
    {
        boost::lock_guard<boost::mutex> lock(data_mutex);
        // push_back on a full ring overwrites its front, so the oldest value is moved out first
        // and destroyed after the lock.
        if (anonymous_data->full())
            released.swap(anonymous_data->front());
        anonymous_data->push_back(value);
    }
    // `released` frees its object (when this was the last holder) outside the lock.
}

void neo::keep_sig_data(const std::wstring& key, boost::any value) {
    // The kernel thread id prefixes the key, so one key kept from two threads makes two entries,
    // and clear_sig_data matches only the full prefixed text.
    const std::wstring stored = std::to_wstring(static_cast<long>(::syscall(SYS_gettid))) + L"|" + key;
    boost::any released;
    {
        boost::lock_guard<boost::mutex> lock(data_mutex);
        boost::any& slot = sig_data[stored];
        released.swap(slot);
        slot = value;
    }
}

void neo::clear_sig_data(const std::wstring& key) {
    boost::any released;
    {
        boost::lock_guard<boost::mutex> lock(data_mutex);
        auto found = sig_data.find(key);
        if (found == sig_data.end())
            return;
        released.swap(found->second);
        sig_data.erase(found);
    }
}

namespace {

boost::mutex& poster_mutex() {
    static boost::mutex m;
    return m;
}

neo_utls::poster& installed_poster() {
    static neo_utls::poster p;
    return p;
}

void deliver(const neo_utls::message& m) {
    neo_utls::poster p;
    {
        boost::lock_guard<boost::mutex> lock(poster_mutex());
        // A copy is taken so a slow poster, or one that calls set_poster, does not run under
        // poster_mutex.
        p = installed_poster();
    }
    if (p) {
        p(m);
        return;
    }
    UNILOG(log_def::asp_main, log_def::warnning)
        << "[err: neo_utls::post_message] : no poster installed, message " << m.msg
        << " to window " << m.window << " dropped";
}

}  // namespace

void neo_utls::post_message(window_handle window, unsigned int msg, void* wparam, long lparam) {
    deliver(message{window, msg, wparam, lparam, boost::any()});
}

void neo_utls::post_notice(window_handle window, unsigned int msg, notice_data* notice,
                           long lparam) {
    boost::any owned;
    // A null notice posts an empty owned value.
    if (notice)
        owned = boost::shared_ptr<notice_data>(new notice_data(*notice));
    deliver(message{window, msg, nullptr, lparam, owned});
}

void neo_utls::set_poster(poster p) {
    boost::lock_guard<boost::mutex> lock(poster_mutex());
    installed_poster() = std::move(p);
}
