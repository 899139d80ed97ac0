#pragma once
// Test helpers: a private runtime folder for the whole test program, a way
// to run the calling thread's main context until something happened, and the
// socket a window's listing names.

#include <chrono>
#include <functional>
#include <string>

#include "platform/endpoint.h"

namespace platform {
namespace testing {

// The temporary folder given to this test program as XDG_RUNTIME_DIR
// before any test runs; removed when the program ends.
const std::string& private_runtime_base();

// Iterates the calling thread's main context until done() answers true or
// the timeout passed; answers done().
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// The socket a program's window listens on, as its listing in the runtime
// folder names it (for tests that speak to it as another program would).
std::string socket_of(window_handle window);

}  // namespace testing
}  // namespace platform
