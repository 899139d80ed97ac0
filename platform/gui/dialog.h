// Dialogs made from a table of controls, and the standard controls they hold.
//
// A dialog is described by a dialog_spec: its caption, size and a table of controls, each with its id,
// kind, text, place and style. Places are in dialog units (converted to pixels once, by
// dialog_units_to_pixels) or in pixels. The program finds a control by its id, reads and sets its text and
// state, enables, shows and hides it, and receives what the user does as messages to the dialog's handler:
//
//   wm::command  wParam = (notification code << 16) | control id, lParam 0 (buttons, check boxes, radio
//                buttons, edits, spins, combo and list boxes, hyperlinks, colour and hot-key boxes)
//   wm::notify   wParam = control id, lParam = the notification code (negative, as nm::/lvn::/dtn::/tcn::),
//                and the message's value holds a notify_info (list views, date and time pickers, tabs)
//   wm::hscroll  wParam = (position << 16) | sb_thumbposition, lParam = control id (sliders)
//
// Only what the user does notifies, with one exception kept from the original system: setting an edit's
// text sends EN_CHANGE too. The handler also sees wm::initdialog once the controls exist, and every other
// message of the dialog's window (timers, messages posted or sent to handle()).
//
// Default treatment of what the handler leaves unhandled: wm::command from IDOK or IDCANCEL ends the dialog
// with that id. Esc and the close box deliver wm::command IDCANCEL (BN_CLICKED); Enter clicks the default
// button.
//
// Without a display, or while a recorded_dialogs service is in use, a dialog has no widgets: its controls
// keep their values in memory, the handler runs as it would on screen, and a modal run takes its answer
// from the service's queue (IDCANCEL when nothing is queued). The user actions below (click, type, pick,
// ...) work in both cases, so a program's dialog logic can be driven by its tests without a display.
#pragma once

#include "platform/endpoint.h"
#include "platform/gui/canvas.h"
#include "platform/gui/hot_key_text.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::gui {

class window;

// ---- ids, messages and notification codes, with their values on the original system ----

inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
                     IDCLOSE = 8;
inline constexpr int IDC_STATIC = -1;  // a control nobody asks for

namespace wm {
inline constexpr uint32_t initdialog = 0x0110, notify = 0x004E, hscroll = 0x0114, vscroll = 0x0115;
}

inline constexpr uint16_t BN_CLICKED = 0, BN_DBLCLK = 5;
inline constexpr uint16_t STN_CLICKED = 0;  // a hyperlink or a notifying static was clicked
inline constexpr uint16_t EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300;
inline constexpr uint16_t CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4,
                          CBN_EDITCHANGE = 5;
inline constexpr uint16_t LBN_SELCHANGE = 1, LBN_DBLCLK = 2;
// A colour button after the user chose a colour, a hot-key box after the user pressed a key.
inline constexpr uint16_t CLRN_CHANGE = 0x0F01, HKN_CHANGE = 0x0F02;

inline constexpr int NM_CLICK = -2, NM_DBLCLK = -3, NM_RCLICK = -5;
inline constexpr int LVN_ITEMCHANGED = -101, LVN_COLUMNCLICK = -108, LVN_KEYDOWN = -155;
inline constexpr int DTN_DATETIMECHANGE = -759;
inline constexpr int TCN_SELCHANGE = -551;
inline constexpr int UDN_DELTAPOS = -722;

inline constexpr uint16_t SB_THUMBTRACK = 5, SB_THUMBPOSITION = 4;

// State bits of a list view row in notify_info.
inline constexpr unsigned LVIS_SELECTED = 0x2, LVIS_CHECKED = 0x2000;

inline uint64_t command_wparam(int id, uint16_t code) {
  return (uint64_t(code) << 16) | uint16_t(id);
}
inline int command_id(uint64_t wparam) { return int(int16_t(wparam & 0xFFFF)); }
inline uint16_t command_code(uint64_t wparam) { return uint16_t((wparam >> 16) & 0xFFFF); }

// What a wm::notify carries in its value.
struct notify_info {
  int id = 0;         // the control
  int code = 0;       // NM_*, LVN_*, DTN_*, TCN_*
  int item = -1;      // list view: the row (-1 none); tab: the new page
  int column = -1;    // list view: the column clicked (-1 none)
  int x = 0, y = 0;   // list view clicks: the point in the list's client coordinates
  bool by_keys = false;  // NM_RCLICK asked for with Shift+F10 or the Menu key: x, y lie below the row
  unsigned old_state = 0, new_state = 0;  // LVN_ITEMCHANGED: LVIS_* bits before and after
};
// The notify_info of a wm::notify, or null.
const notify_info* notify_of(const platform::message& msg);

// ---- the table ----

enum class control_kind {
  static_text,   // a label; STN_CLICKED when ctl_notify
  picture,       // a picture file (text = its path), stretched to the place
  group_box,     // a frame with a caption
  push_button,   // BN_CLICKED; ctl_default makes it the default button
  check_box,     // BN_CLICKED after the box toggled
  radio_button,  // BN_CLICKED; a group of radio buttons runs from a control with ctl_group to the next
                 // one (other controls between them do not end it); checking one clears the others
  edit,          // EN_CHANGE, EN_SETFOCUS, EN_KILLFOCUS; ctl_password, ctl_readonly, ctl_number,
                 // ctl_multiline (with ctl_vscroll, ctl_want_return)
  spin,          // a number box with up and down arrows; EN_CHANGE; range and position
  combo_box,     // drop-down list (ctl_editable: with an edit); CBN_SELCHANGE, CBN_EDITCHANGE
  list_box,      // LBN_SELCHANGE, LBN_DBLCLK
  slider,        // track bar; wm::hscroll; range and position
  tab,           // a tab strip with pages (items = page titles); TCN_SELCHANGE
  list_view,     // report view: columns, rows, check boxes (ctl_checkboxes), multi-select (ctl_multi_select)
  date_picker,   // DTN_DATETIMECHANGE
  time_picker,   // DTN_DATETIMECHANGE
  color_button,  // shows its colour; a click opens the colour chooser; CLRN_CHANGE
  hyperlink,     // text = caption, items[0] (or text) = address; a click opens it (open_uri) and sends STN_CLICKED
  progress,      // a progress bar; range and position
  status_bar,    // panels (set_status_parts), lies at the dialog's bottom edge when its place is empty
  rich_text,     // read-only multi-line text with a scroll bar
  hot_key,       // a box that takes a key combination; HKN_CHANGE
};

// Style bits of a control.
enum control_style : unsigned {
  ctl_none = 0,
  ctl_default = 1u << 0,       // push button: Enter clicks it
  ctl_group = 1u << 1,         // first control of a new group (radio buttons)
  ctl_disabled = 1u << 2,
  ctl_hidden = 1u << 3,
  ctl_password = 1u << 4,      // edit
  ctl_readonly = 1u << 5,      // edit, list view
  ctl_number = 1u << 6,        // edit: digits only
  ctl_multiline = 1u << 7,     // edit
  ctl_vscroll = 1u << 8,       // edit (multi-line)
  ctl_want_return = 1u << 9,   // edit (multi-line): Enter is a new line, not the default button
  ctl_editable = 1u << 10,     // combo box with an edit
  ctl_checkboxes = 1u << 11,   // list view rows with check boxes
  ctl_multi_select = 1u << 12, // list view, list box
  ctl_center = 1u << 13,       // static text: centred
  ctl_right = 1u << 14,        // static text: right-aligned
  ctl_notify = 1u << 15,       // static text: clicks send STN_CLICKED
  ctl_owner_draw = 1u << 16,   // painted by the program (set_paint); push buttons and statics
  ctl_sort = 1u << 17,         // combo box, list box: items kept sorted
  ctl_auto_scroll = 1u << 18,  // multi-line edit, rich text: follows appended text
  ctl_no_header = 1u << 19,    // list view without column headers
  ctl_no_click_focus = 1u << 20,  // push button: a click leaves the keyboard focus where it was (a title
                                  // bar's buttons); Tab still reaches it
};

// A control's place: left, top, width and height (in the dialog's units).
struct control_place {
  int x = 0, y = 0, cx = 0, cy = 0;
};

struct control_spec {
  control_spec() = default;
  // A table row: {id, kind, text, {x, y, cx, cy}, style, items, tab_id, page}.
  control_spec(int id_, control_kind kind_, std::wstring text_ = {}, control_place place_ = {}, unsigned style_ = 0,
               std::vector<std::wstring> items_ = {}, int tab_id_ = -1, int page_ = -1)
      : id(id_), kind(kind_), text(std::move(text_)), place(place_), style(style_), items(std::move(items_)),
        tab_id(tab_id_), page(page_) {}

  int id = IDC_STATIC;
  control_kind kind = control_kind::static_text;
  std::wstring text;
  control_place place;
  unsigned style = ctl_none;
  std::vector<std::wstring> items;  // combo and list box entries, tab page titles, the hyperlink's address
  // A control on a page of a tab control: that tab's id and the page index (its place is in the dialog's
  // coordinates, like every other control). -1: on the dialog itself.
  int tab_id = -1;
  int page = -1;
};

// The average character width and the height of the dialog font, in pixels: one horizontal dialog unit is
// a quarter of the width, one vertical unit an eighth of the height. A table gives them as they are at the
// usual text size (96 dots per inch); on screen they grow with the dialog font as the desktop renders it
// (a larger text setting), so that its controls grow with their text. 4 by 8 makes a unit one pixel there.
struct base_units {
  double cx = 6, cy = 13;  // 8-point dialog font at 96 dots per inch
};

// The one conversion from dialog units to pixels (each value rounded to the nearest pixel).
rect dialog_units_to_pixels(const control_place& place, const base_units& units);
int dialog_units_to_pixels_x(int du, const base_units& units);
int dialog_units_to_pixels_y(int du, const base_units& units);

struct dialog_spec {
  std::wstring title;
  int cx = 200, cy = 100;      // client size in the dialog's units
  bool pixels = false;         // true: every place and size is in pixels, not dialog units, at any text size
  base_units units;            // at the usual text size
  bool decorated = true;       // false: no title bar and border (a skinned dialog paints its own)
  bool resizable = false;
  bool topmost = false;
  bool taskbar = true;         // false: a tool window
  bool minimize_box = false;   // the frame's minimize and maximize buttons (a maximize box only where
  bool maximize_box = false;   // the dialog is resizable)
  bool center = true;          // centred on its owner (on the screen without one) when created, inside
                               // the screen's work area
  std::vector<control_spec> controls;
};

struct date_time {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const date_time& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
  }
  bool operator!=(const date_time& o) const { return !(*this == o); }
};

// A key combination of a hot-key box: mod:: bits (desktop.h) and a virtual-key number (0: none); its text
// is format_hot_key's.
using key_combo = hot_key_value;

// What a program's paint of a control is told.
struct control_paint_state {
  bool hover = false;
  bool pressed = false;
  bool focused = false;
  bool disabled = false;
  bool checked = false;
};

// The row and column under a point of a list view; item -1 when none.
struct list_hit {
  int item = -1;
  int column = -1;
};

class dialog;

// The rows and columns of one list view (report mode) in a dialog; a light handle, valid while the dialog
// lives. Rows keep their item data (a number of the program's), texts per column, check box, selection,
// colours and bold cells.
class list_view {
 public:
  list_view(dialog& owner, int id) : owner_(&owner), id_(id) {}

  // Widths in pixels at the usual text size: in a dialog of dialog units they grow with its text, as its
  // places do.
  int add_column(const std::wstring& caption, int width);  // answers its index
  int column_count() const;
  void set_column_width(int column, int width);
  int column_width(int column) const;

  // Inserts a row before index (at the end for -1 or past the end); answers its index.
  int insert_item(int index, const std::wstring& text, int64_t data = 0);
  int add_item(const std::wstring& text, int64_t data = 0) { return insert_item(-1, text, data); }
  void delete_item(int item);
  void clear();
  int item_count() const;

  void set_text(int item, int column, const std::wstring& text);
  std::wstring text(int item, int column) const;
  void set_data(int item, int64_t data);
  int64_t data(int item) const;
  int find_data(int64_t data) const;  // the first row with that data, or -1

  void set_checked(int item, bool on);
  bool checked(int item) const;
  void set_selected(int item, bool on);
  bool selected(int item) const;
  std::vector<int> selected_items() const;
  int selected_item() const;  // the first selected row, or -1

  // Row colours (0xRRGGBB); nullopt goes back to the list's own. A background without a text colour gets
  // the one that reads on it (black or white), not the theme's, which may be as light as the background.
  void set_colors(int item, std::optional<uint32_t> text, std::optional<uint32_t> back);
  void set_bold(int item, int column, bool on);

  // Reorders the rows by the program's comparison of their item data (negative: a before b); stable.
  void sort(const std::function<int(int64_t a, int64_t b)>& compare);
  // The row and column under a point of the list's client area.
  list_hit hit_test(int x, int y) const;
  // A cell's rectangle in the list's client coordinates (columns side by side, rows one row height high).
  rect cell_rect(int item, int column) const;
  int row_height() const;
  void ensure_visible(int item);
  int top_index() const;

 private:
  dialog* owner_;
  int id_;
};

// A recorded answer for a modal run: either a button id (pressed as the user would: wm::command with
// BN_CLICKED) or a step that works the dialog (types, clicks, ...) and may end it.
class recorded_dialogs {
 public:
  void queue_press(int id);
  void queue(std::function<void(dialog&)> step);
  // The captions of the dialogs run so far, in order.
  std::vector<std::wstring> shown() const;
  // Internal: the next answer for a modal run of d; false when none is left.
  bool next(dialog& d);
  void record(const std::wstring& title);

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void(dialog&)>> steps_;
  size_t next_ = 0;
  std::vector<std::wstring> shown_;
};

// Puts a recording service in place (tests), or null to go back: real dialogs with a display, a recording
// service with an empty queue without one.
void use_recorded_dialogs(std::shared_ptr<recorded_dialogs> service);
std::shared_ptr<recorded_dialogs> recorded_dialogs_in_use();

class dialog {
 public:
  // The handler answers whether it handled the message, and the result.
  using handler = std::function<bool(const platform::message& msg, int64_t& result)>;

  explicit dialog(dialog_spec spec);
  ~dialog();
  dialog(const dialog&) = delete;
  dialog& operator=(const dialog&) = delete;

  void set_handler(handler h);
  const dialog_spec& spec() const;

  // Modal: makes the dialog, delivers wm::initdialog, runs until end() and answers the id it ended with;
  // the owner (one of our windows, or 0) is disabled meanwhile. The dialog is destroyed again before it
  // answers. Without display: the recorded answer (IDCANCEL when none).
  int run(platform::window_handle owner = 0);
  // Modeless: makes the dialog hidden and delivers wm::initdialog; show() puts it on screen. Answers false
  // when it exists already.
  bool create(platform::window_handle owner = 0);
  // Ends a modal run with the id; a modeless dialog is hidden (it stays, and may be shown again).
  void end(int id);
  // Removes a modeless dialog's window (wm::destroy is delivered); the destructor does it too. The
  // controls keep their last values for reading.
  void destroy();
  bool exists() const;
  // The id end() was called with, once it was.
  std::optional<int> end_id() const;
  // Called after a modeless dialog ended (also after a modal run, before run() answers).
  void on_end(std::function<void(int id)> f);

  void show();
  void hide();
  bool visible() const;
  // The dialog's window (null without display or before it exists): move it, set its icon, paint its
  // background (set_paint paints under the controls), place child windows over it.
  window* host() const;
  // The dialog's message endpoint (0 before it exists); it exists without display too.
  platform::window_handle handle() const;
  void set_title(const std::wstring& title);
  std::wstring title() const;
  // The control that has the keyboard focus, or IDC_STATIC.
  int focused() const;

  // Delivers a message to the handler now, with the default treatment when it is left unhandled.
  int64_t deliver(uint32_t msg, uint64_t wparam = 0, int64_t lparam = 0, std::any value = {});

  // ---- controls by id (an unknown id is ignored; getters answer empty values) ----
  bool has(int id) const;
  control_kind kind(int id) const;
  std::wstring text(int id) const;
  void set_text(int id, const std::wstring& text);
  // The text as a whole number (GetDlgItemInt); nullopt when it is none.
  std::optional<long long> number(int id) const;
  void enable(int id, bool on);
  bool enabled(int id) const;
  void show(int id, bool on);
  bool shown(int id) const;
  void focus(int id);
  // The control's place in pixels in the dialog's client area; move() places it anew (a skin lays
  // controls out). Where the window has less room than the table asks, the places of the controls the
  // program did not move follow it (dialog_fit.h). A control never makes the dialog grow; a program-painted one takes exactly its place,
  // while one drawn by the theme may overflow a place smaller than the theme's smallest such control.
  rect place(int id) const;
  void move(int id, const rect& pixels);
  void set_read_only(int id, bool on);  // edits
  // Text colour and font of statics, links, edits and buttons (style as font_style in canvas.h).
  void set_font(int id, const std::string& family, double points, int style);
  void set_text_color(int id, uint32_t rgb);
  // The size a text takes in a static's font as its label lays it out: wrapped to `width` pixels (<= 0:
  // each line whole). Without a widget (no display, not made yet) it is measured in the font set_font gave.
  text_size measure_text(int id, const std::wstring& text, int width) const;
  // A control of ctl_owner_draw (or any push button or static given a paint) is painted by the program.
  void set_paint(int id, std::function<void(canvas&, const control_paint_state&)> paint);
  void invalidate(int id);

  // Check boxes and radio buttons.
  bool checked(int id) const;
  void check(int id, bool on);
  // Checks id and clears the other radio buttons first..last (CheckRadioButton).
  void check_radio(int first, int last, int id);
  // The checked radio button of first..last, or 0.
  int checked_radio(int first, int last) const;

  // Combo and list boxes.
  void clear_items(int id);
  int add_item(int id, const std::wstring& text);  // answers its index
  void set_items(int id, const std::vector<std::wstring>& items);
  int item_count(int id) const;
  std::wstring item_text(int id, int index) const;
  int selection(int id) const;  // -1 none
  void select(int id, int index);
  std::vector<int> selections(int id) const;  // multi-select list box

  // Sliders, spins and progress bars.
  void set_range(int id, int low, int high);
  int position(int id) const;
  void set_position(int id, int pos);

  // Tabs: the page shown (its controls shown, the other pages' hidden).
  int page(int tab_id) const;
  void select_page(int tab_id, int page);

  // Date and time pickers (a date picker keeps the date part, a time picker the time of day).
  date_time value(int id) const;
  void set_value(int id, const date_time& v);

  // Colour buttons (0xRRGGBB).
  uint32_t color(int id) const;
  void set_color(int id, uint32_t rgb);

  // Hot-key boxes.
  key_combo keys(int id) const;
  void set_keys(int id, const key_combo& k);

  // Status bars: the right edges of the panels in pixels (-1: to the end; at the usual text size, as list
  // columns), and their texts.
  void set_status_parts(int id, const std::vector<int>& right_edges);
  void set_status_text(int id, int part, const std::wstring& text);
  std::wstring status_text(int id, int part) const;

  // Rich text and multi-line edits: appends at the end (and scrolls there).
  void append_text(int id, const std::wstring& text);

  list_view list(int id) { return list_view(*this, id); }

  // ---- user actions: what a user does, with the notifications that follow (tests drive dialogs with
  // them; on screen they go through the widgets) ----
  void click(int id);                              // buttons, check boxes, radio buttons, links, statics
  void type(int id, const std::wstring& text);     // edits, spins, editable combos: replaces the text
  void pick(int id, int index);                    // combo and list boxes, tabs, list view rows
  void pick_value(int id, const date_time& v);     // date and time pickers
  void slide(int id, int pos);                     // sliders, spins
  void pick_color(int id, uint32_t rgb);           // colour buttons
  void press_keys(int id, const key_combo& k);     // hot-key boxes
  void tick(int list_id, int item, bool on);       // list view check boxes
  void click_list(int list_id, int item, int column, bool twice = false);  // NM_CLICK / NM_DBLCLK
  void click_column(int list_id, int column);      // LVN_COLUMNCLICK
  void press_escape();                             // as Esc or the close box: IDCANCEL
  void press_enter();                              // clicks the default button

  struct impl;
  impl* internals() const { return impl_.get(); }

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace platform::gui
