// A second process for the GUI tests.
//   --host             a window whose whole area is a socket; prints "socket <id>"
//   --plug=<id>        a window shown inside that socket; ends when its host goes away
//   --keys             (plug) a text field fills the plug; it keeps every key pressed in it and prints
//                      "key <name>" ("key alt+a" with Alt held), and "focus in" / "focus out" as it gains
//                      and loses the keyboard
//   --plug-first=<h>   a green plug made without a socket; sends its plug id to the window <h> as the game
//                      window does (11035, wParam its handle, lParam the plug's X id)
//   --top              a window of its own
//   --tray             a notification area; prints "docked" for every icon that docks; SIGTERM stops it
//   --grab             holds the hot key Alt+Q; prints "grabbed"
//   --url=<address>    (plug, top) shows a browser on that address; prints "complete <address>"
//   --proxy=<port>     (top) the browser goes through 127.0.0.1:<port>
// Prints "ready" once its window exists. Ends with its parent (the test) in any case.
#include "platform/gui/browser_env.h"
#include "platform/gui/desktop.h"
#include "platform/gui/fake_tray.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/navi_browser.h"
#include "platform/gui/window.h"
#include "platform/gui/window_impl.h"
#include "platform/messages.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gui = platform::gui;

namespace {
// The text field of --keys keeps every key it gets.
gboolean print_key(GtkWidget*, GdkEventKey* ev, gpointer) {
  const char* name = gdk_keyval_name(ev->keyval);
  if (!name || ev->is_modifier) return TRUE;
  std::printf("key %s%s\n", (ev->state & GDK_MOD1_MASK) ? "alt+" : "", name);
  std::fflush(stdout);
  return TRUE;
}
gboolean print_focus(GtkWidget*, GdkEvent*, gpointer how) {
  std::printf("focus %s\n", static_cast<const char*>(how));
  std::fflush(stdout);
  return FALSE;
}
}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string mode, url;
  unsigned long socket_id = 0;
  unsigned long long pair_with = 0;
  unsigned proxy = 0;
  bool keys = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host" || a == "--top" || a == "--tray" || a == "--grab") mode = a.substr(2);
    else if (a.rfind("--plug=", 0) == 0) { mode = "plug"; socket_id = std::strtoul(a.c_str() + 7, nullptr, 10); }
    else if (a.rfind("--plug-first=", 0) == 0) { mode = "plug"; pair_with = std::strtoull(a.c_str() + 13, nullptr, 10); }
    else if (a == "--keys") keys = true;
    else if (a.rfind("--url=", 0) == 0) url = a.substr(6);
    else if (a.rfind("--proxy=", 0) == 0) proxy = static_cast<unsigned>(std::atoi(a.c_str() + 8));
  }
  if (const char* bin = std::getenv("WENDRA_BINARY_DIR")) gui::set_web_extension_dir(std::string(bin) + "/Bin/webext");
  if (!gui::init()) return 2;
  if (proxy) gui::set_browser_proxy("127.0.0.1", proxy);

  if (mode == "grab") {
    if (gui::register_hot_key(0, 1, gui::mod::alt, 'Q')) std::printf("grabbed\n"), std::fflush(stdout);
    gtk_main();
    return 0;
  }
  if (mode == "tray") {
    gui_test::fake_tray tray;
    tray.on_dock([] { std::printf("docked\n"), std::fflush(stdout); });
    // Asked to stop, the tray hands its icons back first, as a panel that restarts does.
    g_unix_signal_add(SIGTERM, [](gpointer t) -> gboolean {
      static_cast<gui_test::fake_tray*>(t)->release_icons();
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, &tray);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
  }

  gui::window_style style;
  style.place = gui::rect{0, 0, 300, 200};
  style.title = L"helper";
  if (mode == "plug") {
    style.kind = gui::window_kind::plug;
    style.socket_id = socket_id;
  } else if (mode == "host") {
    style.place = gui::rect{0, 0, 400, 300};
  }
  auto win = gui::window::create(style);
  if (!win) return 3;
  gui::window* self = win.get();
  wdra::browser_signals signals;
  navi_browser browser(&signals);
  win->set_handler([self, &browser](const platform::message& m, int64_t&) {
    // As the game window follows the main program: show, hide, the layout record's size, and the end
    // of its host.
    if (m.id == platform::WM_NAVI_SHOW) self->show();
    if (m.id == platform::WM_NAVI_HIDE) self->hide();
    if (m.id == platform::WM_COPYDATA && m.copydata && m.copydata->kind == 1 && m.copydata->bytes.size() >= 16) {
      int32_t w = 0, h = 0;
      std::memcpy(&w, m.copydata->bytes.data() + 8, 4);
      std::memcpy(&h, m.copydata->bytes.data() + 12, 4);
      self->move(gui::rect{0, 0, w, h});
      browser.move(gui::rect{0, 0, w, h});
    }
    if (m.id == gui::wm::destroy) gtk_main_quit();
    if (m.id == gui::wm::keydown || m.id == gui::wm::keyup) return false;  // on to the focused widget
    return m.id != gui::wm::destroy;
  });

  std::unique_ptr<gui::socket_host> socket;
  if (mode == "host") {
    socket = std::make_unique<gui::socket_host>(*win, gui::rect{0, 0, 400, 300});
    socket->on_plug_added([] { std::printf("plugged\n"), std::fflush(stdout); });
  }
  if (!url.empty()) {
    signals.document_complete.connect([&](const std::shared_ptr<wdra::web_document>&, const std::wstring&) {
      std::string now = gui::to_utf8(signals.browser->location_url());
      if (now != "about:blank") std::printf("complete %s\n", now.c_str()), std::fflush(stdout);
    });
    browser.create(*win, gui::rect{0, 0, 300, 200}, false);
    signals.browser = browser.control();
    signals.browser->navigate(std::wstring(url.begin(), url.end()));
  }
  if (keys) {
    GtkWidget* field = gtk_entry_new();
    gui::put_in_layer(*win, field, style.place);
    g_signal_connect(field, "key-press-event", G_CALLBACK(print_key), nullptr);
    g_signal_connect(field, "focus-in-event", G_CALLBACK(print_focus), const_cast<char*>("in"));
    g_signal_connect(field, "focus-out-event", G_CALLBACK(print_focus), const_cast<char*>("out"));
    gtk_widget_show(field);
  }
  if (pair_with) win->set_paint([](gui::canvas& c) { c.fill(gui::rect{0, 0, c.width(), c.height()}, 0x00C000); });
  win->show();
  if (pair_with)
    platform::send_message(pair_with, platform::WM_NAVI_CREATED, win->handle(), static_cast<int64_t>(win->native_id()));
  if (socket) std::printf("socket %lu\n", socket->id());
  std::printf("handle %llu\n", static_cast<unsigned long long>(win->handle()));
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
