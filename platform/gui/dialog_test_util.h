// Test support for windows and dialogs on the test desktop: where the window manager really put a window,
// and whether a dialog's controls fit the places its table gives them.
#pragma once

#include "platform/gui/dialog.h"
#include "platform/gui/window.h"

#include <optional>
#include <string>
#include <vector>

namespace gui_test {

// The window's place on the screen (the frame's corner and the client's size, as window_rect() has it),
// read from the X server once the window manager has taken the window in and carried out the place the
// program asked for, or at the deadline when it does not; nullopt when the window is not on screen by
// then. On the bare server the window is on screen once mapped.
std::optional<platform::gui::rect> placed_on_screen(const platform::gui::window& w, int timeout_ms = 10000);

// Asks the window manager to put the top-level window's frame at (x, y), the X server's pixels, as a pager does
// (_NET_MOVERESIZE_WINDOW), whatever the program asked; the window manager carries it out when it gets to it.
void move_by_window_manager(const platform::gui::window& w, int x, int y);

// While it lives, the notes of the window's place that the window manager sends the window's program (after a move
// of its frame) are lost on the way: the window then stands elsewhere than the program last heard.
class place_notes_lost {
 public:
  explicit place_notes_lost(const platform::gui::window& w);
  ~place_notes_lost();
  place_notes_lost(const place_notes_lost&) = delete;
  place_notes_lost& operator=(const place_notes_lost&) = delete;

 private:
  void* window_ = nullptr;  // the top window's GdkWindow
};

// What run_bounded answers when the bound ended the run.
inline constexpr int run_timed_out = -1000;

// Runs the dialog modally as run() does, but never for ever: when the run has not ended within the bound
// (the input meant to end it was lost), the test fails with a message naming the dialog and the run is
// ended with run_timed_out.
int run_bounded(platform::gui::dialog& d, int timeout_ms = 60000, platform::window_handle owner = 0);

// Saves the window as it shows on the screen, with its frame, to a PNG file; false when it cannot.
bool save_window_picture(const platform::gui::window& w, const std::string& file);

// The actions the window manager allows on the window (_NET_WM_ALLOWED_ACTIONS), their names joined by
// blanks ("_NET_WM_ACTION_MOVE _NET_WM_ACTION_CLOSE ..."); empty without a window manager.
std::string allowed_actions(const platform::gui::window& w);

// The frame functions the window asks for (the functions of its Motif hints: 2 resize, 4 move,
// 8 minimize, 16 maximize, 32 close); 1 (all) when it asks for no particular ones.
unsigned long frame_functions(const platform::gui::window& w);

// What does not fit in a dialog made with its widgets (create() first): every control whose smallest size
// (its height for the width it has) is larger than its place, or that reaches past the dialog's client
// area (as large as the window manager made it), and every two controls that overlap, except a group box or tab and the controls inside it and
// controls on different pages of one tab. One line each, naming the dialog and the controls.
std::vector<std::string> misfits(platform::gui::dialog& d);

// The rows of a list view's column whose text does not show whole in the column as it is on the screen
// (it would end in "…"): one line each, with the text and the widths it needs and has.
std::vector<std::string> cut_cells(platform::gui::dialog& d, int list_id, int column);

}  // namespace gui_test
