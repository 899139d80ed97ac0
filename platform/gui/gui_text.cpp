/*
 * Converts wide texts to UTF-8 and back through GLib, one code point per wchar_t, turning what
 * cannot be encoded into U+FFFD.
 */
#include "platform/gui/gui_text.h"

#include <glib.h>

namespace platform::gui {

std::string to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // Six bytes hold the longest sequence g_unichar_to_utf8 writes; it answers how many it wrote.
  char buf[6];
  for (wchar_t wc : text) {
    gunichar c = static_cast<gunichar>(wc);
    if (!g_unichar_validate(c)) c = 0xFFFD;
    out.append(buf, g_unichar_to_utf8(c, buf));
  }
  return out;
}

std::wstring to_wide(const std::string& utf8) {
  gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
  std::wstring out;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) out.push_back(static_cast<wchar_t>(g_utf8_get_char(p)));
  g_free(valid);
  return out;
}

}  // namespace platform::gui
