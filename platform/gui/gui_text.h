// Text conversions at the GTK/WebKit boundary: our wide texts are UTF-32, GTK speaks UTF-8.
#pragma once

#include <string>

namespace platform::gui {

// Invalid code points become U+FFFD; never fails.
std::string to_utf8(const std::wstring& text);
// Invalid UTF-8 is repaired first (U+FFFD); never fails.
std::wstring to_wide(const std::string& utf8);

}  // namespace platform::gui
