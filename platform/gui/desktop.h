// Desktop services of the tool programs: sound playback (GStreamer), a global hot key (X11 key grab)
// and the clipboard.
#pragma once

#include "platform/endpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::gui {

// Plays one sound file, as a media player control does: open, play, rewind, close, and a notice when
// playing reached the end. Runs on the window thread (its notices come from the thread's main context).
// WENDRA_AUDIO_SINK, when set, names the GStreamer output to use (tests play into "fakesink sync=true").
class sound_player {
 public:
  enum class mode { closed, stopped, playing };

  sound_player();
  ~sound_player();
  sound_player(const sound_player&) = delete;
  sound_player& operator=(const sound_player&) = delete;

  // False when the file does not exist (nothing is opened).
  bool open(const std::string& file);
  void play();
  // Back to the start; a stopped sound stays stopped.
  void rewind();
  void close();
  mode state() const;
  // Called once each time playing reaches the end (or fails).
  void on_end(std::function<void()> f);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

// Modifier bits of a hot key, with their values on the original system.
namespace mod {
inline constexpr unsigned alt = 0x1, control = 0x2, shift = 0x4;
}

// A key that reaches the owner window from anywhere on the desktop: pressing it posts WM_HOTKEY
// (wParam id, lParam modifiers | virtual key << 16). False when the key cannot be had (another program
// holds it, or no display); error then says why.
bool register_hot_key(platform::window_handle owner, int id, unsigned modifiers, unsigned virtual_key,
                      std::string* error = nullptr);
void unregister_hot_key(platform::window_handle owner, int id);

// The names of keys in hot-key texts as the programs store them ("Alt+Q", "Shift+Ctrl+F1"); see
// hot_key_text.h.

// A short sound of the desktop (the bell); nothing without a display.
void beep();

// Opens an address (http, https, mailto, file) or a folder in the user's own programs (xdg-open, started
// by absolute path with the address as its only argument). False when the address is empty, is not one
// of those kinds, or nothing could be started.
bool open_uri(const std::string& address);
// Opens a folder (an absolute path) in the user's file manager; false when it is no folder or the desktop has
// no program that shows folders.
bool open_folder(const std::string& path);
// Tests: what opens the addresses instead of xdg-open (null: xdg-open again).
void set_uri_opener(std::function<bool(const std::string& address)> opener);

// Puts a text on the clipboard.
void set_clipboard_text(const std::wstring& text);
std::wstring clipboard_text();

}  // namespace platform::gui
