// The developer's trace window, reached through the platform layer's windows.
#include "navi/shell_utls.h"

#include "platform/endpoint.h"

const char* const debug_window_title = "Wendra Trace";

void debug_window_log(const std::string& text) {
    const platform::window_handle window = platform::find_window(debug_window_title);
    if (window == 0)
        return;
    // Kind 0, the text's bytes without terminator; the answer does not matter.
    platform::send_copydata(window, 0, 0, text.data(), text.size());
}
