// A test program linked with this stands its own renameat2 before the C
// library's: it runs `before_exchange` right before an exchange puts a
// store's new file in place (the new file stands under its kept name then,
// and the save holds the store's turn), and `after_exchange` right after
// it, where a test kills a child process as a crash would.
#pragma once

#include <functional>

namespace exchange_hook {
extern std::function<void()> before_exchange;
extern std::function<void()> after_exchange;
}  // namespace exchange_hook
