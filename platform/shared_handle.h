#pragma once
// A window handle published under a name in shared memory for the other
// programs of our user (a program lets others find its window this way).
// A handle read back may be stale: the publisher may have died without
// withdrawing it, so readers check the window for life.

#include <optional>
#include <string>

#include "platform/endpoint.h"

namespace platform {

class shared_handle {
public:
    // Publishes the handle under the name, made anew and owner-only in place
    // of what an earlier publisher of ours left there, and removes what dead
    // publishers of our user left under the name from other runtime folders.
    // A name that another user made first is left alone: nothing is
    // published. ok() tells whether it was, failure() why not.
    shared_handle(const std::string& name, window_handle window);
    // Withdraws the name.
    ~shared_handle();
    shared_handle(const shared_handle&) = delete;
    shared_handle& operator=(const shared_handle&) = delete;

    bool ok() const { return _ok; }
    // Empty once published; else a sentence for the log that names the
    // system's object (and the other user's uid when one holds it).
    const std::string& failure() const { return _failure; }

    // The system's name of the object a name is published under.
    static std::string object_name(const std::string& name);

    // The handle stored under the name as it is, or empty when nothing of our
    // user is published there.
    static std::optional<window_handle> read(const std::string& name);
    // The stored handle when it names a live window, else 0.
    static window_handle find_live(const std::string& name);

private:
    std::string _shm_name;
    std::string _failure;
    bool _ok = false;
};

}  // namespace platform
