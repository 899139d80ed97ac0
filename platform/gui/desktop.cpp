/*
 * Gives the tool programs their desktop services: sound playback through a GStreamer playbin,
 * global hot keys grabbed on the X root window, opening addresses and folders, the bell and the
 * clipboard. A sound_player keeps its pipeline in impl, and a bus watch on the thread's main
 * context moves it to stopped and calls the end notice. Registered hot keys live in one
 * process-wide list; a GDK filter on the root window, added with the first key and removed with
 * the last, turns matching key presses into WM_HOTKEY posted to the owner. Addresses pass a kind
 * check before a test opener or xdg-open receives them.
 */
#include "platform/gui/desktop.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/window.h"
#include "platform/messages.h"

#include <gdk/gdkx.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cstring>
#include <map>
#include <vector>

namespace platform::gui {

// ---- sound_player ----

struct sound_player::impl {
  // Null while closed; every sound_player method checks it before touching GStreamer.
  GstElement* playbin = nullptr;
  guint bus_watch = 0;
  mode state = mode::closed;
  std::function<void()> ended;
};

namespace {
// Both end of stream and an error pause the pipeline rather than tearing it down, so play() and
// rewind() still have a playbin to work on; returning CONTINUE keeps the watch until close()
// removes it.
gboolean on_bus(GstBus*, GstMessage* msg, gpointer data) {
  auto* p = static_cast<sound_player::impl*>(data);
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    gst_element_set_state(p->playbin, GST_STATE_PAUSED);
    p->state = sound_player::mode::stopped;
    if (p->ended) p->ended();
  }
  return G_SOURCE_CONTINUE;
}
}  // namespace

sound_player::sound_player() : impl_(std::make_unique<impl>()) {
  // gst_init runs only for the first player in the process.
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}

sound_player::~sound_player() { close(); }

bool sound_player::open(const std::string& file) {
  // Any earlier file's playbin and bus watch are released first, so a failed open leaves the
  // player closed.
  close();
  if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return false;
  impl_->playbin = gst_element_factory_make("playbin", nullptr);
  if (!impl_->playbin) {
    g_free(uri);
    return false;
  }
  // Sound only: a video stream in the file is not shown.
  GstElement* no_video = gst_element_factory_make("fakesink", nullptr);
  g_object_set(impl_->playbin, "uri", uri, "video-sink", no_video, nullptr);
  if (const char* sink = g_getenv("WENDRA_AUDIO_SINK")) {
    // Tests without a sound device play into a sink that keeps time and makes no sound.
    GstElement* s = gst_parse_bin_from_description(sink, TRUE, nullptr);
    if (s) g_object_set(impl_->playbin, "audio-sink", s, nullptr);
  }
  g_free(uri);
  GstBus* bus = gst_element_get_bus(impl_->playbin);
  // The watch holds a raw impl pointer; it stays valid because close(), which the destructor
  // calls, removes the watch before impl goes away.
  impl_->bus_watch = gst_bus_add_watch(bus, on_bus, impl_.get());
  gst_object_unref(bus);
  // Paused rather than playing: the file is opened and ready, and position and duration queries
  // can answer before play().
  gst_element_set_state(impl_->playbin, GST_STATE_PAUSED);
  impl_->state = mode::stopped;
  return true;
}

void sound_player::play() {
  if (!impl_->playbin) return;
  // After an end of stream, position equals duration (say 0.2 s of 0.2 s), so the sound is rewound
  // instead of resuming at its end.
  if (impl_->state == mode::stopped) {
    gint64 pos = 0, dur = 0;
    // A sound that played to its end starts again from the beginning.
    if (gst_element_query_position(impl_->playbin, GST_FORMAT_TIME, &pos) &&
        gst_element_query_duration(impl_->playbin, GST_FORMAT_TIME, &dur) && dur > 0 && pos >= dur)
      rewind();
  }
  gst_element_set_state(impl_->playbin, GST_STATE_PLAYING);
  impl_->state = mode::playing;
}

void sound_player::rewind() {
  if (!impl_->playbin) return;
  // Waits up to one second for a pending state change so the seek lands on a settled pipeline; the
  // state itself is left as it was.
  gst_element_get_state(impl_->playbin, nullptr, nullptr, GST_SECOND);
  gst_element_seek_simple(impl_->playbin, GST_FORMAT_TIME,
                          GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
}

void sound_player::close() {
  if (!impl_->playbin) return;
  // The watch goes before the playbin so on_bus never runs against a released pipeline.
  g_source_remove(impl_->bus_watch);
  impl_->bus_watch = 0;
  gst_element_set_state(impl_->playbin, GST_STATE_NULL);
  gst_object_unref(impl_->playbin);
  impl_->playbin = nullptr;
  impl_->state = mode::closed;
}

sound_player::mode sound_player::state() const { return impl_->state; }
void sound_player::on_end(std::function<void()> f) { impl_->ended = std::move(f); }

// ---- hot keys ----

namespace {

// modifiers and vk are the caller's values, posted back unchanged; code and x_mods are their X
// forms, used for grabbing and matching.
struct hot_key {
  platform::window_handle owner;
  int id;
  unsigned modifiers;
  unsigned vk;
  KeyCode code;
  unsigned x_mods;
};

std::vector<hot_key>& hot_keys() {
  static std::vector<hot_key> keys;  // window thread only
  return keys;
}

// The lock keys must not matter: the grab is made with every combination of them.
const unsigned k_lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Only Shift, Control and Alt bits are compared, so Caps Lock and Num Lock never prevent a match.
// For Alt+Q the lparam is 0x1 | (0x51 << 16) = 0x510001; REMOVE keeps GDK from handing the press
// on.
GdkFilterReturn on_root_event(GdkXEvent* xev, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
  unsigned state = e->xkey.state & (ShiftMask | ControlMask | Mod1Mask);
  for (const auto& k : hot_keys()) {
    if (k.code == e->xkey.keycode && k.x_mods == state) {
      platform::post_message(k.owner, platform::WM_HOTKEY, static_cast<uint64_t>(k.id),
                             static_cast<int64_t>(k.modifiers | (k.vk << 16)));
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

// Digits and capital letters map through their own character; 0x70 to 0x7B map to F1 to F12 by
// offset, so 0x72 gives F3. Anything unlisted is NoSymbol, which register_hot_key refuses.
KeySym keysym_of(unsigned vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return XStringToKeysym(std::string(1, char(vk)).c_str());
  if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Page_Up;
    case 0x22: return XK_Page_Down;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    default: return NoSymbol;
  }
}

}  // namespace

bool register_hot_key(platform::window_handle owner, int id, unsigned modifiers, unsigned virtual_key,
                      std::string* error) {
  if (!has_display()) {
    if (error) *error = "没有可用的图形显示";
    return false;
  }
  // Registering the same owner and id again replaces the earlier grab instead of adding a second
  // entry.
  unregister_hot_key(owner, id);
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  KeySym sym = keysym_of(virtual_key);
  // Code 0 means either no known symbol or a keyboard without that key; both give the same error.
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) {
    if (error) *error = "键盘上没有这个键";
    return false;
  }
  unsigned x_mods = ((modifiers & mod::alt) ? Mod1Mask : 0) | ((modifiers & mod::control) ? ControlMask : 0) |
                    ((modifiers & mod::shift) ? ShiftMask : 0);
  Window root = DefaultRootWindow(dpy);
  // Grab failures from the X server arrive asynchronously; XSync makes them land inside the trap.
  // On failure all four variants are released, since some may have been granted before the
  // refusal.
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : k_lock_variants) XGrabKey(dpy, code, x_mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : k_lock_variants) XUngrabKey(dpy, code, x_mods | lock, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (error) *error = "该热键已被其他程序占用";
    return false;
  }
  // A single filter serves every key, so it is added only when the list goes from empty to one.
  if (hot_keys().empty()) gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
  hot_keys().push_back(hot_key{owner, id, modifiers, virtual_key, code, x_mods});
  return true;
}

void unregister_hot_key(platform::window_handle owner, int id) {
  auto& keys = hot_keys();
  for (auto it = keys.begin(); it != keys.end();) {
    if (it->owner == owner && it->id == id) {
      GdkDisplay* display = gdk_display_get_default();
      Display* dpy = GDK_DISPLAY_XDISPLAY(display);
      gdk_x11_display_error_trap_push(display);
      // The grab is released with the same four lock variants it was made with.
      for (unsigned lock : k_lock_variants) XUngrabKey(dpy, it->code, it->x_mods | lock, DefaultRootWindow(dpy));
      gdk_x11_display_error_trap_pop_ignored(display);
      it = keys.erase(it);
    } else {
      ++it;
    }
  }
  // Without a display there is no root window to remove the filter from.
  if (keys.empty() && has_display()) gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, nullptr);
}

// ---- opening addresses ----

namespace {

bool starts_with_ci(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Only addresses of the kinds the programs open; never something xdg-open would read as an option.
bool openable(const std::string& address) {
  // Control characters are refused, and since every accepted prefix starts with a letter, the
  // address can never start with '-'.
  if (address.empty()) return false;
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7F) return false;
  return starts_with_ci(address, "http://") || starts_with_ci(address, "https://") ||
         starts_with_ci(address, "mailto:") || starts_with_ci(address, "file:///");
}

std::function<bool(const std::string&)>& uri_opener() {
  static std::function<bool(const std::string&)> f;
  return f;
}

bool start_xdg_open(const std::string& address) {
  static const char* const places[] = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"};
  // The first executable path found is used and its spawn result returned; later paths are tried
  // only when earlier ones are missing.
  for (const char* program : places) {
    if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE)) continue;
    gchar* argv[] = {const_cast<gchar*>(program), const_cast<gchar*>(address.c_str()), nullptr};
    // Without DO_NOT_REAP_CHILD GLib leaves no zombie behind.
    return g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                         nullptr, nullptr, nullptr);
  }
  return false;
}

}  // namespace

void set_uri_opener(std::function<bool(const std::string&)> opener) { uri_opener() = std::move(opener); }

bool open_uri(const std::string& address) {
  if (!openable(address)) return false;
  // A test opener, when set, replaces xdg-open entirely.
  return uri_opener() ? uri_opener()(address) : start_xdg_open(address);
}

namespace {

// Whether the desktop has a program that shows folders: without one xdg-open starts, finds nothing and ends
// unseen, and the caller would take the folder as shown.
bool desktop_shows_folders() {
  GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!app) return false;
  g_object_unref(app);
  return true;
}

}  // namespace

bool open_folder(const std::string& path) {
  // Only an existing absolute directory is accepted; a relative path is false even if it names a
  // folder.
  if (path.empty() || path[0] != '/' || !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return false;
  // The file-manager check is skipped when a test opener is set, so tests can see the folder's
  // address.
  if (!uri_opener() && !desktop_shows_folders()) return false;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return false;
  bool ok = open_uri(uri);
  g_free(uri);
  return ok;
}

// ---- bell ----

void beep() {
  if (has_display()) gdk_display_beep(gdk_display_get_default());
}

// ---- clipboard ----

void set_clipboard_text(const std::wstring& text) {
  if (!has_display()) return;
  std::string u = to_utf8(text);
  // The length is passed from the UTF-8 string itself rather than found by GTK.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), u.c_str(), static_cast<gint>(u.size()));
}

std::wstring clipboard_text() {
  if (!has_display()) return std::wstring();
  // Waits, running the main loop, until the clipboard's owner answers; no text gives null and so
  // an empty string.
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::wstring out = t ? to_wide(t) : std::wstring();
  g_free(t);
  return out;
}

}  // namespace platform::gui
