/*
 * Runs the test's hooks around renameat2 calls that carry RENAME_EXCHANGE, passing every call on
 * to the next renameat2 in link order; after_exchange runs only when the exchange succeeded.
 */
#include "text/exchange_hook_test_util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

namespace exchange_hook {
std::function<void()> before_exchange;
std::function<void()> after_exchange;
}  // namespace exchange_hook

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    using fn = int (*)(int, const char*, int, const char*, unsigned int);
    // Resolved once, on the first call.
    static const fn real = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "renameat2"));
    if ((flags & RENAME_EXCHANGE) && exchange_hook::before_exchange)
        exchange_hook::before_exchange();
    const int r = real(from_dir, from, to_dir, to, flags);
    if (r == 0 && (flags & RENAME_EXCHANGE) && exchange_hook::after_exchange)
        exchange_hook::after_exchange();
    return r;
}
