#include "platform/gui/shell.h"
#include "platform/gui/notification.h"

#include "platform/gui/gui_test_util.h"
#include "platform/gui/window.h"
#include "platform/messages.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace gui = platform::gui;
using gui_test::run_until;

namespace {

class ShellTest : public gui_test::owner_window_test {
 protected:
  ShellTest() : owner_window_test(gui::rect{900, 700, 940, 740}) {}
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
  EXPECT_FALSE(tray.embedded());  // no tray runs here
}

// The test session runs no notification server: notices go to the tray icon's tip, and without an icon
// nowhere; the caller is told which.
TEST_F(ShellTest, ANoticeWithoutNotificationServerBecomesTheTrayTip) {
  ASSERT_FALSE(gui::notification_server_running());
  gui::tray_icon tray(owner->handle(), L"Wendra小闹钟", "", 1, platform::WM_MAIN_TRAY);
  bool clicked = false;
  EXPECT_EQ(gui::show_notice(L"提示", L"Hi,Wendra小闹钟在此继续为您服务！", &tray, [&] { clicked = true; }),
            gui::notice_shown::tray_tip);
  EXPECT_EQ(gui::show_notice(L"提示", L"没有图标", nullptr), gui::notice_shown::nowhere);
  gui::close_notice();
  EXPECT_FALSE(clicked);
}

TEST_F(ShellTest, TrayIconComesBackWhenTheTrayRestarts) {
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
