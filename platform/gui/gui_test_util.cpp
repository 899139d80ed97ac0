/*
 * Test helpers that drive and watch a live X11/GTK desktop. They start the GUI once, run the GLib
 * main loop until a condition holds or a deadline passes, fake keyboard and pointer input through
 * XTest, and read window trees, properties and screen pixels back from the X server. The tick
 * timers of key_sender and menu_pick, page_server's libsoup handler and helper_process's
 * asynchronous reads only advance while the default main context is iterated, most often inside
 * run_until. X queries that touch other clients' windows sit inside GDK error traps, because those
 * windows can vanish mid-query.
 */
#include "platform/gui/gui_test_util.h"

#include "platform/gui/browser_env.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/window.h"
#include "platform/gui/window_impl.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace gui_test {

std::wstring widen(const std::string& utf8) { return platform::gui::to_wide(utf8); }

namespace {

// A window manager announces itself on the root window (EWMH).
bool has_window_manager() {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // One item is enough: an empty result means no client has set the check window on the root.
  return !window_property(DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).empty();
}

}  // namespace

bool start_gui() {
  // The outcome of the first call is cached: -1 means not tried yet, 1 means ready and 0 means
  // failed. A failure is never retried, and later calls only read the cached value.
  static int state = -1;
  if (state < 0) {
    const char* bin = std::getenv("WENDRA_BINARY_DIR");
    // The extension folder must be set before init, and only when the variable is present;
    // otherwise no folder is set here.
    if (bin) platform::gui::set_web_extension_dir(std::string(bin) + "/Bin/webext");
    state = platform::gui::init() ? 1 : 0;
    // GUI tests run on the test desktop; only one that asked for the bare server runs without a window manager.
    if (state == 1 && !bare_desktop() && !has_window_manager()) {
      // Setting state to 0 makes every later start_gui call report the GUI as unavailable.
      std::fprintf(stderr, "no window manager: run GUI tests under scripts/gui-test-env\n");
      state = 0;
    }
  }
  return state == 1;
}

browser_view::browser_view(platform::gui::window& parent,
                           const std::shared_ptr<platform::gui::browser_profile>& profile)
    : view_(&signals_) {
  // Each completed document's address is stored in done_, which load compares against its awaited
  // address.
  signals_.document_complete.connect(
      [this](const std::shared_ptr<wdra::web_document>&, const std::wstring& address) { done_ = address; });
  view_.create(parent, platform::gui::rect{0, 0, 200, 200}, false, profile);
  // The control exists only after create, and load navigates through it.
  signals_.browser = view_.control();
}

bool browser_view::load(const std::string& url, const std::string& complete_at, int timeout_ms) {
  // With complete_at empty, the load counts as done when the url itself completes. Otherwise it
  // waits for the other address, such as a page the first one leads to.
  const std::wstring awaited = widen(complete_at.empty() ? url : complete_at);
  signals_.browser->navigate(widen(url));
  return run_until([&] { return done_ == awaited; }, timeout_ms);
}

bool bare_desktop() {
  // Only the exact value "bare" counts. An unset variable or any other value means a desktop with
  // a window manager.
  const char* desktop = std::getenv("WENDRA_TEST_DESKTOP");
  return desktop && std::string(desktop) == "bare";
}

bool run_until(const std::function<bool()>& done, int timeout_ms) {
  // The deadline is in microseconds: a timeout of 500 ms puts it 500000 µs after now.
  gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  // A wake-up source so the loop never blocks past the deadline.  Its priority is
  // the lowest: when `done` takes longer than the tick (a screenshot under a
  // sanitizer), a default-priority tick would always be due and starve GTK's
  // redraw, which runs at an idle priority, so the window would never paint.
  guint tick = g_timeout_add_full(G_PRIORITY_LOW, 20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                  nullptr, nullptr);
  bool ok = false;
  while (!(ok = done()) && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return ok;  // what was seen, not a second look that a passing repaint may change
}

// Returns the loop's own exit code, or nullopt when the bound fired first. expired tells a
// timeout's posted -1 apart from a real exit code of -1.
std::optional<int> run_loop(platform::message_loop& loop, int timeout_ms) {
  // The bound's timer goes with the run, also when a window procedure's exception leaves it.
  struct bound_timer {
    bool expired = false;
    guint source = 0;
    explicit bound_timer(int timeout_ms) {
      source = g_timeout_add(guint(timeout_ms), [](gpointer data) -> gboolean {
        auto* t = static_cast<bound_timer*>(data);
        t->expired = true;
        // Zeroed because GLib drops the source itself after G_SOURCE_REMOVE, so the destructor
        // must not remove it again.
        t->source = 0;
        platform::post_quit_message(-1);
        return G_SOURCE_REMOVE;
      }, this);
    }
    ~bound_timer() {
      // Removes a still-pending timer so that it cannot fire later into a stack frame that is
      // gone.
      if (source) g_source_remove(source);
    }
  } timer(timeout_ms);
  const int code = loop.run();
  if (timer.expired) return std::nullopt;
  return code;
}

// ---- page_server ----

page_server::page_server() {
  SoupServer* s = soup_server_new("server-header", "wendra-test", nullptr);
  server_ = s;
  GError* err = nullptr;
  // Port 0 lets the system choose a free loopback port, which is read back from the server's URIs
  // below.
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
  soup_server_listen(s, addr, SoupServerListenOptions(0), &err);
  g_object_unref(addr);
  g_object_unref(lo);
  // When listening fails, no handler is added and port_ is not read back.
  if (err) {
    g_error_free(err);
    return;
  }
  GSList* uris = soup_server_get_uris(s);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // A null path registers the handler for every path. on_request's void* parameters stand in for
  // libsoup's callback arguments: server, message, path, query and user data.
  soup_server_add_handler(s, nullptr, reinterpret_cast<SoupServerCallback>(&page_server::on_request), this, nullptr);
}

page_server::~page_server() {
  auto* s = static_cast<SoupServer*>(server_);
  // The listening sockets are closed before the last reference is dropped.
  soup_server_disconnect(s);
  g_object_unref(s);
}

// Adding a path again replaces the earlier page.
void page_server::add(const std::string& path, page p) { pages_[path] = std::move(p); }

void page_server::add(const std::string& path, const std::string& html) {
  // html is captured by value, so the caller's string may go away. Every request gets the same
  // body.
  pages_[path] = [html](const std::string&, const std::string&) { return reply{html}; };
}

std::string page_server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool page_server::requested(const std::string& path) const {
  // requests_ holds every request in arrival order, including those answered with 404.
  for (const auto& r : requests_)
    if (r == path) return true;
  return false;
}

void page_server::on_request(void*, void* m, const char* path, void*, void* self_p) {
  auto* self = static_cast<page_server*>(self_p);
  auto* msg = static_cast<SoupServerMessage*>(m);
  GUri* uri = soup_server_message_get_uri(msg);
  const char* host = g_uri_get_host(uri);
  // A proxy request names another host: keep the whole address.
  std::string key = path;
  if (host && g_strcmp0(host, "127.0.0.1") != 0) {
    char* whole = g_uri_to_string(uri);
    key = whole;
    g_free(whole);
  }
  // The request is recorded before the lookup, so requested() is also true for missing pages.
  self->requests_.push_back(key);
  const char* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie");
  auto it = self->pages_.find(key);
  if (it == self->pages_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "missing", 7);
    return;
  }
  // The page receives the key and the Cookie header, or an empty string when there is none.
  reply r = it->second(key, cookie ? cookie : "");
  for (const auto& h : r.headers)
    soup_message_headers_append(soup_server_message_get_response_headers(msg), h.first.c_str(), h.second.c_str());
  soup_server_message_set_status(msg, 200, nullptr);
  // The body is copied because r is a local that dies on return.
  soup_server_message_set_response(msg, r.content_type.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

namespace {
// The key code of a key name; a key the keyboard map lacks (KP_Tab, say) is put on a free code first, as a
// keyboard that has it would send it.
KeyCode keycode_of(Display* dpy, const std::string& name) {
  const KeySym sym = XStringToKeysym(name.c_str());
  if (KeyCode code = XKeysymToKeycode(dpy, sym)) return code;
  int low = 0, high = 0, per_code = 0;
  XDisplayKeycodes(dpy, &low, &high);
  // The map holds per_code keysyms for each code, and the row for a code starts at (code - low) *
  // per_code.
  KeySym* map = XGetKeyboardMapping(dpy, KeyCode(low), high - low + 1, &per_code);
  KeyCode free_code = 0;
  // The scan runs from the highest code down and takes the first code that has no keysym at all.
  for (int code = high; code >= low && !free_code; --code) {
    bool unused = true;
    for (int i = 0; i < per_code; ++i) unused = unused && map[(code - low) * per_code + i] == NoSymbol;
    if (unused) free_code = KeyCode(code);
  }
  XFree(map);
  if (!free_code) return 0;
  KeySym one = sym;
  // Only the free code is remapped, with one keysym. XSync makes the server apply the new mapping
  // before any fake event uses it. The mapping stays, so a later call finds the key through
  // XKeysymToKeycode.
  XChangeKeyboardMapping(dpy, free_code, 1, &one, 1);
  XSync(dpy, False);
  return free_code;
}
}  // namespace

// The keys form one chord: all are pressed in order, then released in reverse. {"Control_L", "c"}
// gives Control down, c down, c up, Control up.
void press_keys(const std::vector<std::string>& names) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::vector<KeyCode> codes;
  // Every code is resolved first, so any remapping happens before the first key event.
  for (const auto& n : names) codes.push_back(keycode_of(dpy, n));
  for (KeyCode c : codes) XTestFakeKeyEvent(dpy, c, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, 0);
  // XFlush only sends the events. Unlike the pointer helpers' XSync, it does not wait for the
  // server to process them.
  XFlush(dpy);
}

namespace {
void send_key(const std::string& name, bool down) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // A single key event, so press_key and release_key let a test hold a key across other actions.
  XTestFakeKeyEvent(dpy, keycode_of(dpy, name), down ? True : False, 0);
  XFlush(dpy);
}
}  // namespace

void press_key(const std::string& name) { send_key(name, true); }
void release_key(const std::string& name) { send_key(name, false); }

namespace {
// The pointer's buttons and the modifiers the X server has down now (its state mask).
unsigned pointer_state() {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = 0, child = 0;
  int rx = 0, ry = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &x, &y, &mask);
  return mask;
}

// Only buttons 1 to 3 count; modifier bits are ignored.
bool pointer_button_down() { return pointer_state() & (Button1Mask | Button2Mask | Button3Mask); }
}  // namespace

// Builds a diagnostic line such as "keys down: Shift_L; pointer state 0x1; keyboard free; focus
// window 4194311".
std::string held_input() {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::string out = "keys down:";
  char keys[32];
  // The keymap is a 256-bit vector: the bit for a code is bit code % 8 of byte code / 8.
  XQueryKeymap(dpy, keys);
  for (int code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) {
      // Names come from group 0, level 0. A code with no name is shown by its number.
      const char* name = XKeysymToString(XkbKeycodeToKeysym(dpy, KeyCode(code), 0, 0));
      out += std::string(" ") + (name ? name : std::to_string(code));
    }
  const unsigned mask = pointer_state();
  out += "; pointer state 0x" + [&] {
    char t[16];
    std::snprintf(t, sizeof t, "%x", mask);
    return std::string(t);
  }();
  // A keyboard grab held by any client makes ours fail.
  const int grabbed = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  out += grabbed == GrabSuccess ? "; keyboard free" : "; keyboard grabbed by a client (" + std::to_string(grabbed) + ")";
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  out += "; focus window " + std::to_string(focus);
  return out;
}

bool has_input_focus(const platform::gui::window& w) {
  const platform::gui::window::impl* in = w.internals();
  // This is GTK's view of the active top-level. A window without internals or a top widget counts
  // as unfocused.
  return in && in->top && gtk_window_is_active(GTK_WINDOW(in->top));
}

namespace {
// The window and the windows it lies in, below the root.
std::vector<Window> window_and_parents(Display* dpy, Window w) {
  // The window itself comes first and the root is left out. The walk stops early if a query fails.
  std::vector<Window> out;
  const Window root = DefaultRootWindow(dpy);
  while (w != None && w != root) {
    out.push_back(w);
    Window top = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &top, &parent, &children, &n)) parent = None;
    if (children) XFree(children);
    w = parent;
  }
  return out;
}
}  // namespace

bool keyboard_focus_settled(const platform::gui::window* closed) {
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  // The focus window may go while it is looked at.
  gdk_x11_display_error_trap_push(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  // PointerRoot counts as settled and None does not. Any other focus window counts only when it is
  // viewable.
  bool settled = focus == PointerRoot;
  XWindowAttributes a;
  if (focus != None && focus != PointerRoot && XGetWindowAttributes(dpy, focus, &a) && a.map_state == IsViewable) {
    settled = true;
    if (closed) {
      // Inside the closed window, or on its frame until the window manager takes the frame away.
      const Window gone = closed->native_id();
      const std::vector<Window> from_focus = window_and_parents(dpy, focus);
      const std::vector<Window> from_gone = window_and_parents(dpy, gone);
      // Both directions are checked. With the closed window C inside its frame F and the focus on
      // F, from_gone is {C, F}, which holds F, so focus has not settled yet.
      settled = std::find(from_focus.begin(), from_focus.end(), gone) == from_focus.end() &&
                std::find(from_gone.begin(), from_gone.end(), focus) == from_gone.end();
    }
  }
  // If the focus window vanished, XGetWindowAttributes fails and the result stays unsettled.
  gdk_x11_display_error_trap_pop_ignored(display);
  return settled;
}

key_sender::key_sender(std::vector<std::string> keys, std::function<bool()> ready, std::function<bool()> acted,
                       int timeout_ms, int retry_ms)
    : keys_(std::move(keys)), ready_(std::move(ready)), acted_check_(std::move(acted)) {
  deadline_ = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  retry_us_ = gint64(retry_ms) * 1000;
  // The 20 ms tick does all the work. The test has to iterate the main loop for anything to be
  // sent.
  source_ = g_timeout_add(20, reinterpret_cast<GSourceFunc>(&key_sender::on_tick), this);
}

key_sender::~key_sender() {
  if (source_) g_source_remove(source_);
}

// Checks run in order: acted only after at least one send, then the deadline, then a send. With
// retry_ms 500 the keys go out on the first ready tick and again each 500 ms while nothing acted.
// A retry_ms of 0 allows a single send.
int key_sender::on_tick(void* p) {
  auto* self = static_cast<key_sender*>(p);
  const gint64 now = g_get_monotonic_time();
  if (self->sends_ > 0 && self->acted_check_()) {
    self->acted_ = true;
  } else if (now >= self->deadline_) {
    self->gave_up_ = true;
  } else {
    const bool due = self->sends_ == 0 || (self->retry_us_ > 0 && now - self->sent_at_ >= self->retry_us_);
    if (due && self->ready_()) {
      press_keys(self->keys_);
      ++self->sends_;
      self->sent_at_ = now;
    }
    return G_SOURCE_CONTINUE;
  }
  // source_ is zeroed because GLib removes the source on return, so the destructor must not.
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

std::string key_sender::account() const {
  std::string keys;
  // Keys are joined with '+': {"Control_L", "w"} acted after one send reads "keys Control_L+w
  // acted after 1 send(s)".
  for (const std::string& k : keys_) keys += (keys.empty() ? "" : "+") + k;
  if (acted_) return "keys " + keys + " acted after " + std::to_string(sends_) + " send(s)";
  if (sends_ == 0) return "keys " + keys + " never sent: the window never had the input focus where they go";
  return "keys " + keys + " sent " + std::to_string(sends_) + " time(s) and never acted";
}

::testing::AssertionResult send_keys(const std::vector<std::string>& keys, const std::function<bool()>& ready,
                                     const std::function<bool()>& acted, int timeout_ms, int retry_ms) {
  // The sender's tick stops on its own once the keys acted or the deadline passed.
  key_sender sender(keys, ready, acted, timeout_ms, retry_ms);
  // The sender's own deadline ends it; the loop's bound is only a backstop.
  run_until([&] { return sender.finished(); }, timeout_ms + 1000);
  if (sender.acted()) return ::testing::AssertionSuccess();
  // The failure message holds the sender's account and the time allowed.
  return ::testing::AssertionFailure() << sender.account() << " within " << timeout_ms << " ms";
}

void move_pointer(int x, int y) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Screen -1 means the pointer's current screen. XSync returns only after the server has
  // processed the move.
  XTestFakeMotionEvent(dpy, -1, x, y, 0);
  XSync(dpy, False);
}

void press_button(int button) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Button numbers are X's: 1 is the primary button.
  XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), True, 0);
  XSync(dpy, False);
}

void release_button(int button) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), False, 0);
  XSync(dpy, False);
}

void click(int x, int y, int button) {
  move_pointer(x, y);
  // The pointer's arrival is seen before the press, as a user's hand would be.
  run_until([] { return false; }, 30);
  press_button(button);
  release_button(button);
}

bool click_when_lit(int x, int y, int lit_x, int lit_y, int timeout_ms) {
  // The reference colour is sampled before the pointer moves, so any later change at the lit
  // point, such as a hover highlight, counts as lit.
  const std::uint32_t unlit = screen_pixel(lit_x, lit_y);
  move_pointer(x, y);
  const bool lit = run_until([&] { return screen_pixel(lit_x, lit_y) != unlit; }, timeout_ms);
  // The click happens even when the point never lit. The return value only reports whether it did.
  click(x, y);
  return lit;
}

std::pair<int, int> client_to_screen(const platform::gui::window& w, int x, int y) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int sx = 0, sy = 0;
  Window child = 0;
  // Coordinates are relative to the window's native X window. The child it lands in is not used.
  XTranslateCoordinates(dpy, w.native_id(), DefaultRootWindow(dpy), x, y, &sx, &sy, &child);
  return {sx, sy};
}

bool settled_place(const std::function<std::optional<platform::gui::rect>()>& place, platform::gui::rect* out,
                   int timeout_ms) {
  // Unchanged over a fifth of a second of the main loop's events.
  std::optional<platform::gui::rect> last;
  gint64 since = 0;
  return run_until([&] {
    std::optional<platform::gui::rect> now = place();
    // Any change, or a missing place, restarts the 200 ms timing, and the first read only records
    // a value.
    if (!now || !last || !(*now == *last)) {
      last = now;
      since = g_get_monotonic_time();
      return false;
    }
    *out = *now;
    return g_get_monotonic_time() - since >= 200000;
  }, timeout_ms);
}

menu_pick::menu_pick(const std::wstring& text) : text_(text) {
  // The pick runs entirely from this 20 ms tick while the main loop turns.
  source_ = g_timeout_add(20, reinterpret_cast<GSourceFunc>(&menu_pick::on_tick), this);
}

menu_pick::~menu_pick() {
  if (source_) g_source_remove(source_);
}

const platform::gui::menu_item_view* menu_pick::item(const std::wstring& text) const {
  // Looks in the snapshot taken when the menu first showed its target, not in the live menu.
  for (const auto& v : shown_)
    if (v.text == text) return &v;
  return nullptr;
}

// The tick works in stages. First it waits for a tracked menu that holds the target, with no
// button down. Then it moves the pointer to the item's centre. Finally it clicks button 1 once the
// item is selected and 600000 µs have passed since the snapshot. An empty text records the items
// and closes the menu with Escape.
int menu_pick::on_tick(void* p) {
  auto* self = static_cast<menu_pick*>(p);
  auto now = platform::gui::tracked_menu();
  // Waits while any of buttons 1 to 3 is held, so nothing starts during a press that is still in
  // progress.
  if (now.empty() || pointer_button_down()) return G_SOURCE_CONTINUE;
  const platform::gui::menu_item_view* target = nullptr;
  for (const auto& v : now)
    if (v.text == self->text_) target = &v;
  if (!self->pointing_) {
    if (!self->text_.empty() && !target) return G_SOURCE_CONTINUE;
    self->shown_ = now;
    self->shown_at_ = g_get_monotonic_time();
    if (self->text_.empty()) {
      press_keys({"Escape"});
      self->done_ = true;
      self->source_ = 0;
      return G_SOURCE_REMOVE;
    }
    // The menu's places are in GTK's units, the pointer moves in the X server's pixels.
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    // The centre is found before scaling: place {10, 20, 110, 40} at scale 2 moves the pointer to
    // (120, 60).
    move_pointer((target->place.left + target->place.right) / 2 * scale,
                 (target->place.top + target->place.bottom) / 2 * scale);
    self->pointing_ = true;
    return G_SOURCE_CONTINUE;
  }
  // A menu opened by a button press ignores a release within half a second of it, as a user's quick
  // press-and-release on the opener must not choose an item.
  if (!target || !target->selected || g_get_monotonic_time() - self->shown_at_ < 600000) return G_SOURCE_CONTINUE;
  press_button(1);
  release_button(1);
  self->done_ = true;
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

// Reads up to length 32-bit items from offset 0 and returns them only when the type matches and
// the format is 32. Anything else, including 8- or 16-bit data, gives an empty vector.
std::vector<unsigned long> window_property(unsigned long xid, const char* name, unsigned long type, long length) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, xid, XInternAtom(dpy, name, False), 0, length, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    // Items of 32 bits come as longs.
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

namespace {
// The window's title as the window manager reads it: _NET_WM_NAME, else WM_NAME.
std::string window_title(Display* dpy, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is in 32-bit units, so at most 1024 bytes of the UTF-8 title are read.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &actual, &format, &count, &after, &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  char* name = nullptr;
  // WM_NAME is read only when _NET_WM_NAME is absent or empty.
  if (title.empty() && XFetchName(dpy, w, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

// Depth-first search that skips windows that are not viewable along with their whole subtrees.
// Children are visited in XQueryTree's bottom-to-top stacking order, and the first match wins.
Window find_titled(Display* dpy, Window w, const std::string& title) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
  if (window_title(dpy, w) == title) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n && !found; ++i) found = find_titled(dpy, children[i], title);
  if (children) XFree(children);
  return found;
}
}  // namespace

std::optional<platform::gui::rect> titled_window_place(const std::string& title) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Windows of other programs may go while the tree is read.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  std::optional<platform::gui::rect> place;
  if (Window w = find_titled(dpy, DefaultRootWindow(dpy), title)) {
    XWindowAttributes a;
    int x = 0, y = 0;
    Window child = 0;
    // The place is the titled window's own area, not its frame: a window at (100, 50), 300 by 200,
    // gives {100, 50, 400, 250}.
    if (XGetWindowAttributes(dpy, w, &a) && XTranslateCoordinates(dpy, w, a.root, 0, 0, &x, &y, &child))
      place = platform::gui::rect{x, y, x + a.width, y + a.height};
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return place;
}

bool input_focus_within(const std::string& title) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  Window w = 0;
  int revert = 0;
  XGetInputFocus(dpy, &w, &revert);
  bool within = false;
  // Walks up from the focus window until the root. None and PointerRoot give false at once.
  while (w && w != PointerRoot && w != DefaultRootWindow(dpy) && !within) {
    within = window_title(dpy, w) == title;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) parent = 0;
    if (children) XFree(children);
    w = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return within;
}

// True only when the program's top-level window found under the centre of place covers exactly
// place. So the window must be both there and uppermost at that point.
bool shows_at(const platform::gui::rect& place) {
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(dpy);
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  const int x = (place.left + place.right) / 2, y = (place.top + place.bottom) / 2;
  // Down the windows shown at the point to the program's own top-level window: the one the window manager marked
  // with WM_STATE inside its frame; on the bare server (no window manager) the root's child.
  gdk_x11_display_error_trap_push(display);
  Window top = None, at = root, child = None;
  int cx = 0, cy = 0;
  // Each translation from the root into at yields at's mapped child holding the point, the
  // uppermost one, so the loop descends one level per step.
  while (top == None && XTranslateCoordinates(dpy, root, at, x, y, &cx, &cy, &child) && child != None) {
    at = child;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, at, wm_state, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        type != None)
      top = at;
    if (data) XFree(data);
  }
  // With no window manager there is no WM_STATE, so the walk climbs from the deepest window
  // reached up to the root's child.
  if (top == None && bare_desktop() && at != root) {
    Window r = None, parent = None, *children = nullptr;
    unsigned n = 0;
    for (Window w = at; XQueryTree(dpy, w, &r, &parent, &children, &n); w = parent) {
      if (children) XFree(children);
      children = nullptr;
      if (parent == root) {
        top = w;
        break;
      }
    }
  }
  bool shows = false;
  XWindowAttributes a;
  if (top != None && XGetWindowAttributes(dpy, top, &a) &&
      XTranslateCoordinates(dpy, top, root, 0, 0, &cx, &cy, &child))
    shows = platform::gui::rect{cx, cy, cx + a.width, cy + a.height} == place;
  gdk_x11_display_error_trap_pop_ignored(display);
  return shows;
}

long long window_opacity(unsigned long xid) {
  std::vector<unsigned long> v = window_property(xid, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, 1);
  // Only the low 32 bits count. An unset property gives -1, and full opacity reads 4294967295.
  return v.size() == 1 ? static_cast<long long>(v[0] & 0xFFFFFFFFul) : -1;
}

uint32_t screen_pixel(int x, int y) {
  const std::vector<uint32_t> one = screen_pixels({x, y, x + 1, y + 1});
  // 0xFFFFFFFF marks a failed read, since real pixels are masked to 24 bits.
  return one.empty() ? 0xFFFFFFFF : one[0];
}

std::vector<uint32_t> screen_pixels(const platform::gui::rect& r) {
  std::vector<uint32_t> out;
  // An empty or inverted rectangle gives an empty vector.
  if (r.width() <= 0 || r.height() <= 0) return out;
  // Read from the X server in its own pixels, the units of the pointer's moves and of the windows' places: on a
  // desktop that scales windows GTK's root window counts larger units. What lies off the screen reads black.
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, root, &a)) return out;
  // Clipped to the root: r = {-2, 0, 2, 1} reads on = {0, 0, 2, 1}, and the first two of its four
  // entries stay 0.
  const platform::gui::rect on{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, a.width),
                               std::min(r.bottom, a.height)};
  out.assign(size_t(r.width()) * r.height(), 0);
  if (on.width() <= 0 || on.height() <= 0) return out;
  gdk_x11_display_error_trap_push(display);
  XImage* img = XGetImage(dpy, root, on.left, on.top, unsigned(on.width()), unsigned(on.height()), AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(display);
  // A failed read returns an empty vector, which differs from an all-black result of the full
  // size.
  if (!img) return {};
  for (int y = on.top; y < on.bottom; ++y)
    for (int x = on.left; x < on.right; ++x)
      out[size_t(y - r.top) * r.width() + (x - r.left)] =
          uint32_t(XGetPixel(img, x - on.left, y - on.top)) & 0xFFFFFF;
  XDestroyImage(img);
  return out;
}

// ---- helper_process ----

std::string helper_path() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* dir = g_path_get_dirname(exe);
  // The helper binary is looked for beside the running test binary.
  std::string out = std::string(dir) + "/platform_gui_plug_helper";
  g_free(dir);
  g_free(exe);
  return out;
}

helper_process::helper_process(const std::vector<std::string>& args) {
  std::vector<const gchar*> argv;
  std::string exe = helper_path();
  argv.push_back(exe.c_str());
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // Only stdout is piped, and stdin and stderr are inherited. When spawning fails, proc_ stays
  // null and every member checks it.
  proc_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  if (!proc_) return;
  out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
  gone_ = g_cancellable_new();
  // gone_ is shared by the exit wait and the line reads, so one cancel in the destructor ends
  // both.
  g_subprocess_wait_async(proc_, gone_, &helper_process::on_exit, this);
  read_next();
}

helper_process::~helper_process() {
  if (!proc_) return;
  // The order matters: kill, wait for exit and end of output, then cancel whatever is still
  // pending, and only then drop the references.
  kill();
  // Its output may stay open a while longer in the engine's processes it started, on a loaded machine past the wait.
  wait_exit(5000);
  g_cancellable_cancel(gone_);
  // Pending reads and waits hold their own references.
  g_object_unref(gone_);
  g_object_unref(out_);
  g_object_unref(proc_);
}

void helper_process::read_next() {
  // One read is in flight at a time, and reading_ stays true until it ends.
  reading_ = true;
  g_data_input_stream_read_line_async(out_, G_PRIORITY_DEFAULT, gone_, &helper_process::on_line, this);
}

namespace {
// The operation ended because its helper_process went: the object must not be touched.
bool ended_with_its_object(GError* error) {
  const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  return gone;
}
}  // namespace

void helper_process::on_line(GObject* src, GAsyncResult* res, gpointer self_p) {
  GError* error = nullptr;
  gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, nullptr, &error);
  if (ended_with_its_object(error)) {
    g_free(line);
    return;
  }
  auto* self = static_cast<helper_process*>(self_p);
  self->reading_ = false;
  // A null line means end of output or a read error. reading_ is already false, no further read
  // starts, and wait_exit relies on this.
  if (!line) return;
  self->lines_.push_back(line);
  g_free(line);
  self->read_next();
}

void helper_process::on_exit(GObject* src, GAsyncResult* res, gpointer self_p) {
  GError* error = nullptr;
  g_subprocess_wait_finish(G_SUBPROCESS(src), res, &error);
  // exited_ is set whenever the wait ends for a reason other than cancellation, a wait error
  // included.
  if (!ended_with_its_object(error)) static_cast<helper_process*>(self_p)->exited_ = true;
}

bool helper_process::saw(const std::string& prefix, int timeout_ms) {
  // All lines are kept, so a line seen earlier still matches. The prefix must match from the
  // start, and an empty prefix matches any line.
  return run_until(
      [&] {
        for (const auto& l : lines_)
          if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
      },
      timeout_ms);
}

std::string helper_process::wait_line(const std::string& prefix, int timeout_ms) {
  std::string found;
  run_until(
      [&] {
        for (const auto& l : lines_)
          if (l.compare(0, prefix.size(), prefix) == 0) {
            // With prefix "port " and the line "port 4321", this returns "4321".
            found = l.substr(prefix.size());
            return true;
          }
        return false;
      },
      timeout_ms);
  // A timeout gives "", the same as a line that equals the prefix.
  return found;
}

void helper_process::terminate() {
  if (proc_ && !exited_) g_subprocess_send_signal(proc_, SIGTERM);
}

void helper_process::kill() {
  // Unlike terminate's SIGTERM, this forces the exit, with SIGKILL on UNIX.
  if (proc_ && !exited_) g_subprocess_force_exit(proc_);
}

bool helper_process::wait_exit(int timeout_ms) {
  // Both must hold, so every line the helper printed is in lines_ before this returns true.
  return run_until([&] { return exited_ && !reading_; }, timeout_ms);
}

int helper_process::exit_code() const {
  // -1 when the helper never started, has not exited yet, or was ended by a signal.
  if (!proc_ || !exited_ || !g_subprocess_get_if_exited(proc_)) return -1;
  return g_subprocess_get_exit_status(proc_);
}

int helper_process::pid() const {
  const gchar* id = proc_ ? g_subprocess_get_identifier(proc_) : nullptr;
  // On UNIX the subprocess identifier is the pid as a string. There is none before start or after
  // exit, and then this gives 0.
  return id ? std::atoi(id) : 0;
}

// Finds this process's direct children whose name starts with "WebKit" and which are not zombies.
std::set<int> engine_processes() {
  std::set<int> found;
  const std::string parent = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    gchar* stat = nullptr;
    if (!g_file_get_contents((entry.path() / "stat").c_str(), &stat, nullptr, nullptr)) continue;
    // pid (name) state ppid ...: the name may hold blanks and brackets, so it is read up to the last ')'.
    const std::string line(stat);
    g_free(stat);
    const auto open = line.find('('), close = line.rfind(')');
    // After ')' come a space, the state, a space and the ppid, so the state is at close + 2 and
    // the ppid starts at close + 4. "123 (WebKitWebProcess) S 456 …" gives state 'S' and ppid
    // "456".
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    const char state = line[close + 2];
    const std::string ppid = line.substr(close + 4, line.find(' ', close + 4) - (close + 4));
    if (ppid == parent && state != 'Z' && name.rfind("WebKit", 0) == 0) found.insert(std::stoi(pid));
  }
  return found;
}

engine_processes_end::~engine_processes_end() {
  std::set<int> left;
  // Waits up to page_load_ms for every engine child not in before_ to end.
  const bool ended = run_until(
      [&] {
        left.clear();
        for (int pid : engine_processes())
          if (!before_.count(pid)) left.insert(pid);
        return left.empty();
      },
      page_load_ms);
  EXPECT_TRUE(ended) << left.size() << " of the browser engine's processes still run, the first " << *left.begin();
}

// ---- temp_folder ----

temp_folder::temp_folder(const std::string& prefix) {
  // g_dir_make_tmp replaces the XXXXXX to make a unique folder in the temporary directory. On
  // failure path_ stays empty and the test is marked failed.
  gchar* made = g_dir_make_tmp((prefix + "-XXXXXX").c_str(), nullptr);
  if (made) path_ = made;
  g_free(made);
  EXPECT_FALSE(path_.empty()) << "no folder " << prefix << " under " << g_get_tmp_dir();
}

temp_folder::~temp_folder() {
  if (path_.empty()) return;
  std::error_code error;
  // Removes the folder and everything in it. Any error is reported as a test failure rather than
  // thrown.
  std::filesystem::remove_all(path_, error);
  EXPECT_FALSE(error) << path_ << ": " << error.message();
}

}  // namespace gui_test
