// Dialog tables for the dialog tests with and without a display: one that holds every control kind, and one
// of a single control.
#pragma once

#include "platform/gui/desktop.h"
#include "platform/gui/dialog.h"

#include <string>
#include <utility>
#include <vector>

namespace dialog_test {

// Control ids for the tables, all distinct in 1001 to 1025, so they never clash with IDOK,
// IDCANCEL or IDC_STATIC, which every_kind also uses; the int base lets them stand where a control
// spec takes an int id.
enum : int {
  id_name = 1001, id_password = 1002, id_count = 1003, id_memo = 1004, id_agree = 1005, id_mode_a = 1006,
  id_mode_b = 1007, id_city = 1008, id_users = 1009, id_alpha = 1010, id_pages = 1011, id_list = 1012,
  id_date = 1013, id_time = 1014, id_colour = 1015, id_link = 1016, id_progress = 1017, id_status = 1018,
  id_log = 1019, id_hot_key = 1020, id_picture = 1021, id_title = 1022, id_on_page_1 = 1023,
  id_apply = 1024, id_number = 1025,
};

// Keeps the addresses the dialogs open instead of starting a browser, while it lives.
struct recording_opener {
  // Each address the opener was asked to open, in order, duplicates included.
  std::vector<std::string> opened;
  recording_opener() {
    // The opener holds this, so the object must stay where it is for as long as it lives;
    // returning true reports each open as done.
    platform::gui::set_uri_opener([this](const std::string& a) {
      opened.push_back(a);
      return true;
    });
  }
  // Once cleared, the opener holding this can no longer be called after the object is gone.
  ~recording_opener() { platform::gui::set_uri_opener(nullptr); }
};

// A dialog in pixels with one control.
inline platform::gui::dialog_spec one_control(const std::wstring& title, int cx, int cy,
                                              platform::gui::control_spec control) {
  platform::gui::dialog_spec s;
  s.title = title;
  // With pixels set, cx, cy and the control's place are taken as pixels; every_kind leaves it
  // unset, so its 320 by 260 are table units.
  s.pixels = true;
  s.cx = cx;
  s.cy = cy;
  // The dialog holds just this control, with its id as given.
  s.controls = {std::move(control)};
  return s;
}

// Every control kind in one table, grouped in rows near y 5, 22, 56, 90, 175, 192 and 215, with a
// status bar that has no place of its own.
inline platform::gui::dialog_spec every_kind(const std::wstring& title = L"每种控件") {
  using namespace platform::gui;
  dialog_spec s;
  s.title = title;
  s.cx = 320;
  s.cy = 260;
  // Read as left, top, width and height: the list view on page 0 and the check box on page 1 of
  // id_pages share the corner 12,106, and the log (165,198, 140 by 26, ending at 305,224) lies
  // inside the group box (ending at 310,228). So misfits lets both pairs overlap. The radio marked
  // ctl_group begins the group the next one joins, and the hyperlink's one item is its address.
  s.controls = {
      {id_title, control_kind::static_text, L"名字:", {7, 7, 40, 8}},
      {id_name, control_kind::edit, L"", {50, 5, 100, 12}},
      {id_password, control_kind::edit, L"", {160, 5, 60, 12}, ctl_password},
      {id_number, control_kind::edit, L"", {230, 5, 40, 12}, ctl_number},
      {id_count, control_kind::spin, L"5", {7, 22, 40, 12}},
      {id_memo, control_kind::edit, L"", {50, 22, 100, 30}, ctl_multiline | ctl_vscroll | ctl_want_return},
      {id_agree, control_kind::check_box, L"同意", {160, 22, 60, 10}},
      {id_mode_a, control_kind::radio_button, L"填入提醒时间", {160, 34, 70, 10}, ctl_group},
      {id_mode_b, control_kind::radio_button, L"填入剩余时间", {230, 34, 70, 10}},
      {id_city, control_kind::combo_box, L"", {7, 56, 80, 60}, ctl_none, {L"北京", L"上海", L"广州"}},
      {id_users, control_kind::list_box, L"", {90, 56, 60, 30}, ctl_none, {L"全部", L"Tom"}},
      {id_alpha, control_kind::slider, L"", {160, 56, 100, 14}},
      {id_pages, control_kind::tab, L"", {7, 90, 300, 80}, ctl_none, {L"常规", L"提醒设置"}},
      {id_list, control_kind::list_view, L"", {12, 106, 200, 60}, ctl_checkboxes, {}, id_pages, 0},
      {id_on_page_1, control_kind::check_box, L"开启提醒", {12, 106, 80, 10}, ctl_none, {}, id_pages, 1},
      {id_date, control_kind::date_picker, L"", {7, 175, 80, 12}},
      {id_time, control_kind::time_picker, L"", {90, 175, 60, 12}},
      {id_colour, control_kind::color_button, L"", {160, 175, 30, 12}},
      {id_hot_key, control_kind::hot_key, L"", {200, 175, 60, 12}},
      {id_link, control_kind::hyperlink, L"打开文件目录", {7, 192, 60, 8}, ctl_none, {L"https://example.com/"}},
      {id_progress, control_kind::progress, L"", {70, 192, 80, 8}},
      {IDC_STATIC, control_kind::group_box, L"日志", {160, 188, 150, 40}},
      {id_log, control_kind::rich_text, L"", {165, 198, 140, 26}},
      {id_picture, control_kind::picture, L"", {7, 205, 20, 20}},
      {id_apply, control_kind::push_button, L"应用", {40, 215, 50, 14}},
      {IDOK, control_kind::push_button, L"确定", {100, 215, 50, 14}, ctl_default},
      {IDCANCEL, control_kind::push_button, L"取消", {100, 232, 50, 14}},
      {id_status, control_kind::status_bar, L"就绪"},
  };
  return s;
}

}  // namespace dialog_test
