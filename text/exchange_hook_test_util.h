// A test program linked with this stands its own renameat2 before the C
// library's: it runs `after_exchange` right after an exchange put a store's
// new file in place, where a test kills a child process as a crash would.
#pragma once

#include <functional>

namespace exchange_hook {
extern std::function<void()> after_exchange;
}  // namespace exchange_hook
