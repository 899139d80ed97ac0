// Test support for the GUI tests: waiting on the main loop with a deadline, a page server on 127.0.0.1,
// screen pixels and helper processes.
#pragma once

#include "platform/gui/canvas.h"
#include "platform/gui/navi_browser.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/messages.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace gui_test {

// ASCII and UTF-8 texts as wide texts.
std::wstring widen(const std::string& utf8);

// Starts GTK once and points the browser at the extension built beside the tests. False without a display, or
// without a window manager unless the test runs on the bare server (gui-test-env --bare).
bool start_gui();

// True on the bare X server (gui-test-env --bare): no window manager, tray or notification server of the desktop.
bool bare_desktop();

// Runs the main loop until done() holds or the deadline passes; answers done().
bool run_until(const std::function<bool()>& done, int timeout_ms = 15000);

// The bound of a wait on a browser engine's processes (a page loads, draws or answers a script). They start in
// about a second, but on a loaded machine (tests in parallel) many times slower; the bound only ends a failure.
constexpr int page_load_ms = 60000;

// Runs the loop as run() does, but never past the bound: answers its exit code, or nothing when the bound
// ended it (the caller's failure says what did not happen).
std::optional<int> run_loop(platform::message_loop& loop, int timeout_ms = 10000);

// A small window at `place` that keeps every message it is sent; fails the test without the test desktop.
class owner_window_test : public ::testing::Test {
 protected:
  explicit owner_window_test(platform::gui::rect place) : place_(place) {}
  void SetUp() override {
    ASSERT_TRUE(start_gui()) << "a GUI test needs the test desktop";
    platform::gui::window_style s;
    s.place = place_;
    owner = platform::gui::window::create(s);
    owner->set_handler([this](const platform::message& m, int64_t&) {
      got.push_back(m);
      return true;
    });
  }
  std::unique_ptr<platform::gui::window> owner;
  std::vector<platform::message> got;

 private:
  platform::gui::rect place_;
};

// An HTTP server on 127.0.0.1 with an ephemeral port serving pages of our own.
class page_server {
 public:
  struct reply {
    reply(std::string b = std::string()) : body(std::move(b)) {}
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // A page answers by path; it sees the request's Cookie header.
  typedef std::function<reply(const std::string& path, const std::string& cookie)> page;

  page_server();
  ~page_server();
  void add(const std::string& path, page p);
  void add(const std::string& path, const std::string& html);
  unsigned port() const { return port_; }
  std::string url(const std::string& path) const;
  // Every request's path (for a proxy: the whole absolute address), in order.
  const std::vector<std::string>& requests() const { return requests_; }
  bool requested(const std::string& path) const;

 private:
  static void on_request(void* server, void* msg, const char* path, void* query, void* self);
  void* server_ = nullptr;
  unsigned port_ = 0;
  std::map<std::string, page> pages_;
  std::vector<std::string> requests_;
};

// A game view in a 200 by 200 corner of `parent`, with signals of its own, that goes to addresses and
// waits for them to load.
class browser_view {
 public:
  browser_view(platform::gui::window& parent, const std::shared_ptr<platform::gui::browser_profile>& profile);
  // Goes to `url` and waits until the page at `complete_at` (`url` itself when empty) has loaded.
  bool load(const std::string& url, const std::string& complete_at = std::string(), int timeout_ms = page_load_ms);

 private:
  wdra::browser_signals signals_;
  navi_browser view_;
  std::wstring done_;
};

// Presses the keys (X key names) one after the other, then releases them in reverse, as a user would. A key
// the keyboard map lacks (KP_Tab) is put on a free key code first.
// The X server gives them to whichever window has the input focus now: see key_sender.
void press_keys(const std::vector<std::string>& names);

// One key (an X key name) pressed, and released, apart: held down in between, it repeats as the X server repeats
// a held key.
void press_key(const std::string& name);
void release_key(const std::string& name);

// The keys and pointer buttons the X server has down now, and who holds the keyboard, for failure messages.
std::string held_input();

// True when the window is the active one, the one the X server sends the keyboard to.
bool has_input_focus(const platform::gui::window& w);

// True when a key pressed now goes to some window. For a moment after the window with the focus closes, the X
// server has the focus on nothing and drops every key, a hot key held on the root window too, until the window
// manager gives the focus on. Given `closed`, the focus must also lie outside that window and its frame: there it
// is on its way to nothing.
bool keyboard_focus_settled(const platform::gui::window* closed = nullptr);

// Sends keys the way a user types them at a window: only once ready() holds (the window has the input focus
// and its focus is where the keys are meant to go), since keys sent before the window manager has given the
// focus are lost to another window. When acted() does not hold `retry_ms` after a send, the keys are sent
// again (0: sent once only, for keys that would do more a second time); at the deadline it gives up.
// It works on a timer of the main loop, so it also types into a modal run or a menu's own loop.
class key_sender {
 public:
  key_sender(std::vector<std::string> keys, std::function<bool()> ready, std::function<bool()> acted,
             int timeout_ms = 15000, int retry_ms = 2000);
  ~key_sender();  // stops sending
  key_sender(const key_sender&) = delete;
  key_sender& operator=(const key_sender&) = delete;
  bool acted() const { return acted_; }
  bool finished() const { return acted_ || gave_up_; }
  // What happened, for a failure message: the keys, how often they went out, and the target never ready.
  std::string account() const;

 private:
  static int on_tick(void* self);
  std::vector<std::string> keys_;
  std::function<bool()> ready_, acted_check_;
  long long deadline_ = 0, sent_at_ = 0, retry_us_ = 0;
  int sends_ = 0;
  bool acted_ = false, gave_up_ = false;
  unsigned source_ = 0;
};

// Sends the keys as a key_sender does and runs the main loop until they acted or the deadline passed;
// the failure says which keys and whether the target ever was ready for them.
::testing::AssertionResult send_keys(const std::vector<std::string>& keys, const std::function<bool()>& ready,
                                     const std::function<bool()>& acted, int timeout_ms = 15000,
                                     int retry_ms = 2000);

// The pointer through XTest, in screen coordinates: move, press and release a button (1 left, 2 middle,
// 3 right), or all three.
void move_pointer(int x, int y);
void press_button(int button);
void release_button(int button);
void click(int x, int y, int button = 1);
// As a hand does: the pointer goes onto (x, y) and the left click follows once the screen pixel at (lit_x, lit_y)
// changed, a button lighting up under the pointer (the program has then taken in every event before the
// pointer's). Answers whether it lit up within the bound; the click is made either way.
bool click_when_lit(int x, int y, int lit_x, int lit_y, int timeout_ms = 15000);

// The screen point of a point in the window's client area, as the X server has the window now.
std::pair<int, int> client_to_screen(const platform::gui::window& w, int x, int y);

// Waits until something shows on the screen and stays in one place (a tray icon docks first, then the
// tray lays it out); answers false when it did not within the deadline.
bool settled_place(const std::function<std::optional<platform::gui::rect>()>& place, platform::gui::rect* out,
                   int timeout_ms = 15000);

// Chooses from the next menu that is tracked, with the pointer as a user does, also while the menu's own
// loop runs: once a tracked menu shows an item with the text, it notes what the menu shows, moves the
// pointer onto the item and clicks it when highlighted. An empty text dismisses the menu with Escape.
// While a pointer button is still down (a hand that has not yet let go of the click that opened the menu)
// it waits: it moves nothing under a held button.
class menu_pick {
 public:
  explicit menu_pick(const std::wstring& text);
  ~menu_pick();  // stops waiting
  menu_pick(const menu_pick&) = delete;
  menu_pick& operator=(const menu_pick&) = delete;
  bool done() const { return done_; }
  // The items the menu showed (empty until it showed), and one of them by text (null when absent).
  const std::vector<platform::gui::menu_item_view>& shown() const { return shown_; }
  const platform::gui::menu_item_view* item(const std::wstring& text) const;

 private:
  static int on_tick(void* self);
  std::wstring text_;
  std::vector<platform::gui::menu_item_view> shown_;
  bool pointing_ = false;  // the pointer is on its way to the item
  bool done_ = false;
  long long shown_at_ = 0;
  unsigned source_ = 0;
};

// The items of a 32-bit property of an X window, at most `length` of them, of the type asked for (an X atom,
// 0 for any type); empty when the window has no such property.
std::vector<unsigned long> window_property(unsigned long xid, const char* name, unsigned long type, long length);

// The screen place of the shown X window with that title, of any program, searched in the whole window tree (an
// embedded window too); nullopt when there is none.
std::optional<platform::gui::rect> titled_window_place(const std::string& title);
// True when the X server sends the keyboard to the window with that title (or a window inside it).
bool input_focus_within(const std::string& title);

// True when the top-level window the X server shows at the middle of `place` (the X server's pixels) has exactly
// that place: the window is on the screen where the window manager put it, and on top there, so that a click
// inside it reaches it. Before the window manager has taken a window in it is not shown, or elsewhere.
bool shows_at(const platform::gui::rect& place);

// The opacity a window asks of the compositor (_NET_WM_WINDOW_OPACITY, 0 to 0xFFFFFFFF); -1 when unset.
long long window_opacity(unsigned long xid);

// The colour 0xRRGGBB of a screen pixel. Screen points and rectangles here are the X server's pixels, as for
// the pointer: on a desktop that scales windows by 2 a window's unit is 2 by 2 of them.
uint32_t screen_pixel(int x, int y);
// The colours 0xRRGGBB of a screen rectangle, row by row, in one read of the screen (a pixel read alone costs
// a round trip to the X server); empty when it cannot be read.
std::vector<uint32_t> screen_pixels(const platform::gui::rect& r);

// A helper program started with arguments, its output read line by line; killed at destruction.
class helper_process {
 public:
  explicit helper_process(const std::vector<std::string>& args);
  ~helper_process();
  bool started() const { return proc_ != nullptr; }
  // Waits for a line of output starting with prefix; answers the rest of the line, or "" at the deadline.
  std::string wait_line(const std::string& prefix, int timeout_ms = 15000);
  bool saw(const std::string& prefix, int timeout_ms = 15000);
  // Every line it printed so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }
  void kill();
  // Asks it to stop (SIGTERM).
  void terminate();
  // Waits for the process to end; true when it ended within the deadline.
  bool wait_exit(int timeout_ms = 15000);
  int pid() const;
  // The exit code once it ended by itself, else -1.
  int exit_code() const;

 private:
  GSubprocess* proc_ = nullptr;
  GDataInputStream* out_ = nullptr;
  // Cancelled when this object goes: a read or wait still pending then ends without touching it.
  GCancellable* gone_ = nullptr;
  std::vector<std::string> lines_;
  bool reading_ = false;
  bool exited_ = false;
  static void on_line(GObject* src, GAsyncResult* res, gpointer self);
  static void on_exit(GObject* src, GAsyncResult* res, gpointer self);
  void read_next();
};

std::string helper_path();

// The browser engine's processes (network and web processes) that are children of this program and still run.
std::set<int> engine_processes();

// At its end waits until the engine processes started while it lived have ended, and fails the test when one has
// not within the bound. A profile's processes end a little after the profile and may write its folders until
// then: made after a temp_folder and before the profiles whose folders it holds, it lets that folder go last.
class engine_processes_end {
 public:
  engine_processes_end() : before_(engine_processes()) {}
  ~engine_processes_end();
  engine_processes_end(const engine_processes_end&) = delete;
  engine_processes_end& operator=(const engine_processes_end&) = delete;

 private:
  std::set<int> before_;
};

// A fresh folder under $TMPDIR (/tmp without it) for one test; it goes with everything in it at destruction,
// also when the test stopped at a failure.
class temp_folder {
 public:
  explicit temp_folder(const std::string& prefix);
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace gui_test
