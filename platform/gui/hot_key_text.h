// Hot keys as texts, the way the programs store them: modifier names joined to the key name with "+"
// ("Alt+Q", "Shift+Ctrl+F1"), to the modifiers (mod:: of desktop.h) and virtual-key number that
// register_hot_key takes, and back.
#pragma once

#include <optional>
#include <string>

namespace platform::gui {

struct hot_key_value {
  unsigned modifiers = 0;    // mod::alt, mod::control, mod::shift
  unsigned virtual_key = 0;  // 'A'..'Z', '0'..'9', 0x70.. for F1.., and the named keys
  bool operator==(const hot_key_value& o) const {
    return modifiers == o.modifiers && virtual_key == o.virtual_key;
  }
};

// Reads a hot-key text; modifier and key names are matched without regard to case and blanks around the
// parts are ignored. Empty for an empty text, an unknown name, a repeated or missing key.
std::optional<hot_key_value> parse_hot_key(const std::string& text);
// The text of a hot key, modifiers in the order Shift, Ctrl, Alt; empty for a key without a name.
std::string format_hot_key(const hot_key_value& key);
// The name of a virtual key ("Q", "F1", "Esc", ...), empty when it has none.
std::string key_name(unsigned virtual_key);
// The hot key a hot-key box takes from a key pressed in it with these modifiers held: a key pressed with
// neither Ctrl nor Alt gets Alt, so that the box never holds a key every program needs. Empty for a key the
// box leaves to the dialog (Tab, and Enter and Esc without Ctrl or Alt) and for a key without a name.
std::optional<hot_key_value> hot_key_of_press(unsigned virtual_key, unsigned modifiers);

}  // namespace platform::gui
