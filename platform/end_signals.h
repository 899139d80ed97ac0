#pragma once
// Ending a program on the signals a desktop session ends it with (SIGTERM at
// logout and shutdown, SIGINT from a terminal, SIGHUP when the session goes)
// through the program's own quit road.
//
// The action runs on the calling thread's message loop (a GLib Unix signal
// source of its main context), never inside a signal handler, so it may do
// what a quit command does: write pending saves, flush logs, end children.

#include <functional>

typedef struct _GSource GSource;

namespace platform {

class end_signal_watch {
public:
    // From now on SIGTERM, SIGINT and SIGHUP no longer end the process at
    // once: each one calls `on_signal` (with the signal number) from the
    // calling thread's loop. Without an action a signal posts a quit message
    // with 128 + the signal number.
    explicit end_signal_watch(std::function<void(int)> on_signal = {});
    // The signals end the process again as they did before.
    ~end_signal_watch();
    end_signal_watch(const end_signal_watch&) = delete;
    end_signal_watch& operator=(const end_signal_watch&) = delete;

    struct watched;

private:
    std::function<void(int)> _on_signal;
    GSource* _sources[3] = {};
};

// The signals an end_signal_watch answers.
extern const int end_signals[3];

}  // namespace platform
