// The window host over GTK 3: top-level, popup, child and embedded (plug) windows that deliver their
// GUI events as window messages, paint through a canvas, move and resize themselves when borderless,
// and carry opacity, a colour-key shape and timers.
#pragma once

#include "platform/endpoint.h"
#include "platform/gui/canvas.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::gui {

// Starts GTK on the calling thread (the window thread) once. False when no display can be opened;
// programs then run without windows and message boxes answer from their recorded answers.
bool init();
bool has_display();
// The program's icon for every window of this process that has none of its own (dialogs, file choosers,
// message boxes included), in the title bar and the task bar; false when the picture cannot be read.
bool set_program_icon(const std::string& picture_file);

// The work area of the monitor that holds the point (the primary monitor by default): the screen without
// panels and docks. Empty without a display.
rect screen_work_area(int x = 0, int y = 0);
// The whole size of the screen (all monitors), 0 by 0 without a display.
rect screen_rect();
// Where a window of that size goes centred on area, moved into the work area where it would stick out.
rect centred_place(const rect& area, int width, int height);

// Message numbers of the GUI events, as the programs know them.
namespace wm {
inline constexpr uint32_t destroy = 0x0002, move = 0x0003, size = 0x0005, paint = 0x000F, close = 0x0010,
                          command = 0x0111, syscommand = 0x0112, timer = 0x0113, mousemove = 0x0200,
                          lbuttondown = 0x0201, lbuttonup = 0x0202, lbuttondblclk = 0x0203, rbuttondown = 0x0204,
                          rbuttonup = 0x0205, rbuttondblclk = 0x0206, mbuttondown = 0x0207, mbuttonup = 0x0208,
                          mousewheel = 0x020A, mouseleave = 0x02A3, keydown = 0x0100, keyup = 0x0101,
                          nchittest = 0x0084;
}
// Answers of nchittest: where the pointer is, for a borderless window that moves and sizes itself.
namespace ht {
inline constexpr int nowhere = 0, client = 1, caption = 2, left = 10, right = 11, top = 12, topleft = 13,
                     topright = 14, bottom = 15, bottomleft = 16, bottomright = 17;
}
// System commands (wParam of wm::syscommand).
namespace sc {
inline constexpr uint32_t minimize = 0xF020, maximize = 0xF030, close = 0xF060, restore = 0xF120;
}

// Mouse messages carry the client point in lParam as on the original system: x in the low 16 bits,
// y in the next 16 (both signed), wParam the button state bits below.
namespace mk {
inline constexpr uint64_t lbutton = 0x1, rbutton = 0x2, shift = 0x4, control = 0x8, mbutton = 0x10;
}
inline int64_t point_lparam(int x, int y) {
  return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}
inline int lparam_x(int64_t lp) { return static_cast<int16_t>(lp & 0xFFFF); }
inline int lparam_y(int64_t lp) { return static_cast<int16_t>((lp >> 16) & 0xFFFF); }

enum class window_kind {
  top_level,  // an ordinary application window
  popup,      // no decorations, no taskbar entry, placed by the program (floating windows, pop-ups)
  child,      // an area inside another window of this process
  plug,       // shown inside another process's window through its socket id (XEmbed)
};

struct window_style {
  window_kind kind = window_kind::top_level;
  std::wstring title;
  rect place{0, 0, 400, 300};   // screen coordinates; a child's are its parent's client coordinates
  bool decorated = true;        // false: borderless; the program moves and sizes it (see nchittest)
  bool taskbar = true;          // false: a tool window without taskbar entry
  bool topmost = false;
  bool accept_focus = true;     // false: never activated by a click
  // The buttons and frame a decorated top-level window offers the user; a window manager that honours
  // them shows no maximize box, say, where the window has none.
  bool resizable = true;
  bool minimize_box = true;
  bool maximize_box = true;
  class window* parent = nullptr;  // child: the window it lies in; others: the owner it stays above
  // plug: the host's socket. 0 makes the plug first: it waits, unshown, until a host adopts its native_id()
  // (socket_host::adopt).
  unsigned long socket_id = 0;
};

// Every window is a message endpoint: its handle names it to other threads and programs (post_message,
// send_message, find_window by its title), and its GUI events arrive as messages on the window thread.
class window {
 public:
  // The handler sees every message for this window: GUI events, and what others post or send to its
  // handle. It answers whether it handled the message, and the result. Messages it does not handle get
  // the default treatment (close hides the window and delivers destroy; nchittest answers client;
  // syscommand minimises, maximises, restores or closes).
  using handler = std::function<bool(const platform::message& msg, int64_t& result)>;

  static std::unique_ptr<window> create(const window_style& style);
  ~window();
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  void set_handler(handler h);
  platform::window_handle handle() const;
  // Delivers a message to the handler now (and to the default treatment when unhandled).
  int64_t deliver(uint32_t msg, uint64_t wparam = 0, int64_t lparam = 0);
  int64_t dispatch(const platform::message& msg);

  void show();
  void hide();
  bool visible() const;
  void present();  // show, raise and activate
  void minimize();
  void maximize();
  void restore();
  bool maximized() const;
  void set_topmost(bool on);
  void set_taskbar(bool on);

  // Window rectangle: screen coordinates for windows of their own, parent client coordinates for children.
  // A window manager carries a move out later; until it has (for a short while at most), the window's
  // rectangle is the one asked for, so a program that reads its place and moves from there never starts
  // from where the window was before. The window's handler hears the new place (move, size) at once.
  void move(const rect& r);
  rect window_rect() const;
  rect client_rect() const;  // 0, 0, width, height
  void set_title(const std::wstring& title);
  std::wstring title() const;
  // The window's icon (title bar, task bar) from a picture file; false when it cannot be read.
  bool set_icon(const std::string& picture_file);
  void set_min_size(int width, int height);
  // Centres the window on another window (on the screen's work area for null), kept inside the work area.
  void center_on(const window* other);

  // Whole-window opacity, 0 transparent to 255 opaque (needs a compositing window manager to show).
  void set_opacity(uint8_t alpha);
  // Pixels the paint handler leaves exactly in this colour are cut out of the window: see-through and
  // click-through (the window's shape follows its painting). nullopt removes the key.
  void set_color_key(std::optional<uint32_t> rgb);

  // Painting: the handler draws the whole client area on a double-buffered canvas.
  void set_paint(std::function<void(canvas&)> paint);
  void invalidate();
  // The last painted picture of the client area (what the paint handler drew), in the window's units with as many
  // pixels a unit as the desktop scales windows by (image::scale).
  std::shared_ptr<image> snapshot() const;

  // A borderless window moves or sizes itself from a left button press (ht codes: caption, left, ..., bottomright),
  // as the press is handled or later while the button is held: the window follows the hand as if the drag had
  // started where the button went down on it, to the screen's pixel, however far the hand has moved on since.
  void begin_drag(int ht_code);

  // Files and links dragged over the window show the copy pointer; dropping them does nothing.
  void accept_drops(bool on);

  // The parts of the client area (client coordinates) that are the window's own frame: a press there reaches this
  // window (its nchittest) also where a window of another program is shown over them (socket_host), which still
  // shows there. Replaces the parts set before; none at first.
  void set_frame_areas(std::vector<rect> areas);

  // Timers post wm::timer with wParam id to this window every interval, through the thread's message loop
  // (its filters and drop hook see them); the same id restarts.
  void set_timer(uint32_t id, uint32_t interval_ms);
  void kill_timer(uint32_t id);

  window* parent() const;
  window_kind kind() const;
  // The window of this process with that handle, or null.
  static window* from_handle(platform::window_handle h);
  // The X window id of this window.
  unsigned long native_id() const;

  struct impl;
  impl* internals() const { return impl_.get(); }

 private:
  explicit window(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

// A place in a window of this process that shows another process's window (the tab area of the main
// program showing a game window). Either the child process makes a window of kind plug with
// socket_id = id(), or (plug first) it makes its plug with socket_id 0, hands its native_id() over, and the
// host adopts that id.
class socket_host {
 public:
  socket_host(window& parent, const rect& place);
  ~socket_host();
  socket_host(const socket_host&) = delete;
  socket_host& operator=(const socket_host&) = delete;

  unsigned long id() const;
  // Takes in a plug made first by another process (its X window id). False when the id names no window.
  bool adopt(unsigned long plug_id);
  void move(const rect& place);
  // Shows the place and gives the window shown there the keyboard focus: the one shown is the one typed in.
  void show();
  // Hides the place; a focus it had leaves with it.
  void hide();
  // Gives the window shown here the keyboard focus (it gets the keys once our window is the active one);
  // what had the focus inside it has it again.
  void focus();
  bool has_plug() const;
  // Called when the child's window arrives in the socket and when it leaves (the child ended).
  void on_plug_added(std::function<void()> f);
  void on_plug_removed(std::function<void()> f);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace platform::gui
