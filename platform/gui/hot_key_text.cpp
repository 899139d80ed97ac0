#include "platform/gui/hot_key_text.h"

namespace platform::gui {
std::optional<hot_key_value> parse_hot_key(const std::string&) { return std::nullopt; }
std::string format_hot_key(const hot_key_value&) { return {}; }
std::string key_name(unsigned) { return {}; }
}  // namespace platform::gui
