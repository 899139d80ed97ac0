/*
 * Turns hot-key texts into modifier bits and a virtual-key number, and back. parse_hot_key splits
 * at every '+', reads the parts before the last as modifiers and the last as the key.
 * format_hot_key writes them back through key_name, which takes a key's first table entry as its
 * name. hot_key_of_press builds on key_name too.
 */
#include "platform/gui/hot_key_text.h"

#include "platform/gui/desktop.h"

#include <cctype>
#include <vector>

namespace platform::gui {
namespace {

struct named_key {
  unsigned vk;
  const char* name;  // the name written; the first entry of a key is its own name
};

// Names as the programs' settings write them, then the other spellings people type.
const named_key k_names[] = {
    {0x08, "BkSp"}, {0x09, "Tab"},   {0x0D, "Enter"}, {0x1B, "Esc"},  {0x20, "Space"},  {0x21, "PgUp"},
    {0x22, "PgDn"}, {0x23, "End"},   {0x24, "Home"},  {0x25, "Left"}, {0x26, "Up"},     {0x27, "Right"},
    {0x28, "Down"}, {0x2D, "Ins"},   {0x2E, "Del"},   {0x08, "Backspace"}, {0x0D, "Return"}, {0x1B, "Escape"},
    {0x21, "PageUp"}, {0x22, "PageDown"}, {0x2D, "Insert"}, {0x2E, "Delete"},
};

// " shift " reads as "shift"; an all-blank part becomes empty.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Both must end together, so "Alt" does not match "Altx".
bool same_ci(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

// name must not be empty, since name[0] is read unchecked; parse_hot_key refuses an empty last
// part first.
unsigned key_of_name(const std::string& name) {
  if (name.size() == 1) {
    unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(name[0])));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  // "F12" gives 0x70 + 11 = 0x7B; "F13" fails the range and "F01" the leading-zero test; a lone
  // "F" was taken above as the letter.
  if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 12 && name[1] != '0') return 0x70 + unsigned(n - 1);
    return 0;
  }
  for (const named_key& k : k_names)
    if (same_ci(name, k.name)) return k.vk;
  return 0;
}

unsigned modifier_of_name(const std::string& name) {
  if (same_ci(name, "Shift")) return mod::shift;
  if (same_ci(name, "Ctrl") || same_ci(name, "Control")) return mod::control;
  if (same_ci(name, "Alt")) return mod::alt;
  return 0;
}

}  // namespace

// 0x1B is written "Esc", its first entry, never "Escape".
std::string key_name(unsigned vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  if (vk >= 0x70 && vk <= 0x7B) return "F" + std::to_string(vk - 0x70 + 1);
  for (const named_key& k : k_names)
    if (k.vk == vk) return k.name;
  return std::string();
}

std::optional<hot_key_value> hot_key_of_press(unsigned vk, unsigned modifiers) {
  // Shift alone still counts as bare, so Shift+F2 becomes Shift+Alt+F2.
  const bool bare = !(modifiers & (mod::control | mod::alt));
  if (vk == 0x09 || (bare && (vk == 0x0D || vk == 0x1B)) || key_name(vk).empty()) return std::nullopt;
  return hot_key_value{bare ? modifiers | mod::alt : modifiers, vk};
}

std::optional<hot_key_value> parse_hot_key(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // Every '+' ends a part: "Ctrl++" splits into "Ctrl", "" and "", and fails on the empty
    // modifier.
    size_t plus = text.find('+', start);
    parts.push_back(trimmed(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  hot_key_value out;
  // A repeated modifier fails, so "Alt+Alt+Q" gives nothing.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    unsigned m = modifier_of_name(parts[i]);
    if (!m || (out.modifiers & m)) return std::nullopt;
    out.modifiers |= m;
  }
  if (parts.back().empty()) return std::nullopt;
  out.virtual_key = key_of_name(parts.back());
  if (!out.virtual_key) return std::nullopt;
  return out;
}

std::string format_hot_key(const hot_key_value& key) {
  std::string name = key_name(key.virtual_key);
  if (name.empty()) return name;
  std::string out;
  // One fixed order whatever the bits; parse_hot_key reads any order.
  if (key.modifiers & mod::shift) out += "Shift+";
  if (key.modifiers & mod::control) out += "Ctrl+";
  if (key.modifiers & mod::alt) out += "Alt+";
  return out + name;
}

}  // namespace platform::gui
