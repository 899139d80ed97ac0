// Notices through a notification server: a private session bus and a server of the test's own, on a
// thread of its own (the notice's call waits for the server's answer).
#include "platform/gui/notification.h"

#include "platform/gui/gui_test_util.h"
#include "platform/gui/shell.h"
#include "platform/messages.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace gui = platform::gui;
using gui_test::run_until;

namespace {

// Introspection data for the one interface the server serves. on_call's g_variant_get format must
// match Notify's eight argument types given here.
const char* const k_server_xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
    "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// What the server was told.
struct server_log {
  // Guards every field, because on_call writes them on the server thread while the test reads them
  // on its own.
  std::mutex lock;
  std::string summary, body;
  // Set when a Notify asked for the action named default, which is the one show_notice adds for a
  // click.
  bool default_action = false;
  int closed = 0;
};

// Serves the notification interface on a thread and main context of its own, reached through the
// bus at the given address. The name is owned once ready() turns true, and the destructor stops
// the loop and joins the thread.
class notification_server {
 public:
  explicit notification_server(const std::string& address) : address_(address) {
    thread_ = std::thread([this] { run(); });
  }
  // Waits until run() has published its loop, since before that there is nothing to quit; quitting
  // then lets run() tear down before the join.
  ~notification_server() {
    while (!loop_) std::this_thread::yield();
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() const { return owned_; }
  // Emits ActionInvoked for the default action of the given id. The flush makes the signal leave
  // before the test starts waiting for its callback.
  void click(guint id) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  server_log log;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<notification_server*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint timeout;
      // The &s strings borrow from args, while the iterator and the hints variant are new and are
      // freed below.
      g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      std::lock_guard<std::mutex> hold(self->log.lock);
      self->log.summary = summary;
      self->log.body = body;
      const gchar* action;
      while (g_variant_iter_next(actions, "&s", &action))
        if (std::string(action) == "default") self->log.default_action = true;
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      // Answers id 7, the id that click(7) later names, so the click is matched to this notice.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 7u));
    } else if (m == "CloseNotification") {
      std::lock_guard<std::mutex> hold(self->log.lock);
      ++self->log.closed;
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      // The only other method the interface declares is GetServerInformation, which is answered
      // with four strings.
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "wendra", "1", "1.2"));
    }
  }

  void run() {
    // The thread makes its own context its default before the connection exists, so the
    // connection's method calls are dispatched to this thread's loop and not to the test's.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // A connection made by address must authenticate as a client and register as a bus client, or
    // it could not own a name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_server_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
    // Registered before the name is requested, so a Notify that arrives as soon as the name is
    // owned finds the object.
    guint object = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                     node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint answer = 0;
      g_variant_get(reply, "(u)", &answer);
      // 1 is RequestName's primary-owner answer. Any other answer, or none within 5000 ms, leaves
      // ready() false, and the test's wait fails.
      owned_ = answer == 1;
      g_variant_unref(reply);
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // Published only once the loop exists, so the destructor's wait ends with a loop it can quit.
    loop_ = loop;
    g_main_loop_run(loop);
    g_dbus_connection_unregister_object(connection_, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  std::atomic<GMainLoop*> loop_{nullptr};
  std::atomic<bool> owned_{false};
};

// A session bus of the test program's own, started on first use and kept until the program ends: GIO and the
// notification library keep the session connection they made for the life of the process, so a test that runs
// again (a repeat) must find the same bus. Its socket lies in a folder of its own under TMPDIR that goes with
// it (the session default would leave one in /tmp). Empty when it cannot be started.
const std::string& private_session_bus() {
  // Kept across calls: once the daemon is running, each later call returns the address read the
  // first time.
  static GSubprocess* daemon = nullptr;
  static std::string address, folder;
  if (daemon) return address;
  gchar* made = g_dir_make_tmp("wendra-bus-XXXXXX", nullptr);
  // Without a folder, or below when the spawn fails, the daemon stays null, so this call answers
  // empty and a later call tries again.
  if (!made) return address;
  folder = made;
  g_free(made);
  const std::string listen = "--address=unix:dir=" + folder;
  const gchar* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address", listen.c_str(),
                         nullptr};
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  // It ends with the test program, also when that one is killed.
  g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr,
                                        nullptr);
  daemon = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
  g_object_unref(launcher);
  if (!daemon) {
    std::filesystem::remove_all(folder);
    return address;
  }
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
  // The daemon prints its address as the first line of its output, and the read waits for it. If
  // nothing is read, the address stays empty for good.
  gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  g_object_unref(out);
  if (line) address = line;
  g_free(line);
  std::atexit([] {
    // Killed and reaped before its folder is removed, with removal errors ignored as the program
    // ends.
    g_subprocess_force_exit(daemon);
    g_subprocess_wait(daemon, nullptr, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return address;
}

TEST(BareNotice, GoesToTheNotificationServerAndItsClickCallsBack) {
  ASSERT_TRUE(gui_test::start_gui()) << "no display";
  const std::string& address = private_session_bus();
  ASSERT_FALSE(address.empty()) << "the private session bus did not start";
  // The caller's bus address is saved, then restored at the end or removed if there was none.
  std::string old = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  {
    notification_server server(address);
    // Waits up to 10000 ms for the server to own the name, since until then
    // notification_server_running would find no server.
    ASSERT_TRUE(run_until([&] { return server.ready(); }, 10000));
    // The shared session connection must outlive the private bus without ending the test program.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    g_dbus_connection_set_exit_on_close(session, FALSE);

    EXPECT_TRUE(gui::notification_server_running());
    gui::tray_icon tray(0, L"Wendra小闹钟", "", 1, platform::WM_MAIN_TRAY);
    bool clicked = false;
    // The tray is passed but must go unused. The notice's call waits for Notify's answer, so the
    // log below is read without waiting.
    EXPECT_EQ(gui::show_notice(L"提示", L"收菜时间到了", &tray, [&] { clicked = true; }), gui::notice_shown::desktop);
    {
      std::lock_guard<std::mutex> hold(server.log.lock);
      EXPECT_EQ(server.log.summary, "提示");
      EXPECT_EQ(server.log.body, "收菜时间到了");
      EXPECT_TRUE(server.log.default_action) << "a click on the notice is asked for";
    }
    // The same id the server gave in Notify. The callback comes through the test's main context,
    // which run_until turns.
    server.click(7);
    EXPECT_TRUE(run_until([&] { return clicked; }));
    gui::close_notice();
    std::lock_guard<std::mutex> hold(server.log.lock);
    // Exactly one close: show_notice found no earlier notice to close, and close_notice closed
    // this one.
    EXPECT_EQ(server.log.closed, 1);
    g_object_unref(session);
  }
  // Puts the environment back as it was for tests that follow.
  if (old.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else ::setenv("DBUS_SESSION_BUS_ADDRESS", old.c_str(), 1);
}

}  // namespace
