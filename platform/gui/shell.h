// Desktop services around the windows: message boxes as GTK dialogs, file choosers, pop-up menus and the
// tray icon. Each reports the user's choice as the programs expect it: menus post wm::command to their
// owner, the tray icon posts its callback message with the mouse message.
#pragma once

#include "platform/endpoint.h"
#include "platform/gui/canvas.h"
#include "platform/message_box.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::gui {

// ---- message boxes ----

// Shows message boxes as GTK dialogs, modal over their owner window when it is one of ours.
class gtk_message_boxes : public platform::message_box_service {
 public:
  box_answer show(const message_box_request& request) override;
};

// With a display, message boxes become GTK dialogs; without one the recording service stays.
void use_gtk_message_boxes();

// The GTK message box showing on the calling thread as the user sees it, for whoever answers the boxes (tests):
// the last one shown while boxes wait one over another; nothing while none is on the screen.
struct box_button_view {
  std::wstring text;
  rect place;               // on the screen
  bool focused = false;     // it has the box's focus: Space presses it
  bool is_default = false;  // Return presses it
};
struct box_view {
  std::wstring caption, text;
  rect place;                  // the box's window on the screen
  bool active = false;         // the box has the keyboard
  bool focus_visible = false;  // the focused button shows its focus mark
  std::vector<box_button_view> buttons;  // left to right
};
std::optional<box_view> shown_box();

// The window takes the user's input while a message box, a file chooser or a modal dialog of the program waits,
// as on Windows, where such a box holds only the window that owns it: it gets a GTK window group of its own,
// outside the one the program's modal runs hold. For a window that the program shows by itself while a box may
// wait, unseen or behind it (a reminder's popup, a floating window): the boxes and dialogs it owns itself are
// modal to it alone.
void take_input_beside_boxes(platform::window_handle w);

// ---- file choosers ----

struct file_filter {
  std::string name;                   // UTF-8, e.g. "提醒文件"
  std::vector<std::string> patterns;  // e.g. "*.wdx"
};

struct file_request {
  bool save = false;           // false: choose an existing file to open
  std::string title;           // UTF-8
  std::vector<file_filter> filters;
  std::string folder;          // where it starts; empty for the current folder
  std::string name;            // proposed file name (save)
  platform::window_handle owner = 0;
};

class file_chooser_service {
 public:
  virtual ~file_chooser_service() = default;
  // The chosen path, or nothing when the user cancelled.
  virtual std::optional<std::string> choose(const file_request& request) = 0;
};

class gtk_file_choosers : public file_chooser_service {
 public:
  std::optional<std::string> choose(const file_request& request) override;
};

// Records every request and answers from queued answers, else "cancelled".
class recorded_file_choosers : public file_chooser_service {
 public:
  std::optional<std::string> choose(const file_request& request) override;
  void queue_answer(std::optional<std::string> path);
  std::vector<file_request> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<file_request> shown_;
  std::vector<std::optional<std::string>> answers_;
  size_t next_ = 0;
};

// The service in use: GTK with a display, else a recording service; null puts the default back.
void set_file_chooser_service(std::shared_ptr<file_chooser_service> service);
std::optional<std::string> choose_file(const file_request& request);

// ---- pop-up menus ----

// menu_checkable makes an item that can carry a tick (set_checked); menu_checked adds it ticked.
enum menu_flags : unsigned {
  menu_plain = 0,
  menu_default = 1,
  menu_checked = 2,
  menu_disabled = 4,
  menu_checkable = 8
};

// A pop-up menu. track() shows it and waits, running the window thread's events and messages, until an
// item is chosen or the menu is dismissed; the chosen item is then posted to the owner as wm::command
// (wParam its id). It needs no mouse event in progress, so a posted message may open it.
class popup_menu {
 public:
  popup_menu();
  ~popup_menu();
  popup_menu(const popup_menu&) = delete;
  popup_menu& operator=(const popup_menu&) = delete;

  void add(uint32_t id, const std::wstring& text, unsigned flags = menu_plain);
  void add_separator();
  void set_checked(uint32_t id, bool on);
  bool checked(uint32_t id) const;
  // Shows the menu at the pointer, or with its top left corner at a screen point, and answers the chosen
  // item's id once the menu has closed, 0 when it was dismissed. Answers 0 at once without a display, while
  // another menu is tracked, or when the menu cannot take the pointer. A quit request closes the menu.
  uint32_t track(platform::window_handle owner);
  uint32_t track(platform::window_handle owner, int x, int y);
  // As track(), dropped down below a place in the owner window's client area (a menu bar's button);
  // at the pointer when the owner is not a window of ours on the screen.
  uint32_t track_under(platform::window_handle owner, const rect& place);
  // What choosing the item does: the command to the owner that track() posts once the menu has closed.
  void choose(uint32_t id, platform::window_handle owner);

  struct impl;

 private:
  uint32_t track_at(platform::window_handle owner, const int* point);
  std::shared_ptr<impl> impl_;  // a tracked menu keeps it until it closes, even when its owner lets go
};

// The menu tracked on the calling thread as it shows on the screen, for whoever drives the menus (tests):
// its items in order (separators left out); empty while no menu is tracked or before it is on the screen.
struct menu_item_view {
  uint32_t id = 0;
  std::wstring text;
  bool checkable = false, checked = false, enabled = true, is_default = false;
  bool selected = false;  // highlighted, under the pointer or the keys
  rect place;             // on the screen
};
std::vector<menu_item_view> tracked_menu();

// ---- tray icon ----

// The program's icon in the notification area (GtkStatusIcon over the XEmbed tray). It comes back by
// itself when the tray restarts. Mouse actions on it post callback_message to the owner with
// wParam = id and lParam = the mouse message (wm::lbuttonup, wm::lbuttondblclk, wm::rbuttonup, ...).
class tray_icon {
 public:
  tray_icon(platform::window_handle owner, const std::wstring& tip, const std::string& icon_file, uint32_t id,
            uint32_t callback_message);
  ~tray_icon();
  tray_icon(const tray_icon&) = delete;
  tray_icon& operator=(const tray_icon&) = delete;

  void set_icon(const std::string& icon_file);
  void set_tip(const std::wstring& tip);
  void set_visible(bool on);
  // A short notice near the icon; where no notification service runs it becomes the icon's tip until
  // the next notice or tip.
  void show_balloon(const std::wstring& title, const std::wstring& text);
  // True while a tray shows the icon.
  bool embedded() const;
  // Called when the icon docks in a tray (again, after the tray restarted: true) and when it loses it (false).
  void on_embedded(std::function<void(bool docked)> f);
  // The X window that shows the icon (it changes when the icon waits for a new tray), 0 without one.
  unsigned long native_id() const;
  // Where the icon shows on the screen, empty while no tray shows it.
  std::optional<rect> screen_place() const;
  // What a mouse action on the icon does (also used by the icon itself).
  void notify(uint32_t mouse_message);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace platform::gui
