// Starting a program with the user's desktop session: an entry in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart) named <name>.desktop.
#pragma once

#include <string>
#include <vector>

namespace platform::gui {

// The text of the entry: a desktop entry of type Application that runs the program (an absolute path)
// with its arguments, every part quoted as the desktop entry rules ask, and shows the icon (a picture
// file; none when empty).
std::string autostart_entry_text(const std::string& name, const std::string& program,
                                 const std::vector<std::string>& args = {}, const std::string& icon = {});
// The entry's path.
std::string autostart_entry_path(const std::string& name);

// Writes the entry (atomically: a temporary file renamed over it). False when the name is not a plain file
// name, the program is not an absolute path, or the file cannot be written.
bool enable_autostart(const std::string& name, const std::string& program, const std::vector<std::string>& args = {},
                      const std::string& icon = {});
// Removes the entry; true when none is left.
bool disable_autostart(const std::string& name);
// True when the entry exists and is not hidden.
bool autostart_enabled(const std::string& name);

}  // namespace platform::gui
