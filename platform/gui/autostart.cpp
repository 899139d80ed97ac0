#include "platform/gui/autostart.h"

namespace platform::gui {
std::string autostart_entry_text(const std::string&, const std::string&, const std::vector<std::string>&) { return {}; }
std::string autostart_entry_path(const std::string&) { return {}; }
bool enable_autostart(const std::string&, const std::string&, const std::vector<std::string>&) { return false; }
bool disable_autostart(const std::string&) { return false; }
bool autostart_enabled(const std::string&) { return false; }
}  // namespace platform::gui
