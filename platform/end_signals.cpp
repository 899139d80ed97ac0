/*
 * Routes SIGTERM, SIGINT and SIGHUP to a callback on the creating thread's GLib context. Each
 * signal gets a Unix signal source whose data is a heap-allocated watched, which pairs the owner
 * with the signal number. The source's destroy notify frees that data, and the destructor destroys
 * and releases all three sources.
 */
#include "platform/end_signals.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include "platform/message_loop.h"
#include "platform/thread_queue.h"

namespace platform {

const int end_signals[3] = {SIGTERM, SIGINT, SIGHUP};

struct end_signal_watch::watched {
    end_signal_watch* owner;
    int signal;
    void fire() const { owner->_on_signal(signal); }
};

namespace {

gboolean on_end_signal(gpointer data) {
    static_cast<end_signal_watch::watched*>(data)->fire();
    // Keeps the source attached, so later signals are delivered too.
    return G_SOURCE_CONTINUE;
}

}  // namespace

end_signal_watch::end_signal_watch(std::function<void(int)> on_signal) : _on_signal(std::move(on_signal)) {
    // With no action given, a signal posts a quit code of 128 + sig; for example, SIGTERM (15)
    // gives 143.
    if (!_on_signal)
        _on_signal = [](int sig) { post_quit_message(128 + sig); };
    GMainContext* context = thread_queue::for_this_thread()->context();
    for (int i = 0; i < 3; ++i) {
        _sources[i] = g_unix_signal_source_new(end_signals[i]);
        g_source_set_callback(_sources[i], on_end_signal, new watched{this, end_signals[i]},
                              [](gpointer data) { delete static_cast<watched*>(data); });
        g_source_attach(_sources[i], context);
    }
}

end_signal_watch::~end_signal_watch() {
    // GLib puts the default action back when the last source of a signal goes.
    for (GSource* source : _sources) {
        // Destroying the source detaches it, so fire cannot run after this object is gone. unref
        // drops the reference taken by g_unix_signal_source_new.
        g_source_destroy(source);
        g_source_unref(source);
    }
}

}  // namespace platform
