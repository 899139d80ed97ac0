#include "platform/gui/shell.h"
#include "platform/gui/notification.h"

#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/gui/gui_text.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace gui = platform::gui;
using gui_test::run_until;

namespace {

class ShellTest : public gui_test::owner_window_test {
 protected:
  ShellTest() : owner_window_test(gui::rect{900, 700, 940, 740}) {}

  // A question box of the owner's and a file chooser of its, with their answers as a number: a box's answer, a
  // chooser's 1 for a path and 0 for none.
  int ask(platform::box_buttons buttons) {
    return int(platform::message_box("您确定要删除 3 条过期提醒？", "提示", buttons, platform::box_icon::question,
                                     owner->handle()));
  }
  int choose() {
    gui::file_request r;
    r.title = "导入提醒数据";
    r.owner = owner->handle();
    return gui::gtk_file_choosers().choose(r) ? 1 : 0;
  }
};

struct box_seen {
  std::string title, text;
  int answer;
};

// Answers the first dialog that shows, as a user would.
gboolean answer_dialog(gpointer data) {
  auto* seen = static_cast<box_seen*>(data);
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    seen->title = gtk_window_get_title(GTK_WINDOW(l->data));
    gchar* text = nullptr;
    g_object_get(l->data, "text", &text, nullptr);
    seen->text = text ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(l->data), seen->answer);
    g_list_free(tops);
    return G_SOURCE_REMOVE;
  }
  g_list_free(tops);
  return G_SOURCE_CONTINUE;
}

TEST_F(ShellTest, MessageBoxIsAGtkDialogAnsweredByTheUser) {
  gui::use_gtk_message_boxes();
  box_seen seen{"", "", int(platform::box_answer::yes)};
  guint src = g_timeout_add(10, answer_dialog, &seen);
  auto a = platform::message_box("您确定要删除 3 条过期提醒？", "提示", platform::box_buttons::yes_no,
                                 platform::box_icon::warning, owner->handle());
  EXPECT_EQ(a, platform::box_answer::yes);
  EXPECT_EQ(seen.title, "提示");
  EXPECT_EQ(seen.text, "您确定要删除 3 条过期提醒？");
  // Closing the box without a button gives the safe answer.
  seen = {"", "", GTK_RESPONSE_DELETE_EVENT};
  src = g_timeout_add(10, answer_dialog, &seen);
  EXPECT_EQ(platform::message_box("x", "y", platform::box_buttons::ok_cancel), platform::box_answer::cancel);
  (void)src;
  platform::set_message_box_service(nullptr);
}

// The GTK dialog on the screen (a message box or a file chooser), or one shown but not yet there; or null.
GtkDialog* shown_gtk_dialog(bool on_screen = true) {
  GtkDialog* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next)
    if (GTK_IS_DIALOG(l->data) &&
        (on_screen ? gtk_widget_get_mapped(GTK_WIDGET(l->data)) : gtk_widget_get_visible(GTK_WIDGET(l->data))))
      found = GTK_DIALOG(l->data);
  g_list_free(tops);
  return found;
}

struct ticked_run {
  int answer;
  bool timed_out;
};

// Shows a box or a chooser with show() while tick() looks at it every 20 ms of the main loop (given the dialog
// once it is on the screen, else null); answers what show() answered. A dialog still there after 20 s is
// cancelled, so that the test fails (timed_out) instead of hanging.
ticked_run show_ticking(const std::function<int()>& show, const std::function<void(GtkDialog*)>& tick) {
  struct state {
    const std::function<void(GtkDialog*)>& tick;
    gint64 deadline;
    bool timed_out;
  } s{tick, g_get_monotonic_time() + 20 * G_USEC_PER_SEC, false};
  guint source = g_timeout_add(20, [](gpointer data) -> gboolean {
    auto* s = static_cast<state*>(data);
    if (g_get_monotonic_time() <= s->deadline) {
      s->tick(shown_gtk_dialog());
    } else if (GtkDialog* d = shown_gtk_dialog(false)) {
      s->timed_out = true;
      gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
    }
    return G_SOURCE_CONTINUE;
  }, &s);
  const int answer = show();
  g_source_remove(source);
  return {answer, s.timed_out};
}

// Return answers a question's default, as a key pressed by habit does: 是 on a
// plain one, 否 on one whose 是 gives something up.
TEST_F(ShellTest, ReturnAnswersTheDefaultOfTheQuestion) {
  gui::use_gtk_message_boxes();
  const std::pair<platform::box_buttons, platform::box_answer> rows[] = {
      {platform::box_buttons::yes_no, platform::box_answer::yes},
      {platform::box_buttons::yes_no_default_no, platform::box_answer::no},
  };
  for (const auto& r : rows) {
    gui_test::key_sender enter(
        {"Return"},
        [] {
          GtkDialog* d = shown_gtk_dialog();
          return d && gtk_window_is_active(GTK_WINDOW(d));
        },
        [] { return shown_gtk_dialog(false) == nullptr; });
    const ticked_run run = show_ticking([&] { return ask(r.first); }, [](GtkDialog*) {});
    EXPECT_FALSE(run.timed_out) << "Return did not answer the box: " << gui_test::held_input();
    EXPECT_EQ(run.answer, int(r.second));
  }
  platform::set_message_box_service(nullptr);
}

// A question whose 是 gives something up (the clock's quit with reminders the file lacks) has 否 for its
// default, with the focus: 否 shows its focus mark, so that the player sees where Return goes before pressing
// it. The mark is drawn: the button's pixels change when it is taken away.
TEST_F(ShellTest, TheDefaultNoOfAQuestionShowsItsFocusMark) {
  gui::use_gtk_message_boxes();
  // The owner on the screen, used with the pointer: GTK shows no focus marks in it, nor (by itself) in a box
  // over it.
  owner->show();
  // Taken in by the window manager (where it put it matters not: a loaded desktop may be slow to move it).
  ASSERT_TRUE(gui_test::placed_on_screen(*owner, 30000)) << "the owner is not on the screen";
  std::optional<gui::box_view> seen;
  std::vector<uint32_t> marked, unmarked;
  int step = 0;
  const ticked_run run = show_ticking([&] { return ask(platform::box_buttons::yes_no_default_no); }, [&](GtkDialog* d) {
    if (!d) return;
    if (step == 0) {  // on the screen and active
      seen = gui::shown_box();
      if (seen && seen->active && seen->buttons.size() == 2) step = 1;
    } else if (step == 1) {
      // 否 drawn: its pixels are no longer one colour (a window draws each frame whole).
      const std::vector<uint32_t> now = gui_test::screen_pixels(seen->buttons[1].place);
      if (now.empty() || std::count(now.begin(), now.end(), now[0]) == std::ptrdiff_t(now.size())) return;
      marked = now;
      gtk_window_set_focus_visible(GTK_WINDOW(d), FALSE);
      gtk_widget_queue_draw(GTK_WIDGET(d));  // the window is not drawn again by itself
      step = 2;
    } else if (step == 2) {
      // Drawn again without the mark: the pixels change, or the run ends with the box unanswered.
      const std::vector<uint32_t> now = gui_test::screen_pixels(seen->buttons[1].place);
      if (now.empty() || now == marked) return;
      unmarked = now;
      gtk_dialog_response(d, int(platform::box_answer::no));
      step = 3;
    }
  });
  ASSERT_GE(step, 2) << "the box did not show drawn";
  EXPECT_EQ(step, 3) << "no focus mark is drawn on 否: its pixels stayed when the mark went";
  EXPECT_FALSE(run.timed_out);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->buttons.size(), 2u);
  EXPECT_EQ(seen->caption, L"提示");
  EXPECT_EQ(seen->buttons[0].text, L"是");
  EXPECT_EQ(seen->buttons[1].text, L"否");
  EXPECT_TRUE(seen->buttons[1].focused && seen->buttons[1].is_default) << "否 has the focus and is the default";
  EXPECT_FALSE(seen->buttons[0].focused || seen->buttons[0].is_default);
  EXPECT_TRUE(seen->focus_visible) << "the focus mark is hidden";
  platform::set_message_box_service(nullptr);
}

// A window given take_input_beside_boxes takes the pointer while a box of another window waits (a reminder's
// popup that rings while a box of the start waits unseen); the program's other windows wait for the box.
TEST_F(ShellTest, AWindowBesideTheBoxesTakesThePointerWhileABoxWaits) {
  gui::use_gtk_message_boxes();
  struct clicked_window {
    std::unique_ptr<gui::window> w;
    int presses = 0;
  };
  auto make = [](clicked_window& c, gui::rect place) {
    gui::window_style s;
    s.place = place;
    s.decorated = false;
    c.w = gui::window::create(s);
    c.w->set_handler([&c](const platform::message& m, int64_t&) {
      if (m.id == gui::wm::lbuttondown) ++c.presses;
      return false;
    });
    c.w->show();
  };
  clicked_window beside, plain;
  make(beside, gui::rect{20, 20, 120, 120});
  make(plain, gui::rect{20, 300, 120, 400});
  gui::take_input_beside_boxes(beside.w->handle());
  ASSERT_TRUE(run_until([&] {
    return gui_test::client_to_screen(*beside.w, 0, 0) == std::make_pair(20, 20) &&
           gui_test::client_to_screen(*plain.w, 0, 0) == std::make_pair(20, 300);
  })) << "the windows are not on the screen";
  int step = 0;
  gint64 since = 0;
  const ticked_run run = show_ticking([this] { return ask(platform::box_buttons::ok); }, [&](GtkDialog* d) {
    const gint64 now = g_get_monotonic_time();
    if (!d) return;
    if (step == 0) {
      gui_test::click(70, 70);
      gui_test::click(70, 350);
      step = 1;
      since = now;
    } else if (step == 1 && (beside.presses > 0 || now - since > 5 * G_USEC_PER_SEC)) {
      step = 2;  // and a moment for the other click
      since = now;
    } else if (step == 2 && now - since > 300 * 1000) {
      gtk_dialog_response(d, int(platform::box_answer::ok));
      step = 3;
    }
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.answer, int(platform::box_answer::ok));
  EXPECT_EQ(beside.presses, 1) << "the window beside the boxes did not take the click while the box waited";
  EXPECT_EQ(plain.presses, 0) << "another window of the program took a click while the box waited";
  platform::set_message_box_service(nullptr);
}

// The program ends while a message box or a file chooser shows (its exit command, an end signal): the box
// ends at once with its close box's answer, and the quit still waits for the program's loop. A quit that
// already waited when the box opened (a failed save on the way out shows its error) leaves it to the user;
// a quit asked for again after that ends it all the same.
TEST_F(ShellTest, AQuitAskedForWhileABoxShowsAnswersItAsItsCloseBox) {
  gui::use_gtk_message_boxes();
  struct row {
    const char* what;
    std::function<int()> show;
    int closed;  // what the close box answers
  };
  const std::vector<row> table = {
      {"ok box", [this] { return ask(platform::box_buttons::ok); }, int(platform::box_answer::ok)},
      {"ok/cancel box", [this] { return ask(platform::box_buttons::ok_cancel); }, int(platform::box_answer::cancel)},
      {"yes/no box", [this] { return ask(platform::box_buttons::yes_no); }, int(platform::box_answer::no)},
      {"file chooser", [this] { return choose(); }, 0},
  };
  // When the quits come: only once the box shows; one before it opened, then the user; one before and one
  // again once it shows.
  enum class quits { while_shown, before, before_and_again };
  for (const row& r : table) {
    for (quits q : {quits::while_shown, quits::before, quits::before_and_again}) {
      const bool asked_before = q != quits::while_shown, left_to_user = q == quits::before;
      SCOPED_TRACE(std::string(r.what) + (q == quits::before             ? ", quit asked for before"
                                          : q == quits::before_and_again ? ", quit asked for before and again"
                                                                         : ""));
      if (asked_before) platform::post_quit_message(3);
      // Once the box shows: a quit, or (for a quit asked for before only) the user's Cancel after a while.
      gint64 shown_at = 0;
      bool answered_by_user = false, asked_again = false;
      const ticked_run run = show_ticking(r.show, [&](GtkDialog* d) {
        if (!d) return;
        const gint64 now = g_get_monotonic_time();
        if (!shown_at) shown_at = now;
        if (!left_to_user && !asked_again) {
          asked_again = true;
          platform::post_quit_message(3);
        }
        if (left_to_user && now - shown_at > 300 * 1000) {
          answered_by_user = true;
          gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
        }
      });
      EXPECT_FALSE(run.timed_out) << "the box did not end within 20 s";
      EXPECT_NE(shown_at, 0) << "the box never showed";
      EXPECT_EQ(answered_by_user, left_to_user) << "a box ended before the user answered it";
      if (!left_to_user) {
        EXPECT_EQ(run.answer, r.closed);
      }
      EXPECT_EQ(shown_gtk_dialog(), nullptr) << "the box is still on the screen";
      platform::message_loop loop;
      EXPECT_EQ(gui_test::run_loop(loop), 3) << "the quit did not wait for the program's loop";
    }
  }
  platform::set_message_box_service(nullptr);
}

// Notes the warnings and criticals of GLib, GObject and GTK logged while it lives.
class log_watch {
 public:
  log_watch() {
    for (const char* domain : {"GLib", "GLib-GObject", "Gtk", "Gdk"})
      handlers_.emplace_back(domain, g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                                       on_log, this));
  }
  ~log_watch() {
    for (const auto& h : handlers_) g_log_remove_handler(h.first, h.second);
  }
  log_watch(const log_watch&) = delete;
  log_watch& operator=(const log_watch&) = delete;
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  static void on_log(const gchar* domain, GLogLevelFlags, const gchar* text, gpointer self) {
    static_cast<log_watch*>(self)->seen_.push_back(std::string(domain ? domain : "") + ": " + (text ? text : ""));
  }
  std::vector<std::pair<const char*, guint>> handlers_;
  std::vector<std::string> seen_;
};

// Something else destroys a box or a file chooser while it shows: it ends as its close box would, and
// nothing touches the destroyed dialog after.
TEST_F(ShellTest, ABoxDestroyedWhileItShowsEndsAsClosedAndIsNotTouchedAgain) {
  gui::use_gtk_message_boxes();
  struct row {
    const char* what;
    std::function<int()> show;
    int closed;
  };
  const std::vector<row> table = {
      {"ok/cancel box", [this] { return ask(platform::box_buttons::ok_cancel); }, int(platform::box_answer::cancel)},
      {"file chooser", [this] { return choose(); }, 0},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.what);
    log_watch logged;
    bool destroyed = false;
    const ticked_run run = show_ticking(r.show, [&](GtkDialog* d) {
      if (d && !destroyed) {
        destroyed = true;
        gtk_widget_destroy(GTK_WIDGET(d));
      }
    });
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(run.timed_out) << "the destroyed dialog's run did not end";
    EXPECT_EQ(run.answer, r.closed);
    EXPECT_EQ(shown_gtk_dialog(false), nullptr);
    EXPECT_EQ(logged.seen(), std::vector<std::string>{});
  }
  platform::set_message_box_service(nullptr);
}

TEST_F(ShellTest, MenuChoiceAndTrayMouseActionsArriveAsMessages) {
  gui::popup_menu menu;
  menu.add(32781, L"打开", gui::menu_default);
  menu.add_separator();
  menu.add(32782, L"退出");
  menu.choose(32782, owner->handle());
  gui::tray_icon tray(owner->handle(), L"Wendra之窗", "", 128, platform::WM_MAIN_TRAY);
  tray.notify(gui::wm::lbuttondblclk);
  ASSERT_TRUE(run_until([&] { return got.size() >= 2; }));
  EXPECT_EQ(got[0].id, platform::WM_COMMAND);
  EXPECT_EQ(got[0].wparam, 32782u);
  EXPECT_EQ(got[1].id, platform::WM_MAIN_TRAY);
  EXPECT_EQ(got[1].wparam, 128u);
  EXPECT_EQ(got[1].lparam, int64_t(gui::wm::lbuttondblclk));
}

// Menus open from any caller: a posted message carries no mouse event. The chosen item comes back from
// track() and as a command to the owner; a dismissed menu gives neither.
TEST_F(ShellTest, AMenuOpenedFromAPostedMessageShowsAndHandsBackTheChoice) {
  gui::popup_menu menu;
  menu.add(32781, L"打开", gui::menu_default);
  menu.add(7, L"悬浮窗", gui::menu_checkable);
  menu.add(8, L"置顶", gui::menu_checked);
  menu.add_separator();
  menu.add(32782, L"退出");
  menu.set_checked(7, true);
  menu.set_checked(8, false);
  std::vector<uint32_t> answers;
  owner->set_handler([&](const platform::message& m, int64_t&) {
    got.push_back(m);
    if (m.id == platform::WM_USER) answers.push_back(menu.track(owner->handle()));
    return true;
  });
  gui_test::move_pointer(400, 300);
  struct pick_case {
    std::wstring text;  // empty: dismissed
    uint32_t id;
  };
  for (const pick_case& c : {pick_case{L"退出", 32782}, pick_case{L"", 0}, pick_case{L"悬浮窗", 7}}) {
    SCOPED_TRACE(gui::to_utf8(c.text));
    got.clear();
    answers.clear();
    gui_test::menu_pick pick(c.text);
    ASSERT_TRUE(platform::post_message(owner->handle(), platform::WM_USER));
    ASSERT_TRUE(run_until([&] { return answers.size() == 1; }));
    EXPECT_TRUE(pick.done());
    EXPECT_EQ(answers[0], c.id);
    EXPECT_TRUE(gui::tracked_menu().empty()) << "closed once track() returned";
    // The command follows as a posted message, after the menu is gone.
    run_until([&] { return got.size() >= 2; }, c.id ? 15000 : 300);
    ASSERT_EQ(got.size(), c.id ? 2u : 1u);
    if (c.id) {
      EXPECT_EQ(got[1].id, platform::WM_COMMAND);
      EXPECT_EQ(got[1].wparam, c.id);
    }
  }
}

TEST_F(ShellTest, AMenuShowsItsItemsAtThePointerOrAtAPoint) {
  gui::popup_menu menu;
  menu.add(1, L"打开小闹钟 ", gui::menu_default);
  menu.add(2, L"悬浮窗", gui::menu_checkable);
  menu.add(3, L"始终保持在其他窗口前端", gui::menu_checked);
  menu.add_separator();
  menu.add(4, L"选项", gui::menu_disabled);
  menu.set_checked(2, true);
  menu.set_checked(3, false);
  std::vector<gui::menu_item_view> seen;
  auto look = [&](int x, int y, bool at_point) {
    gui_test::menu_pick pick(L"");  // notes what shows and dismisses it
    if (!at_point) gui_test::move_pointer(x, y);
    EXPECT_EQ(at_point ? menu.track(owner->handle(), x, y) : menu.track(owner->handle()), 0u);
    EXPECT_TRUE(pick.done());
    seen = pick.shown();
  };
  for (bool at_point : {false, true}) {
    SCOPED_TRACE(at_point ? "at a point" : "at the pointer");
    const int x = at_point ? 300 : 520, y = at_point ? 200 : 330;
    look(x, y, at_point);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, L"打开小闹钟 ");
    EXPECT_TRUE(seen[0].is_default);
    EXPECT_TRUE(seen[1].checkable && seen[1].checked) << "a tick set before tracking shows";
    EXPECT_TRUE(seen[2].checkable && !seen[2].checked);
    EXPECT_FALSE(seen[3].enabled);
    EXPECT_FALSE(seen[0].checkable);
    // The menu's top left corner lies at the point (within its border).
    EXPECT_NEAR(seen[0].place.left, x, 12);
    EXPECT_NEAR(seen[0].place.top, y, 12);
  }
  EXPECT_FALSE(menu.checked(3));
  EXPECT_TRUE(menu.checked(2));
}

// The program ends while a menu shows: the menu closes and the loop ends with the code asked for. A second
// menu asked for meanwhile does not open (the shown one holds the pointer).
TEST_F(ShellTest, AQuitRequestClosesATrackedMenu) {
  platform::message_loop loop;
  gui::popup_menu menu, second;
  menu.add(1, L"退出");
  second.add(2, L"打开");
  uint32_t answer = 99, second_answer = 99;
  owner->set_handler([&](const platform::message& m, int64_t&) {
    if (m.id == platform::WM_USER) answer = menu.track(owner->handle());
    if (m.id == platform::WM_USER + 1) {
      second_answer = second.track(owner->handle());
      platform::post_quit_message(5);
    }
    return true;
  });
  gui::window* w = owner.get();
  guint src = g_timeout_add(20, [](gpointer w) -> gboolean {
    if (gui::tracked_menu().empty()) return G_SOURCE_CONTINUE;
    platform::post_message(static_cast<gui::window*>(w)->handle(), platform::WM_USER + 1);
    return G_SOURCE_REMOVE;
  }, w);
  ASSERT_TRUE(platform::post_message(owner->handle(), platform::WM_USER));
  EXPECT_EQ(gui_test::run_loop(loop, 20000), 5) << "the quit did not close the tracked menu within 20 s";
  EXPECT_EQ(second_answer, 0u);
  EXPECT_EQ(answer, 0u);
  EXPECT_TRUE(gui::tracked_menu().empty());
  (void)src;
}

std::string source_file(const std::string& path) {
  const char* src = std::getenv("WENDRA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + path;
}

// The desktop's tray shows the icon; a right-click on it reaches the owner as the icon's messages, and a
// menu the owner opens then is chosen from with the pointer.
TEST_F(ShellTest, ARightClickOnTheTrayIconOpensTheOwnersMenu) {
  gui::tray_icon tray(owner->handle(), L"Wendra之窗", source_file("clock/res/wen_clock.png"), 128,
                      platform::WM_MAIN_TRAY);
  gui::rect at;
  ASSERT_TRUE(gui_test::settled_place([&] { return tray.screen_place(); }, &at)) << "docked in the desktop's tray";
  gui::popup_menu menu;
  menu.add(32781, L"打开", gui::menu_default);
  menu.add(32782, L"退出");
  owner->set_handler([&](const platform::message& m, int64_t&) {
    got.push_back(m);
    if (m.id == platform::WM_MAIN_TRAY && m.lparam == gui::wm::rbuttonup) menu.track(owner->handle());
    return true;
  });
  gui_test::menu_pick pick(L"打开");
  gui_test::click((at.left + at.right) / 2, (at.top + at.bottom) / 2, 3);
  ASSERT_TRUE(run_until([&] {
    return !got.empty() && got.back().id == platform::WM_COMMAND;
  }));
  EXPECT_EQ(got.back().wparam, 32781u);
  std::vector<int64_t> mouse;
  for (const auto& m : got)
    if (m.id == platform::WM_MAIN_TRAY) mouse.push_back(m.lparam);
  EXPECT_EQ(mouse, (std::vector<int64_t>{gui::wm::rbuttondown, gui::wm::rbuttonup}));
  // The menu opened beside the icon, on the screen.
  ASSERT_NE(pick.item(L"退出"), nullptr);
  EXPECT_LE(pick.item(L"退出")->place.bottom, 800);
  EXPECT_NEAR(pick.item(L"打开")->place.left, (at.left + at.right) / 2, 220);
}

// A property of the desktop's notification server (dunst), or -1.
long long dunst_count(const char* property) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return -1;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.dunstproject.cmd0", property),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return -1;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  long long n = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : -1;
  g_variant_unref(value);
  g_variant_unref(reply);
  return n;
}

// On the desktop a notice goes to its notification server, which shows it until it is closed; the tray tip
// stays the icon's own.
TEST_F(ShellTest, ANoticeGoesToTheDesktopsNotificationServer) {
  ASSERT_TRUE(gui::notification_server_running()) << "the test desktop runs one";
  gui::tray_icon tray(owner->handle(), L"Wendra小闹钟", "", 1, platform::WM_MAIN_TRAY);
  bool clicked = false;
  EXPECT_EQ(gui::show_notice(L"提示", L"Hi,Wendra小闹钟在此继续为您服务！", &tray, [&] { clicked = true; }),
            gui::notice_shown::desktop);
  EXPECT_TRUE(run_until([] { return dunst_count("displayedLength") == 1; })) << "on the screen";
  gui::close_notice();
  EXPECT_TRUE(run_until([] { return dunst_count("displayedLength") == 0; })) << "closed";
  EXPECT_FALSE(clicked);
}

// The tests below run on the bare X server (a ctest entry of their own): no notification server, and a
// tray of the test's own that it stops and starts again.
class BareShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui_test::bare_desktop()) << "run under scripts/gui-test-env --bare";
    ShellTest::SetUp();
  }
};

// Without a notification server notices go to the tray icon's tip, and without an icon nowhere; the
// caller is told which.
TEST_F(BareShellTest, ANoticeWithoutNotificationServerBecomesTheTrayTip) {
  ASSERT_FALSE(gui::notification_server_running());
  gui::tray_icon tray(owner->handle(), L"Wendra小闹钟", "", 1, platform::WM_MAIN_TRAY);
  bool clicked = false;
  EXPECT_EQ(gui::show_notice(L"提示", L"Hi,Wendra小闹钟在此继续为您服务！", &tray, [&] { clicked = true; }),
            gui::notice_shown::tray_tip);
  EXPECT_EQ(gui::show_notice(L"提示", L"没有图标", nullptr), gui::notice_shown::nowhere);
  gui::close_notice();
  EXPECT_FALSE(clicked);
}

TEST_F(BareShellTest, TrayIconComesBackWhenTheTrayRestarts) {
  auto tray = std::make_unique<gui::tray_icon>(owner->handle(), L"Wendra之窗", "", 128, platform::WM_MAIN_TRAY);
  std::vector<bool> docks;
  tray->on_embedded([&](bool docked) { docks.push_back(docked); });
  gui_test::helper_process panel({"--tray"});
  ASSERT_TRUE(panel.saw("docked"));
  ASSERT_TRUE(run_until([&] { return tray->embedded(); }));
  unsigned long first = tray->native_id();
  panel.terminate();
  ASSERT_TRUE(panel.wait_exit());
  // The icon leaves the dead tray and waits in a window of its own for the next one.
  ASSERT_TRUE(run_until([&] { return !tray->embedded() && tray->native_id() != first && tray->native_id() != 0; }));
  gui_test::helper_process restarted({"--tray"});
  EXPECT_TRUE(restarted.saw("docked"));
  EXPECT_TRUE(run_until([&] { return tray->embedded(); }));
  EXPECT_EQ(docks, (std::vector<bool>{true, false, true})) << "told at each dock and loss";
  tray.reset();  // the icon leaves before its tray does
  gdk_display_sync(gdk_display_get_default());  // gone at the X server before the tray process ends
  restarted.terminate();
  EXPECT_TRUE(restarted.wait_exit());
}

TEST_F(ShellTest, FileChoosersAnswerFromTheServiceInUse) {
  auto rec = std::make_shared<gui::recorded_file_choosers>();
  rec->queue_answer(std::string("/tmp/a.wdx"));
  gui::set_file_chooser_service(rec);
  gui::file_request r;
  r.title = "导出数据";
  r.save = true;
  r.filters.push_back({"提醒文件", {"*.wdx"}});
  EXPECT_EQ(gui::choose_file(r).value_or(""), "/tmp/a.wdx");
  EXPECT_FALSE(gui::choose_file(r).has_value());
  ASSERT_EQ(rec->shown().size(), 2u);
  EXPECT_EQ(rec->shown()[0].title, "导出数据");
  gui::set_file_chooser_service(nullptr);
}

}  // namespace
