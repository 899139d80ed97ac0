#pragma once
// Test helpers: a private runtime folder for the whole test program, a way
// to run the calling thread's main context until something happened, the
// socket a window's listing names, and whether the far side closed a socket.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/endpoint.h"
#include "platform/message_loop.h"

namespace platform {
namespace testing {

// The temporary folder given to this test program as XDG_RUNTIME_DIR
// before any test runs; removed when the program ends.
const std::string& private_runtime_base();

// Iterates the calling thread's main context until done() answers true or
// the timeout passed; answers done().
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Runs the loop as run() does, but never past the bound: answers its exit
// code, or nothing when the bound ended it (the caller's failure says what
// did not happen).
std::optional<int> run_loop(message_loop& loop,
                            std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

// The socket a program's window listens on, as its listing in the runtime
// folder names it (for tests that speak to it as another program would).
std::string socket_of(window_handle window);

// True once the other side closed the connection (reading whatever it left),
// looking at least once and for no longer than `bound`.
bool closed_by_peer(int fd, std::chrono::milliseconds bound);

}  // namespace testing
}  // namespace platform
