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
    // Publishes the handle under the name, replacing what a dead publisher
    // left there, and removes what dead publishers of our user left under the
    // name from other runtime folders. ok() tells whether that worked.
    shared_handle(const std::string& name, window_handle window);
    // Withdraws the name.
    ~shared_handle();
    shared_handle(const shared_handle&) = delete;
    shared_handle& operator=(const shared_handle&) = delete;

    bool ok() const { return _ok; }

    // The handle stored under the name as it is, or empty when nothing of our
    // user is published there.
    static std::optional<window_handle> read(const std::string& name);
    // The stored handle when it names a live window, else 0.
    static window_handle find_live(const std::string& name);

private:
    std::string _shm_name;
    bool _ok = false;
};

}  // namespace platform
