// The in-process signal hub.
//
// Components connect to neo's public signals and fire them directly; slots run
// on the firing thread.  A window that must be reached from a worker connects
// neo_utls::post_message (or post_notice for the notice signal) bound to its
// handle and a message number, so the hop onto its thread is a posted message:
//
//   neo::ins()->sig_start_page.connect(
//       boost::bind(&neo_utls::post_message, own_handle, 50001u, nullptr, 0L));
//   neo::ins()->sig_notice.connect(
//       boost::bind(&neo_utls::post_notice, own_handle, 50000u, _1, 0L));
//
// The programs reach the members by their place in the object, so their order
// and types are fixed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <boost/any.hpp>
#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "base/task.h"

// Payload of the notice signal.  `data` is agreed between the sender and the
// receiving page control (the farm notices store an integer in it).
struct notice_data {
    void* data = nullptr;
    std::wstring name;
    std::wstring extra_text;
};

class neo {
public:
    static neo* ins();

    neo();
    ~neo();
    neo(const neo&) = delete;
    neo& operator=(const neo&) = delete;

    // Appends a copy to the ring of the last 50 kept values; the oldest is
    // released when the ring is full.
    void keep_anonymous_data(boost::any value);
    // Keeps a value under "<thread id>|<key>" (replacing an earlier one).
    void keep_sig_data(const std::wstring& key, boost::any value);
    // Erases the entry stored under exactly `key`.
    void clear_sig_data(const std::wstring& key);

    boost::mutex data_mutex;  // guards sig_data and anonymous_data only
    boost::signals2::signal<void(boost::shared_ptr<wdra::task>, wdra::task_def::task_run_t)> sig_task;
    boost::signals2::signal<void(int, boost::shared_ptr<wdra::task>, int)> sig_auto_task;
    boost::signals2::signal<void(notice_data*)> sig_notice;
    boost::signals2::signal<void(int*)> sig_int1;
    boost::signals2::signal<void(int*)> sig_upgrade_done;
    boost::signals2::signal<void(int*)> sig_upgrade_failed;
    boost::signals2::signal<void(int*)> sig_version_check_done;
    boost::signals2::signal<void(int*)> sig_gamedata_updated;
    boost::signals2::signal<void()> sig_start_page;
    boost::signals2::signal<void()> sig_void2;
    std::map<std::wstring, boost::any> sig_data;
    boost::shared_ptr<boost::circular_buffer<boost::any>> anonymous_data;
};

// Posting to a window.  mer_base does not know the window system: the program
// installs the poster at start (set_poster); until then a post is only logged.
class neo_utls {
public:
    // A window handle: the 64-bit number that names a message endpoint.
    typedef std::uint64_t window_handle;

    // One posted message.  `owned` carries a value that the receiving thread owns
    // (a post_notice carries boost::shared_ptr<notice_data>, its own copy, and a
    // null wparam); for a plain post it is empty.
    struct message {
        window_handle window;
        unsigned int msg;
        void* wparam;
        long lparam;
        boost::any owned;
    };
    typedef std::function<void(const message&)> poster;

    // Posts (window, msg, wparam, lparam); the result is ignored.
    static void post_message(window_handle window, unsigned int msg, void* wparam, long lparam);
    // Posts an owned copy of the notice (name, data, extra_text), so the window
    // never holds a pointer into an object that the hub's ring may free.
    static void post_notice(window_handle window, unsigned int msg, notice_data* notice, long lparam);
    // Installs the program's poster (an empty function restores the default,
    // which logs the post and drops it).  Any thread.
    static void set_poster(poster p);

    neo_utls& operator=(const neo_utls&) { return *this; }
};
