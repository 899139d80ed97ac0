// Inside view of the dialogs: the values of every control (kept in memory, with or without widgets) and
// the GTK widgets that show them; for platform/gui sources only.
#pragma once

#include "platform/gui/dialog.h"
#include "platform/gui/window.h"

#include <gtk/gtk.h>

#include <map>

namespace platform::gui {

struct list_column {
  std::wstring caption;
  int width = 0;
  GtkTreeViewColumn* view = nullptr;
};

struct list_row {
  std::vector<std::wstring> cells;
  std::vector<bool> bold;
  int64_t data = 0;
  bool checked = false;
  bool selected = false;
  std::optional<uint32_t> fg, bg;
};

struct dialog_control {
  dialog::impl* owner = nullptr;
  control_spec spec;
  rect px;                 // place in pixels
  rect table_px;           // the place the table gives it, in pixels
  bool moved = false;      // placed by the program (move): the room the window has does not move it
  std::wstring text;
  bool enabled = true;
  bool own_visible = true;  // shown unless hidden by the program; a page control also needs its page
  bool checked = false;
  bool read_only = false;
  std::vector<std::wstring> items;  // combo and list box entries, tab pages
  int sel = -1;
  int low = 0, high = 100, pos = 0;
  date_time value;
  uint32_t colour = 0;
  key_combo keys;
  std::vector<int> parts;
  std::vector<std::wstring> part_texts;
  std::vector<list_column> columns;
  std::vector<list_row> rows;  // list views, and list boxes (one cell per row)
  std::function<void(canvas&, const control_paint_state&)> paint;
  std::string font_family;
  double font_points = 0;
  int font_style = 0;
  std::optional<uint32_t> text_colour;

  // Widgets (null without display). `widget` lies in the dialog's layer; the others are inside it.
  GtkWidget* widget = nullptr;
  GtkWidget* inner = nullptr;    // entry, text view, tree view, combo, spin, label
  GtkWidget* parts_box = nullptr;  // date and time pickers: their three spins; status bars: their labels
  GtkWidget* spins[3] = {nullptr, nullptr, nullptr};
  GtkListStore* store = nullptr;
  GtkWidget* spare_radio = nullptr;  // first radio button of a group: the hidden one that is on when none is
  GtkTreeViewColumn* check_column = nullptr;
  int quiet = 0;  // > 0 while the program changes the widget: its signals notify nobody

  bool is_list() const { return spec.kind == control_kind::list_view || spec.kind == control_kind::list_box; }
};

struct dialog::impl {
  dialog* self = nullptr;
  dialog_spec spec;
  // The table's base units as the dialog font renders on the desktop the dialog was last made on (the
  // table's own without a display).
  base_units units;
  handler on_message;
  std::function<void(int)> ended_callback;
  std::vector<std::unique_ptr<dialog_control>> controls;
  std::map<int, dialog_control*> by_id;
  std::wstring title;
  bool exists = false;
  bool modal = false;
  bool visible = false;
  bool headless = true;
  std::optional<int> ended;
  std::unique_ptr<window> host;
  std::unique_ptr<platform::endpoint> endpoint;  // headless: the dialog's handle
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  dialog_control* find(int id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  }
  // Fills the table's controls with their first values (pixels, texts, items).
  void build_controls();
  rect client_pixels() const;  // 0, 0 and the client area's size in pixels, as the table gives it
  // How much larger than at the usual text size the dialog's text renders, across and down (1 for a table
  // in pixels): what pixels the program gives at the usual size (list columns, fonts) grow by.
  double text_scale_x() const;
  double text_scale_y() const;
  bool control_visible(const dialog_control& c) const;

  // Messages to the handler, with the default treatment; answers whether anyone handled it.
  bool dispatch(const platform::message& m, int64_t& result);
  // A click on a push button or Enter: what may confirm the dialog (Esc and the close box cancel it).
  bool confirms(const platform::message& m) const;
  void command(int id, uint16_t code);
  void notify(int id, int code, notify_info info);

  // After a value changed in memory: tell the widget (nothing without one).
  void sync(dialog_control& c);
  void sync_visibility();
};

// A whole number in text, blanks around it allowed; none for anything else or one out of range.
std::optional<long long> parse_number(const std::wstring& text);
// A date and time the pickers can hold (years 1601 to 9999).
bool valid_date_time(const date_time& v);
// Checks or clears a check box or radio button; a radio button turned on clears the others of its group.
void set_checked(dialog::impl& d, dialog_control* c, bool on);

// The widget side (dialog_widgets.cpp; looks in dialog_widget_style.cpp, lists in dialog_list_widgets.cpp,
// number boxes in number_box.cpp, the Tab order of a dialog with pages in dialog_tab_order.cpp).
// The table's base units grown as the dialog font renders on the desktop against the same font at 96 dots
// per inch: the same units at the usual text size.
base_units rendered_units(const base_units& table);
void make_widgets(dialog::impl& d);
void push_to_widget(dialog::impl& d, dialog_control& c);
void drop_widgets(dialog::impl& d);
void widget_visibility(dialog::impl& d, dialog_control& c, bool visible);
void widget_enable(dialog_control& c);
// Number boxes take the text typed into them that they have not taken yet (they take it when they lose the
// focus): what a button or Enter confirms is what the boxes show.
void widget_take_typed_numbers(dialog::impl& d);
void widget_painted(dialog_control& c);  // the program paints it: no theme sizes
void widget_move(dialog::impl& d, dialog_control& c);
// The controls laid out anew for the room the dialog's window has (dialog_fit.cpp).
void fit_to_room(dialog::impl& d);
void widget_font(dialog_control& c);
// The size a text takes in a label's own font (the theme's, with what set_font set); none for other widgets.
std::optional<text_size> widget_measure(const dialog_control& c, const std::wstring& text, int width);
void widget_focus(dialog_control& c);
// In a dialog with a tab control, Tab walks the page shown right after the tab strip (make_widgets).
void widget_order_tab_pages(dialog::impl& d);
int widget_focused(const dialog::impl& d);
// Focuses the first control in the table's order that takes the focus (shown, enabled, and of a radio
// group the checked one); false when none does.
bool widget_focus_first(dialog::impl& d);
// The window's focus lies in something that is none of the controls (a child window placed over it).
bool widget_focus_outside_controls(const dialog::impl& d);
void widget_list_rows_changed(dialog_control& c);  // the view's rows follow the rows in memory, all told
void widget_list_row_inserted(dialog_control& c, int item);          // one row, told alone
void widget_list_row_deleted(dialog_control& c, int item);
void widget_list_row_changed(dialog_control& c, int item);
void widget_list_row_selected(dialog_control& c, int item);          // the row's selection in memory
void widget_list_columns_changed(dialog_control& c);
list_hit widget_hit_test(const dialog_control& c, int x, int y);
rect widget_cell_rect(const dialog_control& c, int item, int column);
int widget_row_height(const dialog_control& c);
void widget_ensure_visible(dialog_control& c, int item);
int widget_top_index(const dialog_control& c);
void widget_append_text(dialog_control& c, const std::wstring& text);

}  // namespace platform::gui
