#include "platform/gui/window.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/notification.h"
#include "platform/messages.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/window_impl.h"

#include <glib.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace gui = platform::gui;
using gui_test::run_until;

namespace {

// A window at 300,300 whose whole 400 by 300 area is a socket, and what the socket told.
struct socket_window {
  std::unique_ptr<gui::window> host;
  std::unique_ptr<gui::socket_host> socket;
  bool added = false, removed = false;
  explicit socket_window(gui::rect place = gui::rect{300, 300, 700, 600}) {
    gui::window_style s;
    s.place = place;
    host = gui::window::create(s);
    socket = std::make_unique<gui::socket_host>(*host, gui::rect{0, 0, 400, 300});
    socket->on_plug_added([this] { added = true; });
    socket->on_plug_removed([this] { removed = true; });
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
  }
  std::unique_ptr<gui::window> painted(const gui::rect& place, gui::window_kind kind,
                                       std::function<void(gui::canvas&)> paint) {
    gui::window_style s;
    s.kind = kind;
    s.place = place;
    s.decorated = false;
    auto w = gui::window::create(s);
    w->set_paint(std::move(paint));
    w->show();
    return w;
  }
};

// Windows that show a page in a second process (a browser engine's processes): a ctest entry of their own, as
// they take the most time.
class WindowPageTest : public WindowTest {};

TEST_F(WindowTest, ColourKeyCutsTheWindowSoWhatLiesBelowShows) {
  auto below = painted({600, 0, 800, 200}, gui::window_kind::top_level,
                       [](gui::canvas& c) { c.fill({0, 0, c.width(), c.height()}, 0x00C000); });
  ASSERT_TRUE(run_until([] { return gui_test::screen_pixel(700, 100) == 0x00C000; }));
  auto above = painted({600, 0, 800, 200}, gui::window_kind::popup, [](gui::canvas& c) {
    c.fill({0, 0, c.width(), c.height()}, 0x0000C0);
    c.fill({50, 50, 150, 150}, 0xFF00FF);
  });
  above->set_color_key(0xFF00FF);
  EXPECT_TRUE(run_until([] {
    return gui_test::screen_pixel(610, 10) == 0x0000C0 && gui_test::screen_pixel(700, 100) == 0x00C000;
  })) << std::hex << gui_test::screen_pixel(610, 10) << " " << gui_test::screen_pixel(700, 100);
  ASSERT_TRUE(above->snapshot());
  EXPECT_EQ(above->snapshot()->pixel(100, 100) & 0xFFFFFF, 0xFF00FFu);
}

TEST_F(WindowTest, OpacityIsAskedOfTheCompositor) {
  auto w = painted({0, 650, 40, 690}, gui::window_kind::popup, nullptr);
  w->set_opacity(128);
  EXPECT_TRUE(run_until([&] { return gui_test::window_opacity(w->native_id()) == 0x80808080ll; }))
      << gui_test::window_opacity(w->native_id());
  w->set_opacity(255);
  EXPECT_TRUE(run_until([&] { return gui_test::window_opacity(w->native_id()) == -1; }));
}

TEST_F(WindowTest, TimersDeliverTheirIdUntilKilled) {
  auto w = painted({0, 600, 50, 650}, gui::window_kind::popup, nullptr);
  std::vector<uint64_t> ticks;
  w->set_handler([&](const platform::message& m, int64_t&) {
    if (m.id == gui::wm::timer) ticks.push_back(m.wparam);
    return m.id == gui::wm::timer;
  });
  w->set_timer(7, 5);
  ASSERT_TRUE(run_until([&] { return ticks.size() >= 3; }));
  w->kill_timer(7);
  size_t seen = ticks.size();
  w->set_timer(8, 5);
  ASSERT_TRUE(run_until([&] { return ticks.back() == 8; }));
  for (size_t i = 0; i < seen; ++i) EXPECT_EQ(ticks[i], 7u);
}

TEST_F(WindowTest, UnhandledCloseDestroysAndSysCommandsAreDefault) {
  auto w = painted({0, 700, 50, 750}, gui::window_kind::top_level, nullptr);
  std::vector<uint32_t> seen;
  w->set_handler([&](const platform::message& m, int64_t&) {
    seen.push_back(m.id);
    return false;
  });
  EXPECT_EQ(w->deliver(gui::wm::nchittest), gui::ht::client);
  w->deliver(gui::wm::close);
  EXPECT_FALSE(w->visible());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[1], gui::wm::close);
  EXPECT_EQ(seen[2], gui::wm::destroy);
}

TEST_F(WindowTest, AWindowIsAnEndpointFoundByItsTitle) {
  gui::window_style s;
  s.title = L"Wendra之窗 endpoint test";
  s.place = gui::rect{0, 760, 40, 790};
  auto w = gui::window::create(s);
  std::vector<uint64_t> posted;
  w->set_handler([&](const platform::message& m, int64_t& r) {
    if (m.id == platform::WM_USER + 1) posted.push_back(m.wparam);
    if (m.id == platform::WM_USER + 2) r = 42;
    return m.id == platform::WM_USER + 1 || m.id == platform::WM_USER + 2;
  });
  ASSERT_NE(w->handle(), 0u);
  EXPECT_EQ(platform::find_window(gui::to_utf8(s.title)), w->handle());
  EXPECT_EQ(gui::window::from_handle(w->handle()), w.get());
  EXPECT_TRUE(platform::post_message(w->handle(), platform::WM_USER + 1, 7));
  EXPECT_TRUE(run_until([&] { return posted.size() == 1; }));
  EXPECT_EQ(platform::send_message(w->handle(), platform::WM_USER + 2).value_or(0), 42);
  auto h = w->handle();
  w.reset();
  EXPECT_FALSE(platform::is_window(h));
}

// Pointer events of a borderless window: the program's hit test decides between its own click and the
// window's move or resize; clicks arrive with the client point.
TEST_F(WindowTest, BorderlessWindowAsksItsHitTestBeforeAClick) {
  auto w = painted({100, 100, 300, 250}, gui::window_kind::top_level, [](gui::canvas& c) {
    c.fill({0, 0, c.width(), c.height()}, 0xFFFFFF);
  });
  ASSERT_TRUE(run_until([&] { return gui_test::screen_pixel(150, 150) == 0xFFFFFF; }));
  std::vector<platform::message> seen;
  int answer = gui::ht::client;
  w->set_handler([&](const platform::message& m, int64_t& r) {
    seen.push_back(m);
    if (m.id == gui::wm::nchittest) r = answer;
    return true;
  });
  auto click = [&](int button, GdkEventType type, int x, int y) {
    GdkEvent* ev = gdk_event_new(type);
    GdkWindow* target = gtk_widget_get_window(w->internals()->box);
    ev->button.window = GDK_WINDOW(g_object_ref(target));
    ev->button.button = button;
    ev->button.x = x;
    ev->button.y = y;
    ev->button.x_root = 100 + x;
    ev->button.y_root = 100 + y;
    ev->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  };
  click(1, GDK_BUTTON_PRESS, 20, 30);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, gui::wm::nchittest);
  EXPECT_EQ(gui::lparam_x(seen[0].lparam), 120);  // screen point
  EXPECT_EQ(gui::lparam_y(seen[0].lparam), 130);
  EXPECT_EQ(seen[1].id, gui::wm::lbuttondown);
  EXPECT_EQ(gui::lparam_x(seen[1].lparam), 20);   // client point
  EXPECT_EQ(gui::lparam_y(seen[1].lparam), 30);
  EXPECT_TRUE(seen[1].wparam & gui::mk::lbutton);

  seen.clear();
  answer = gui::ht::bottomright;  // the size grip: the window sizes itself, no click
  click(1, GDK_BUTTON_PRESS, 195, 145);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, gui::wm::nchittest);

  seen.clear();
  click(2, GDK_BUTTON_PRESS, 5, 6);
  click(1, GDK_2BUTTON_PRESS, 7, 8);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, gui::wm::mbuttondown);
  EXPECT_EQ(seen[1].id, gui::wm::lbuttondblclk);
  EXPECT_EQ(gui::lparam_x(seen[1].lparam), 7);
}

// A press on the sizing grip that the program takes in only once the button has come up again (it was busy) was a
// click: no size of the window manager's starts, which would have the window follow the pointer with no button held
// until the next click. The pointer's moves after it reach the window, and it keeps its size.
TEST_F(WindowTest, AGripPressTakenInAfterTheButtonCameUpStartsNoDrag) {
  const gui::rect place{100, 100, 300, 250};
  auto w = painted(place, gui::window_kind::top_level, [](gui::canvas& c) {
    c.fill({0, 0, c.width(), c.height()}, 0xFFFFFF);
  });
  ASSERT_TRUE(run_until([&] { return gui_test::screen_pixel(150, 150) == 0xFFFFFF; }));
  std::vector<std::pair<int, int>> moves;
  int releases = 0;
  w->set_handler([&](const platform::message& m, int64_t& r) {
    if (m.id == gui::wm::nchittest) {
      const bool grip = gui::lparam_x(m.lparam) >= place.right - 10 && gui::lparam_y(m.lparam) >= place.bottom - 10;
      r = grip ? gui::ht::bottomright : gui::ht::client;
      return true;
    }
    if (m.id == gui::wm::mousemove) moves.emplace_back(gui::lparam_x(m.lparam), gui::lparam_y(m.lparam));
    if (m.id == gui::wm::lbuttonup) ++releases;
    return false;
  });
  // The window stands where it was put and hears the pointer over its grip first: the press below is then surely
  // its own.
  ASSERT_TRUE(run_until([&] { return gui_test::placed_on_screen(*w) == place; }));
  gui_test::move_pointer(place.right - 5, place.bottom - 5);
  ASSERT_TRUE(run_until([&] { return !moves.empty() && moves.back() == std::make_pair(195, 145); }))
      << "the pointer over the grip did not reach the window";
  moves.clear();
  gui_test::press_button(1);
  gui_test::release_button(1);
  ASSERT_TRUE(run_until([&] { return releases == 1; })) << "the click's release did not reach the window";
  // Now and then to the next of a few points: the window hears each, the pointer being nobody's to hold.
  int heard = 0;
  auto moved = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_TRUE(run_until([&] {
    const std::pair<int, int> at{60 + 10 * heard, 80};
    if (!moves.empty() && moves.back() == at && ++heard == 5) return true;
    if (std::chrono::steady_clock::now() - moved >= std::chrono::milliseconds(100)) {
      moved = std::chrono::steady_clock::now();
      gui_test::move_pointer(place.left + 60 + 10 * heard, place.top + 80);
    }
    return false;
  })) << "the window heard " << heard << " of the pointer's moves";
  EXPECT_EQ(w->window_rect(), place);
  EXPECT_EQ(gui_test::placed_on_screen(*w), place);
  gui_test::click(place.left + 50, place.top + 50);  // a window manager's drag ends at a click
}

TEST_F(WindowTest, ScreenWorkAreaCentringAndIcon) {
  // The test desktop's tray lies along the bottom edge, 24 pixels high, and keeps that strip for itself.
  const bool bare = gui_test::bare_desktop();
  EXPECT_EQ(gui::screen_work_area(), (gui::rect{0, 0, 1280, bare ? 800 : 776})) << "the screen without the tray";
  EXPECT_EQ(gui::screen_rect(), (gui::rect{0, 0, 1280, 800}));
  const gui::rect area = gui::screen_work_area();
  const int cx = area.width() / 2, cy = area.height() / 2;
  auto w = painted({0, 0, 200, 100}, gui::window_kind::top_level, nullptr);
  w->center_on(nullptr);
  const gui::rect centred{cx - 100, cy - 50, cx + 100, cy + 50};
  EXPECT_EQ(w->window_rect(), centred);
  EXPECT_EQ(gui_test::placed_on_screen(*w), centred) << "where the window manager shows it";
  auto inner = painted({0, 0, 100, 50}, gui::window_kind::top_level, nullptr);
  inner->center_on(w.get());
  EXPECT_EQ(gui_test::placed_on_screen(*inner), (gui::rect{cx - 50, cy - 25, cx + 50, cy + 25}));

  // Centred on a window at the screen's edge, a window stays inside the work area.
  w->move(gui::rect{area.right - 60, area.bottom - 40, area.right + 140, area.bottom + 60});
  inner->center_on(w.get());
  EXPECT_EQ(gui_test::placed_on_screen(*inner), (gui::rect{area.right - 100, area.bottom - 50, area.right, area.bottom}));
}

// A window placed when made and read back at once (before the window manager has mapped it) is where it
// was asked to be; moved from that reading, it stays there (a corner window once landed at 0,0 so).
TEST_F(WindowTest, AWindowReadAndMovedRightAfterShowingStaysWhereItWasPut) {
  const gui::rect area = gui::screen_work_area();
  const gui::rect corner{area.right - 180, area.bottom - 110, area.right - 20, area.bottom - 50};
  for (bool decorated : {false, true}) {
    gui::window_style s;
    s.kind = decorated ? gui::window_kind::top_level : gui::window_kind::popup;
    s.decorated = decorated;
    s.place = corner;
    s.topmost = true;
    auto w = gui::window::create(s);
    w->show();
    gui::rect r = w->window_rect();
    EXPECT_EQ(r, corner) << decorated;
    r.bottom = r.top + 30;
    w->move(r);
    EXPECT_EQ(gui_test::placed_on_screen(*w), r) << decorated;
    EXPECT_TRUE(run_until([&] { return w->window_rect() == r; })) << decorated;
    // Hidden and shown again, it comes back there, and says so at once.
    w->hide();
    w->present();
    EXPECT_EQ(w->window_rect(), r) << decorated;
    EXPECT_EQ(gui_test::placed_on_screen(*w), r) << decorated;
  }
}

// A window the window manager puts elsewhere than asked (it keeps a window taller than the work area on the
// screen, say) is told so, as it is told of a drag of its edge: its handler hears the place and size it was
// given, and it reads them back.
TEST_F(WindowTest, AWindowGivenAnotherPlaceThanAskedHearsThePlaceItHas) {
  const gui::rect area = gui::screen_work_area();
  const gui::rect asked{100, area.top - 30, 500, area.bottom + 40};
  gui::window_style s;
  s.title = L"given another place";
  s.place = asked;
  s.decorated = false;
  auto w = gui::window::create(s);
  int x = asked.left, y = asked.top, width = asked.width(), height = asked.height();
  w->set_handler([&](const platform::message& m, int64_t&) {
    if (m.id == gui::wm::move) x = gui::lparam_x(m.lparam), y = gui::lparam_y(m.lparam);
    if (m.id == gui::wm::size) width = gui::lparam_x(m.lparam), height = gui::lparam_y(m.lparam);
    return false;
  });
  w->show();
  auto given = [] { return gui_test::titled_window_place("given another place"); };
  ASSERT_TRUE(run_until([&] { return given() && !(*given() == asked); }))
      << "the window manager left the window where it was asked to be";
  EXPECT_TRUE(run_until([&] {
    const gui::rect heard{x, y, x + width, y + height};
    return given() && heard == *given() && w->window_rect() == *given();
  })) << "given " << given()->left << "," << given()->top << " " << given()->width() << "x" << given()->height()
      << ", heard " << x << "," << y << " " << width << "x" << height;
}

TEST_F(WindowTest, AWindowsIconComesFromAPictureFile) {
  auto w = painted({0, 0, 200, 100}, gui::window_kind::top_level, nullptr);

  gui_test::temp_folder folder("wendra-icon-test");
  const std::string icon = folder.path() + "/icon.png";
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(pb, 0x00C000FF);
  ASSERT_TRUE(gdk_pixbuf_save(pb, icon.c_str(), "png", nullptr, nullptr));
  g_object_unref(pb);
  EXPECT_TRUE(w->set_icon(icon));
  GdkPixbuf* shown = gtk_window_get_icon(GTK_WINDOW(w->internals()->top));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 32);
  EXPECT_FALSE(w->set_icon(icon + ".missing"));
}

// A game window in its own process shows inside our window through a socket.
TEST_F(WindowPageTest, AnotherProcesssBrowserShowsInsideTheSocket) {
  gui_test::page_server server;
  server.add("/colour", "<html><body style='margin:0;background:#12ab34'></body></html>");
  socket_window w;
  auto& host = w.host;
  gui::socket_host& socket = *w.socket;
  bool &added = w.added, &removed = w.removed;
  host->show();
  ASSERT_TRUE(run_until([&] { return gui_test::screen_pixel(500, 450) != 0x12ab34; }));

  gui_test::helper_process plug({"--plug=" + std::to_string(socket.id()), "--url=" + server.url("/colour")});
  ASSERT_TRUE(plug.started());
  EXPECT_EQ(plug.wait_line("complete ", gui_test::page_load_ms), server.url("/colour"));
  EXPECT_TRUE(run_until([&] { return added; }));
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(400, 400) == 0x12ab34; }, gui_test::page_load_ms));

  // A window that covered the page and went away (a desktop notice, a menu) leaves the page drawn again, not
  // a hole of the plug's background.
  {
    gui::window_style s;
    s.decorated = false;
    s.taskbar = false;
    s.topmost = true;
    s.accept_focus = false;
    s.place = gui::rect{360, 360, 440, 440};
    auto cover = gui::window::create(s);
    cover->set_paint([](gui::canvas& c) { c.fill(gui::rect{0, 0, 80, 80}, 0x20a020); });
    cover->show();
    ASSERT_TRUE(run_until([&] { return gui_test::screen_pixel(400, 400) == 0x20a020; }));
  }
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(400, 400) == 0x12ab34; }, gui_test::page_load_ms))
      << "left " << std::hex << gui_test::screen_pixel(400, 400);

  // Hide and show follow our messages to the other process's window; its size follows the socket's.
  platform::window_handle view = std::stoull(plug.wait_line("handle "));
  ASSERT_TRUE(platform::post_message(view, platform::WM_NAVI_HIDE));
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(400, 400) != 0x12ab34; }));
  ASSERT_TRUE(platform::post_message(view, platform::WM_NAVI_SHOW));
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(400, 400) == 0x12ab34; }, gui_test::page_load_ms));
  socket.move(gui::rect{0, 0, 50, 50});
  std::vector<uint8_t> layout(4116, 0);
  int32_t size[2] = {50, 50};
  std::memcpy(layout.data() + 8, size, 8);
  ASSERT_TRUE(platform::send_copydata(view, 0, 1, layout.data(), layout.size()).has_value());
  EXPECT_TRUE(run_until([&] {
    return gui_test::screen_pixel(320, 320) == 0x12ab34 && gui_test::screen_pixel(400, 400) != 0x12ab34;
  }, gui_test::page_load_ms));

  plug.kill();
  EXPECT_TRUE(plug.wait_exit());
  EXPECT_TRUE(run_until([&] { return removed; }));
}

// A desktop notice that covered the page and went away leaves the page drawn again, not a hole of the plug's
// background (the browser engine's composited drawing was never redone for the uncovered part).
TEST_F(WindowPageTest, APageInTheSocketIsDrawnAgainWhereANoticeCoveredIt) {
  ASSERT_TRUE(gui::notification_server_running()) << "the test desktop runs a notification server";
  gui_test::page_server server;
  server.add("/colour", "<html><body style='margin:0;background:#12ab34'></body></html>");
  // Below the notices' corner (top right of the screen), so that a notice covers part of the page.
  socket_window w(gui::rect{860, 40, 1260, 340});
  w.host->show();
  gui_test::helper_process plug({"--plug=" + std::to_string(w.socket->id()), "--url=" + server.url("/colour")});
  ASSERT_TRUE(plug.started());
  EXPECT_EQ(plug.wait_line("complete ", gui_test::page_load_ms), server.url("/colour"));
  // A point of the page that the notice covers, and one it does not.
  const auto [cx, cy] = gui_test::client_to_screen(*w.host, 240, 40);
  const auto [fx, fy] = gui_test::client_to_screen(*w.host, 20, 180);
  ASSERT_TRUE(run_until([&] {
    return gui_test::screen_pixel(cx, cy) == 0x12ab34 && gui_test::screen_pixel(fx, fy) == 0x12ab34;
  }, gui_test::page_load_ms));
  ASSERT_EQ(gui::show_notice(L"提示", L"一条盖住页面一角的提示"), gui::notice_shown::desktop);
  ASSERT_TRUE(run_until([&] { return gui_test::screen_pixel(cx, cy) != 0x12ab34; }))
      << "the notice did not cover the page at " << cx << "," << cy;
  gui::close_notice();
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(cx, cy) == 0x12ab34; }, gui_test::page_load_ms))
      << "left " << std::hex << gui_test::screen_pixel(cx, cy);
  plug.kill();
  EXPECT_TRUE(plug.wait_exit());
}

// The game window makes its plug first and tells the main window its id; the main window takes the
// message only from the process it expects and adopts the plug into a socket.
TEST_F(WindowTest, APlugMadeFirstIsAdoptedFromThePairingMessageAndLeavesWithItsProcess) {
  socket_window w;
  auto& host = w.host;
  gui::socket_host& socket = *w.socket;
  bool &added = w.added, &removed = w.removed;
  std::vector<platform::message> pairing;
  host->set_handler([&](const platform::message& m, int64_t&) {
    if (m.id == platform::WM_NAVI_CREATED) pairing.push_back(m);
    return m.id == platform::WM_NAVI_CREATED;
  });
  host->show();
  ASSERT_TRUE(run_until([&] { return gui_test::screen_pixel(500, 450) == 0xFFFFFF; }));
  EXPECT_FALSE(socket.adopt(0));
  EXPECT_FALSE(socket.adopt(0x7FFFFFF0)) << "no such window";

  gui_test::helper_process game({"--plug-first=" + std::to_string(host->handle())});
  ASSERT_TRUE(game.started());
  ASSERT_TRUE(run_until([&] { return !pairing.empty(); }));
  const platform::message& m = pairing[0];
  EXPECT_EQ(m.sender_pid, game.pid()) << "the sender's process comes with the message";
  EXPECT_NE(m.wparam, 0u);
  ASSERT_TRUE(socket.adopt(static_cast<unsigned long>(m.lparam)));
  EXPECT_TRUE(run_until([&] { return added && socket.has_plug(); }));
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(400, 400) == 0x00C000; }))
      << std::hex << gui_test::screen_pixel(400, 400);

  game.kill();
  EXPECT_TRUE(game.wait_exit());
  EXPECT_TRUE(run_until([&] { return removed && !socket.has_plug(); }));
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(400, 400) == 0xFFFFFF; }));
}

TEST_F(WindowTest, KillingTheHostEndsTheEmbeddedProcess) {
  gui_test::helper_process host({"--host"});
  std::string id = host.wait_line("socket ");
  ASSERT_FALSE(id.empty());
  gui_test::helper_process plug({"--plug=" + id});
  ASSERT_TRUE(host.saw("plugged"));
  host.kill();
  EXPECT_TRUE(host.wait_exit());
  EXPECT_TRUE(plug.wait_exit());
  EXPECT_EQ(plug.exit_code(), 0);  // it ended itself, on the host's going
}

// The process's proxy setting sends every address through our loopback listener.
TEST_F(WindowPageTest, PagesGoThroughTheProxySetting) {
  gui_test::page_server proxy;
  const std::string address = "http://wendra-proxy-test.invalid/page";
  proxy.add(address, "<html><body>through the proxy</body></html>");
  gui_test::helper_process top({"--top", "--proxy=" + std::to_string(proxy.port()), "--url=" + address});
  EXPECT_EQ(top.wait_line("complete ", gui_test::page_load_ms), address);
  EXPECT_TRUE(proxy.requested(address));
}

}  // namespace
