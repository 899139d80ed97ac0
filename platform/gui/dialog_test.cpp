// Dialogs without a display: the table, the values of every control kind, the notifications that the
// user's actions send, and modal runs answered from the recorded queue.
#include "platform/gui/dialog.h"

#include "platform/gui/desktop.h"
#include "platform/gui/dialog_test_table.h"
#include "platform/gui/dialog_widgets_impl.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/test_support.h"

#include <gtest/gtest.h>

namespace gui = platform::gui;
using namespace dialog_test;

namespace {

// Each row gives a place in dialog units, the base units and the pixels expected; the second row
// traces 138*6/4 = 207, 59*13/8 = 95.875 -> 96, width 75 -> 282, and height 22.75 -> 23 -> 119.
TEST(dialog_units, convert_to_pixels_rounding_halves_away_from_zero) {
  struct row {
    gui::control_place place;
    gui::base_units units;
    gui::rect pixels;
  };
  const row rows[] = {
      {{7, 7, 50, 14}, {6, 13}, {11, 11, 86, 34}},      // 10.5 -> 11, 11.375 -> 11, 75, 22.75 -> 23
      {{138, 59, 50, 14}, {6, 13}, {207, 96, 282, 119}},  // the upgrade dialog's button
      {{10, 20, 100, 8}, {8, 16}, {20, 40, 220, 56}},
      {{-3, -4, 0, 0}, {6, 13}, {-5, -7, -5, -7}},        // -4.5 -> -5, -6.5 -> -7
      {{0, 0, 1, 1}, {7, 15}, {0, 0, 2, 2}},              // 1.75 -> 2, 1.875 -> 2
      {{58, 272, 80, 26}, {4, 8}, {58, 272, 138, 298}},   // units of one pixel each
      {{16, 18, 60, 10}, {7.5, 16.5}, {30, 37, 143, 58}}, // a larger text: 112.5 -> 113, 37.125 -> 37, 20.625 -> 21
  };
  for (const row& r : rows) {
    gui::rect got = gui::dialog_units_to_pixels(r.place, r.units);
    EXPECT_EQ(got, r.pixels) << r.place.x << "," << r.place.y << " " << r.place.cx << "x" << r.place.cy << " -> "
                             << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

// A list row the program colours gets the text that reads on its ground: white on a dark one, black on a
// light one, where the two contrasts cross (a luminance of about 0.179, between greys 0x75 and 0x76).
TEST(list_row_colours, a_dark_ground_gets_white_text_a_light_one_black) {
  const struct {
    uint32_t ground, text;
  } rows[] = {
      {0x000000, 0xFFFFFF}, {0xFFFFFF, 0x000000},  // black, white
      {0x000080, 0xFFFFFF}, {0x0000FF, 0xFFFFFF},  // navy, blue
      {0x800000, 0xFFFFFF}, {0xFF0000, 0x000000},  // maroon, red
      {0x404040, 0xFFFFFF}, {0x00FF00, 0x000000},  // dark grey, green
      {0xFFFF00, 0x000000}, {0xE3E3E3, 0x000000},  // yellow, the clock's grey of expired rows
      {0x757575, 0xFFFFFF}, {0x767676, 0x000000},  // either side of the crossing
  };
  for (const auto& r : rows)
    EXPECT_EQ(gui::readable_text_on(r.ground), r.text) << std::hex << r.ground;
}

// Every message the handler sees.
struct recorder {
  // Every message in the order the handler got it.
  std::vector<platform::message> got;
  // The test's own reply; without it the handler answers false to each message.
  std::function<bool(gui::dialog&, const platform::message&)> extra;

  void attach(gui::dialog& d) {
    // The lambda holds this and &d, so the recorder must outlive every message the dialog sends.
    d.set_handler([this, &d](const platform::message& m, int64_t&) {
      got.push_back(m);
      return extra ? extra(d, m) : false;
    });
  }
  // Only wm::command messages count here, each split into the control id and the notification code
  // packed in wparam.
  std::vector<std::pair<int, int>> commands() const {  // (id, code)
    std::vector<std::pair<int, int>> out;
    for (const auto& m : got)
      if (m.id == gui::wm::command) out.emplace_back(gui::command_id(m.wparam), gui::command_code(m.wparam));
    return out;
  }
  std::vector<gui::notify_info> notices() const {
    std::vector<gui::notify_info> out;
    for (const auto& m : got)
      if (const gui::notify_info* n = gui::notify_of(m)) {
        // A notification must carry the control id in wparam and its code in lparam, as well as in
        // the info.
        EXPECT_EQ(int(m.wparam), n->id);
        EXPECT_EQ(m.lparam, n->code);
        out.push_back(*n);
      }
    return out;
  }
};

class headless_dialog : public ::testing::Test {
 protected:
  // Each test gets a fresh queue installed as the global service, so steps and shown titles never
  // carry over; TearDown removes it again.
  void SetUp() override {
    ASSERT_FALSE(gui::has_display()) << "these tests run without a display";
    service = std::make_shared<gui::recorded_dialogs>();
    gui::use_recorded_dialogs(service);
  }
  void TearDown() override { gui::use_recorded_dialogs(nullptr); }
  std::shared_ptr<gui::recorded_dialogs> service;
};

// One queued step drives every control kind; the test then checks the values read at OK, the
// commands and notifications sent, and that the dialog is gone once the run ends.
TEST_F(headless_dialog, a_modal_run_works_every_control_kind_and_ends_with_the_pressed_button) {
  gui::dialog d(every_kind());
  recorder r;
  r.attach(d);
  // What the program does at the start and at OK, as the programs' dialogs do.
  struct taken {
    std::wstring name, memo, city;
    bool agree = false;
    int mode = 0, count = 0, alpha = 0, page = -1;
    std::vector<int> ticked;
    gui::date_time date, time;
    uint32_t colour = 0;
    gui::key_combo keys;
  } at_ok;
  // The handler fills the list and sets the ranges at initdialog, then reads back every control at
  // IDOK and ends the dialog itself.
  r.extra = [&](gui::dialog& dlg, const platform::message& m) {
    if (m.id == gui::wm::initdialog) {
      gui::list_view list = dlg.list(id_list);
      list.add_column(L"QQ", 120);
      list.add_column(L"提醒消息", 150);
      // Row i has data 100 + i, so the row ticked later (row 2) reads back as 102.
      for (int i = 0; i < 3; ++i) list.add_item(L"user" + std::to_wstring(i), 100 + i);
      list.set_text(1, 1, L"收菜");
      dlg.set_range(id_count, 0, 9999);
      dlg.set_range(id_alpha, 0, 255);
      dlg.check_radio(id_mode_a, id_mode_b, id_mode_a);
      return true;
    }
    if (m.id == gui::wm::command && gui::command_id(m.wparam) == gui::IDOK) {
      at_ok.name = dlg.text(id_name);
      at_ok.memo = dlg.text(id_memo);
      at_ok.city = dlg.text(id_city);
      at_ok.agree = dlg.checked(id_agree);
      at_ok.mode = dlg.checked_radio(id_mode_a, id_mode_b);
      at_ok.count = dlg.position(id_count);
      at_ok.alpha = dlg.position(id_alpha);
      at_ok.page = dlg.page(id_pages);
      for (int i = 0; i < dlg.list(id_list).item_count(); ++i)
        if (dlg.list(id_list).checked(i)) at_ok.ticked.push_back(int(dlg.list(id_list).data(i)));
      at_ok.date = dlg.value(id_date);
      at_ok.time = dlg.value(id_time);
      at_ok.colour = dlg.color(id_colour);
      at_ok.keys = dlg.keys(id_hot_key);
      dlg.end(gui::IDOK);
      return true;
    }
    return false;
  };
  // One step does all the user's actions; the next queued step presses OK, which the handler
  // answers.
  service->queue([](gui::dialog& dlg) {
    dlg.type(id_name, L"农场主");
    dlg.type(id_memo, L"第一行\n第二行");
    dlg.click(id_agree);
    dlg.click(id_mode_b);
    dlg.pick(id_city, 2);
    dlg.slide(id_count, 12000);  // held within its range
    dlg.slide(id_alpha, 128);
    dlg.pick(id_list, 1);
    dlg.tick(id_list, 2, true);
    dlg.pick_value(id_date, {2026, 2, 28, 0, 0, 0});
    dlg.pick_value(id_date, {2026, 2, 30, 0, 0, 0});  // no such day: refused
    dlg.pick_value(id_time, {1970, 1, 1, 23, 59, 0});
    dlg.pick_color(id_colour, 0x12AB34);
    dlg.press_keys(id_hot_key, {gui::mod::alt, 'Q'});
    dlg.press_keys(id_hot_key, {0, 'W'});                // taken with Alt
    dlg.press_keys(id_hot_key, {gui::mod::shift, 0x09});  // Shift+Tab is the dialog's, not the box's
    dlg.pick(id_pages, 1);
  });
  service->queue_press(gui::IDOK);

  // run returns the id the IDOK handler passed to end.
  EXPECT_EQ(d.run(), gui::IDOK);
  EXPECT_EQ(service->shown(), std::vector<std::wstring>{L"每种控件"});
  ASSERT_FALSE(r.got.empty());
  EXPECT_EQ(r.got.front().id, gui::wm::initdialog);
  EXPECT_NE(r.got.front().window, 0u) << "a dialog without display still has a handle";

  EXPECT_EQ(at_ok.name, L"农场主");
  EXPECT_EQ(at_ok.memo, L"第一行\n第二行");
  EXPECT_EQ(at_ok.city, L"广州");
  EXPECT_TRUE(at_ok.agree);
  EXPECT_EQ(at_ok.mode, id_mode_b);
  // The slide to 12000 is held at 9999, the high end set at initdialog.
  EXPECT_EQ(at_ok.count, 9999);
  EXPECT_EQ(at_ok.alpha, 128);
  EXPECT_EQ(at_ok.page, 1);
  EXPECT_EQ(at_ok.ticked, std::vector<int>{102});
  EXPECT_EQ(at_ok.date, (gui::date_time{2026, 2, 28, 0, 0, 0}));
  EXPECT_EQ(at_ok.time.hour, 23);
  EXPECT_EQ(at_ok.time.minute, 59);
  EXPECT_EQ(at_ok.colour, 0x12AB34u);
  EXPECT_EQ(at_ok.keys, (gui::key_combo{gui::mod::alt, 'W'}));

  using cmd = std::pair<int, int>;
  // Only actions reported as wm::command appear here; list, picker and tab changes arrive as
  // notifications, and the alpha slider arrives as wm::hscroll.
  const std::vector<cmd> expected_commands = {
      {id_name, gui::EN_CHANGE},       {id_memo, gui::EN_CHANGE},   {id_agree, gui::BN_CLICKED},
      {id_mode_b, gui::BN_CLICKED},    {id_city, gui::CBN_SELCHANGE}, {id_count, gui::EN_CHANGE},
      {id_colour, gui::CLRN_CHANGE},   {id_hot_key, gui::HKN_CHANGE}, {id_hot_key, gui::HKN_CHANGE},
      {gui::IDOK, gui::BN_CLICKED},
  };
  EXPECT_EQ(r.commands(), expected_commands);

  std::vector<gui::notify_info> n = r.notices();
  // There are five notifications: the list selection, the tick, one date change (the refused 30
  // February sends none), the time change, and the page change.
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0].code, gui::LVN_ITEMCHANGED);  // row 1 selected
  EXPECT_EQ(n[0].item, 1);
  EXPECT_EQ(n[0].new_state & gui::LVIS_SELECTED, gui::LVIS_SELECTED);
  EXPECT_EQ(n[1].code, gui::LVN_ITEMCHANGED);  // row 2 ticked
  EXPECT_EQ(n[1].item, 2);
  EXPECT_EQ(n[1].old_state & gui::LVIS_CHECKED, 0u);
  EXPECT_EQ(n[1].new_state & gui::LVIS_CHECKED, gui::LVIS_CHECKED);
  EXPECT_EQ(n[2].code, gui::DTN_DATETIMECHANGE);
  EXPECT_EQ(n[2].id, id_date);
  EXPECT_EQ(n[3].id, id_time);
  EXPECT_EQ(n[4].code, gui::TCN_SELCHANGE);
  EXPECT_EQ(n[4].item, 1);

  int sliders = 0;
  for (const auto& m : r.got)
    if (m.id == gui::wm::hscroll) {
      ++sliders;
      EXPECT_EQ(m.lparam, id_alpha);
      // A slider's lparam is its control id, and the high word of wparam is its new position.
      EXPECT_EQ(m.wparam >> 16, 128u);
    }
  EXPECT_EQ(sliders, 1);
  EXPECT_FALSE(d.exists()) << "a modal dialog is gone once it answered";
}

// Each of these dialogs ends with IDCANCEL: with an empty queue, on Esc, and on wm::close.
TEST_F(headless_dialog, esc_the_close_box_and_an_empty_queue_answer_cancel) {
  gui::dialog plain(every_kind(L"无答案"));
  EXPECT_EQ(plain.run(), gui::IDCANCEL) << "nothing queued";

  gui::dialog escaped(every_kind(L"Esc"));
  service->queue([](gui::dialog& d) { d.press_escape(); });
  EXPECT_EQ(escaped.run(), gui::IDCANCEL);

  gui::dialog closed(every_kind(L"关闭"));
  service->queue([](gui::dialog& d) { d.deliver(gui::wm::close); });
  EXPECT_EQ(closed.run(), gui::IDCANCEL);

  // Enter presses the default button; a handler that keeps the dialog open (a refused value) is
  // answered with the next step, and at the end of the queue with IDCANCEL.
  gui::dialog refusing(every_kind(L"拒绝"));
  recorder r;
  r.attach(refusing);
  // Answering true to IDOK without calling end keeps the dialog open.
  r.extra = [](gui::dialog&, const platform::message& m) {
    return m.id == gui::wm::command && gui::command_id(m.wparam) == gui::IDOK;
  };
  service->queue([](gui::dialog& d) { d.press_enter(); });
  EXPECT_EQ(refusing.run(), gui::IDCANCEL);
  // The IDCANCEL press is the one the run adds once the queue runs out.
  std::vector<std::pair<int, int>> expected = {{gui::IDOK, gui::BN_CLICKED}, {gui::IDCANCEL, gui::BN_CLICKED}};
  EXPECT_EQ(r.commands(), expected);
}

TEST_F(headless_dialog, a_dialog_may_end_itself_while_it_starts_or_be_deleted_by_its_handler) {
  gui::dialog quick(every_kind(L"自行结束"));
  quick.set_handler([&](const platform::message& m, int64_t&) {
    // An end called inside initdialog is kept, and the title is still recorded as shown.
    if (m.id == gui::wm::initdialog) quick.end(gui::IDOK);
    return m.id == gui::wm::initdialog;
  });
  EXPECT_EQ(quick.run(), gui::IDOK);
  EXPECT_EQ(service->shown(), std::vector<std::wstring>{L"自行结束"});

  auto doomed = std::make_unique<gui::dialog>(every_kind(L"删除"));
  doomed->set_handler([&](const platform::message& m, int64_t&) {
    // The handler destroys the dialog during its own run; run must still return, and it answers
    // IDCANCEL.
    if (m.id == gui::wm::command && gui::command_id(m.wparam) == id_apply) doomed.reset();
    return true;
  });
  service->queue_press(id_apply);
  EXPECT_EQ(doomed->run(), gui::IDCANCEL);
  EXPECT_EQ(doomed, nullptr);
}

// The program's own calls (check, select_page, show) still work on controls the user cannot reach;
// only user actions are blocked.
TEST_F(headless_dialog, disabled_and_hidden_controls_take_no_user_action) {
  gui::dialog d(every_kind());
  recorder r;
  r.attach(d);
  ASSERT_TRUE(d.create());
  d.enable(id_agree, false);
  d.click(id_agree);
  EXPECT_FALSE(d.checked(id_agree));
  d.check(id_agree, true);  // the program may
  EXPECT_TRUE(d.checked(id_agree));
  // A control on the page that is not shown is hidden with its page.
  EXPECT_TRUE(d.shown(id_list));
  EXPECT_FALSE(d.shown(id_on_page_1));
  d.click(id_on_page_1);
  EXPECT_FALSE(d.checked(id_on_page_1));
  // Selecting page 1 hides page 0's list and shows the control on page 1.
  d.select_page(id_pages, 1);
  EXPECT_FALSE(d.shown(id_list));
  EXPECT_TRUE(d.shown(id_on_page_1));
  d.show(id_pages, false);
  EXPECT_FALSE(d.shown(id_on_page_1)) << "the tab hidden hides its pages";
  EXPECT_TRUE(r.commands().empty());
  EXPECT_TRUE(r.notices().empty()) << "the program's own changes notify nobody";
}

TEST_F(headless_dialog, radio_groups_follow_the_table) {
  gui::dialog_spec s;
  // ctl_group on a radio button starts a new group, so 1-2 and 3-4 are separate groups.
  s.controls = {
      {1, gui::control_kind::radio_button, L"a", {}, gui::ctl_group},
      {2, gui::control_kind::radio_button, L"b"},
      {3, gui::control_kind::radio_button, L"c", {}, gui::ctl_group},
      {4, gui::control_kind::radio_button, L"d"},
  };
  gui::dialog d(s);
  d.create();
  // Clicking 3 unchecks buttons only within its own group.
  d.click(1);
  d.click(3);
  EXPECT_TRUE(d.checked(1)) << "another group";
  d.click(4);
  EXPECT_FALSE(d.checked(3));
  d.click(2);
  EXPECT_FALSE(d.checked(1));
  EXPECT_EQ(d.checked_radio(1, 2), 2);
  EXPECT_EQ(d.checked_radio(3, 4), 4);

  // Controls between two radio buttons do not end their group (a picker beside each choice).
  gui::dialog_spec apart;
  apart.controls = {
      {1, gui::control_kind::radio_button, L"填入提醒时间", {}, gui::ctl_group},
      {2, gui::control_kind::date_picker, L""},
      {3, gui::control_kind::radio_button, L"填入剩余时间"},
      {4, gui::control_kind::spin, L"5"},
  };
  gui::dialog e(apart);
  e.create();
  // The date picker and the spin between 1 and 3 are not radio buttons, yet 1 and 3 still form one
  // group.
  e.click(1);
  e.click(3);
  EXPECT_FALSE(e.checked(1));
  e.click(1);
  EXPECT_TRUE(e.checked(1)) << "switched back";
  EXPECT_FALSE(e.checked(3));
}

TEST_F(headless_dialog, texts_numbers_items_and_ranges) {
  gui::dialog d(every_kind());
  recorder r;
  r.attach(d);
  d.create();
  // number trims the spaces around the text before reading it.
  d.set_text(id_name, L" 42 ");
  EXPECT_EQ(d.number(id_name), 42);
  d.set_text(id_name, L"4x2");
  EXPECT_FALSE(d.number(id_name).has_value());
  EXPECT_EQ(r.commands().size(), 2u) << "setting an edit's text tells EN_CHANGE";

  EXPECT_EQ(d.number(id_count), 5) << "the spin's first text";
  d.set_range(id_count, 10, 9999);
  // Raising the range to 10 lifts the spin's first position of 5 to 10.
  EXPECT_EQ(d.position(id_count), 10) << "a value below the range shows as its low end";
  d.set_text(id_count, L"20000");
  EXPECT_EQ(d.position(id_count), 9999);
  d.type(id_count, L"120");
  d.type(id_count, L"abc");
  EXPECT_EQ(d.text(id_count), L"120") << "letters typed into a number box leave its number";
  EXPECT_EQ(d.position(id_count), 120);

  d.set_items(id_users, {L"全部", L"Tom", L"Ann"});
  EXPECT_EQ(d.item_count(id_users), 3);
  d.select(id_users, 2);
  EXPECT_EQ(d.text(id_users), L"Ann");
  // An index past the three items leaves no selection.
  d.select(id_users, 7);
  EXPECT_EQ(d.selection(id_users), -1);
  d.clear_items(id_city);
  EXPECT_EQ(d.item_count(id_city), 0);
  // After clear_items, the first item added gets index 0.
  EXPECT_EQ(d.add_item(id_city, L"天津"), 0);

  d.set_status_parts(id_status, {200, -1});
  d.set_status_text(id_status, 1, L"12:00:00");
  // Part 0 keeps the table's first text after the parts are set.
  EXPECT_EQ(d.status_text(id_status, 0), L"就绪");
  EXPECT_EQ(d.status_text(id_status, 1), L"12:00:00");
  d.append_text(id_log, L"清除完成！\r\n");
  d.append_text(id_log, L"第二行");
  // append_text adds to the end with no separator.
  EXPECT_EQ(d.text(id_log), L"清除完成！\r\n第二行");
  EXPECT_FALSE(d.has(4242));
  // An unknown id reads as empty text.
  EXPECT_EQ(d.text(4242), L"");
}

TEST_F(headless_dialog, a_list_view_keeps_data_sorts_and_answers_hits) {
  gui::dialog d(every_kind());
  d.create();
  gui::list_view list = d.list(id_list);
  list.add_column(L"QQ", 120);
  list.add_column(L"提醒消息", 180);
  list.add_column(L"倒计时", 80);
  const int64_t times[] = {30, 10, 20, 10};
  for (int i = 0; i < 4; ++i) {
    // The data is time * 10 + row: 300, 100, 200 and 101; the comparator divides by 10 again to
    // compare times.
    int row = list.add_item(L"row" + std::to_wstring(i), times[i] * 10 + i);
    list.set_text(row, 2, std::to_wstring(times[i]));
  }
  list.set_colors(0, std::nullopt, 0xFF0000);
  list.set_bold(0, 1, true);
  // Sorted by time, equal times in their old order.
  list.sort([](int64_t a, int64_t b) { return int(a / 10 - b / 10); });
  std::vector<std::wstring> order;
  for (int i = 0; i < list.item_count(); ++i) order.push_back(list.text(i, 0));
  // row1 and row3 both have time 10 and keep their order, so the sort is stable.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"row1", L"row3", L"row2", L"row0"}));
  // Data 300 belongs to row0, which is last after the sort.
  EXPECT_EQ(list.find_data(300), 3);
  EXPECT_EQ(list.find_data(999), -1);

  // A hidden column (width 0) is skipped by hits; cells lie side by side.
  list.set_column_width(0, 0);
  list.set_column_width(1, 290);
  gui::rect cell = list.cell_rect(1, 2);
  // With column 0 at width 0, column 2 starts after column 1's 290 pixels and is 80 pixels wide.
  EXPECT_EQ(cell.left, 290);
  EXPECT_EQ(cell.width(), 80);
  gui::list_hit hit = list.hit_test(cell.left + 5, cell.top + 2);
  EXPECT_EQ(hit.item, 1);
  EXPECT_EQ(hit.column, 2);
  // x = 5 falls in column 1, since column 0 has no width.
  EXPECT_EQ(list.hit_test(5, cell.top + 2).column, 1);
  EXPECT_EQ(list.hit_test(5, cell.top + 50 * list.row_height()).item, -1);

  list.delete_item(0);
  EXPECT_EQ(list.item_count(), 3);
  // Deleting row1 (index 0) leaves row3 first.
  EXPECT_EQ(list.text(0, 0), L"row3");
  list.clear();
  EXPECT_EQ(list.item_count(), 0);
  // An index with no row gives an empty rect.
  EXPECT_EQ(list.cell_rect(0, 0), gui::rect{});
}

TEST_F(headless_dialog, a_modeless_dialog_gets_messages_posted_to_its_handle_and_ends_without_going) {
  gui::dialog d(every_kind(L"升级"));
  recorder r;
  r.attach(d);
  int ended = 0;
  d.on_end([&](int id) { ended = id; });
  ASSERT_TRUE(d.create());
  // A second create fails.
  EXPECT_FALSE(d.create()) << "once";
  d.show();
  ASSERT_NE(d.handle(), 0u);
  platform::message_loop loop;
  ASSERT_TRUE(platform::post_message(d.handle(), platform::WM_UPGRADE_DONE, 0, 0));
  // This needs the message loop made above; it waits until the posted message reaches the handler.
  ASSERT_TRUE(platform::testing::pump_until([&] {
    return !r.got.empty() && r.got.back().id == platform::WM_UPGRADE_DONE;
  }));
  d.click(gui::IDCANCEL);
  // Cancel calls on_end with its id but only hides a modeless dialog; destroy then removes it,
  // sends wm::destroy last, and its handle no longer names a window.
  EXPECT_EQ(ended, gui::IDCANCEL);
  EXPECT_TRUE(d.exists());
  EXPECT_FALSE(d.visible());
  platform::window_handle handle = d.handle();
  d.destroy();
  EXPECT_FALSE(d.exists());
  EXPECT_EQ(r.got.back().id, gui::wm::destroy);
  EXPECT_FALSE(platform::is_window(handle));
}

TEST_F(headless_dialog, a_hyperlink_opens_its_address_through_the_opener) {
  recording_opener opener;
  gui::dialog d(every_kind());
  recorder r;
  r.attach(d);
  d.create();
  d.click(id_link);
  // The click sends STN_CLICKED, and the address goes to the recording opener in place of a real
  // one.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(r.commands(), (std::vector<std::pair<int, int>>{{id_link, gui::STN_CLICKED}}));
}

TEST(open_uri, only_addresses_of_the_known_kinds_reach_the_opener) {
  recording_opener opener;
  std::vector<std::string>& opened = opener.opened;
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b=c", true}, {"HTTP://example.com", true}, {"mailto:a@example.com", true},
      {"file:///home/u/x.wdx", true},      {"", false},                  {"--help", false},
      {"javascript:alert(1)", false},      {"/etc/passwd", false},       {"http://a\nb", false},
  };
  // Four of the nine addresses are accepted and passed on; the rest return false without reaching
  // the opener.
  for (const auto& c : cases) EXPECT_EQ(gui::open_uri(c.first), c.second) << c.first;
  EXPECT_EQ(opened.size(), 4u);
  // A relative folder or a missing folder is refused; an existing folder is opened as a file
  // address.
  EXPECT_FALSE(gui::open_folder("relative/folder"));
  EXPECT_FALSE(gui::open_folder("/no/such/folder/here"));
  EXPECT_TRUE(gui::open_folder("/tmp"));
  EXPECT_EQ(opened.back(), "file:///tmp");
}

}  // namespace
