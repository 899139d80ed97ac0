// Message filters in front of a window's own handler, as subclassing a window does: the skin of the main
// dialog and the tray icon see the dialog's messages before the dialog does.
//
// The owner gives its handler through set_window_proc (in place of set_handler); filters added later see
// a message first. A filter that answers true ends the message with its result; otherwise it goes on to
// the next filter and finally to the owner's own handler. Window thread only.
#pragma once

#include "platform/gui/dialog.h"
#include "platform/gui/window.h"

#include <functional>

namespace wui_skin {

using message_handler = std::function<bool(const platform::message& msg, int64_t& result)>;
using message_filter = message_handler;

// A window or a dialog whose messages are watched. A dialog's host window carries the dialog's own
// handler: pass the dialog, never dialog.host(), or the dialog stops seeing its messages.
class message_target {
 public:
  message_target(platform::gui::window& w) : window_(&w) {}
  message_target(platform::gui::dialog& d) : dialog_(&d) {}
  const void* key() const { return window_ ? static_cast<const void*>(window_) : dialog_; }
  void set_handler(message_handler h) const;
  // The window that shows it (null for a dialog without display).
  platform::gui::window* window() const;
  platform::window_handle handle() const;

 private:
  platform::gui::window* window_ = nullptr;
  platform::gui::dialog* dialog_ = nullptr;
};

// Makes `own` the target's own handler, behind every filter (replaces an earlier one).
void set_window_proc(const message_target& t, message_handler own);
// Puts a filter in front of the others; answers a token for remove_filter.
int add_filter(const message_target& t, message_filter f);
// Takes one filter out; the target's messages no longer reach it from the next message on.
void remove_filter(const message_target& t, int token);
// Drops every filter of the target and gives it back its own handler.
void restore_window(const message_target& t);
// restore_window for every target that has filters (at exit).
void restore_windows();

}  // namespace wui_skin
