// List views and list boxes seen through list_view: columns, rows, cells, ticks, selection and the
// geometry of rows (measured from the widget, or reckoned without one).
#include "platform/gui/dialog_impl.h"

#include <algorithm>

namespace platform::gui {

namespace {
// Without a display, rows are this tall and so is a shown header (header_height); hit_test and
// cell_rect work out their geometry from it.
constexpr int k_row_height = 18;  // a list row without display

// Gives the control only when the id names a list view or list box. For any other id or kind it
// gives null, and then each method below does nothing or answers its empty value.
dialog_control* list_of(dialog& d, int id) {
  dialog_control* c = d.internals()->find(id);
  return c && c->is_list() ? c : nullptr;
}
// A null control counts as no row, so a result of list_of can be passed straight in.
bool valid_row(const dialog_control* c, int item) { return c && item >= 0 && item < int(c->rows.size()); }
}  // namespace

// A negative width becomes 0, and the widget hides a column of width 0. Every row grows to the new
// column count so that its cells and bold flags keep step with the columns. A row made while there
// were no columns already has one cell, so the first column keeps its text.
int list_view::add_column(const std::wstring& caption, int width) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return -1;
  c->columns.push_back(list_column{caption, std::max(width, 0)});
  for (list_row& r : c->rows) {
    r.cells.resize(c->columns.size());
    r.bold.resize(c->columns.size());
  }
  if (c->widget) widget_list_columns_changed(*c);
  return int(c->columns.size()) - 1;
}

int list_view::column_count() const {
  dialog_control* c = list_of(*owner_, id_);
  return c ? int(c->columns.size()) : 0;
}

// An index outside the columns is ignored. With a widget, all of its columns are rebuilt.
void list_view::set_column_width(int column, int width) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c || column < 0 || column >= int(c->columns.size())) return;
  c->columns[size_t(column)].width = std::max(width, 0);
  if (c->widget) widget_list_columns_changed(*c);
}

int list_view::column_width(int column) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!c || column < 0 || column >= int(c->columns.size())) return 0;
  return c->columns[size_t(column)].width;
}

// An index below 0 or past the end appends the row: with 3 rows, -1 or 7 both become 3. The row
// gets at least one cell, so a list box without columns keeps its text in cell 0. Returns the
// index actually used.
int list_view::insert_item(int index, const std::wstring& text, int64_t data) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return -1;
  if (index < 0 || index > int(c->rows.size())) index = int(c->rows.size());
  list_row r;
  r.cells.resize(std::max<size_t>(c->columns.size(), 1));
  r.bold.resize(r.cells.size());
  r.cells[0] = text;
  r.data = data;
  c->rows.insert(c->rows.begin() + index, r);
  if (c->widget) widget_list_row_inserted(*c, index);
  return index;
}

// A list box's sel follows the rows: deleting the selected row gives -1, and deleting an earlier
// row shifts it down (sel 5, delete 2 gives 4). A list view's selection lives in the rows' flags
// and leaves with the erased row.
void list_view::delete_item(int item) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item)) return;
  c->rows.erase(c->rows.begin() + item);
  if (c->spec.kind == control_kind::list_box && c->sel >= item) c->sel = c->sel == item ? -1 : c->sel - 1;
  if (c->widget) widget_list_row_deleted(*c, item);
}

void list_view::clear() {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return;
  c->rows.clear();
  c->sel = -1;
  if (c->widget) widget_list_rows_changed(*c);
}

int list_view::item_count() const {
  dialog_control* c = list_of(*owner_, id_);
  return c ? int(c->rows.size()) : 0;
}

// A cell past the row's cells is added only within the column count (one cell when there are no
// columns); further out the call does nothing. Unchanged text returns before the widget is told.
void list_view::set_text(int item, int column, const std::wstring& text) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0) return;
  list_row& r = c->rows[size_t(item)];
  if (column >= int(r.cells.size())) {
    if (column >= int(std::max<size_t>(c->columns.size(), 1))) return;
    r.cells.resize(size_t(column) + 1);
    r.bold.resize(r.cells.size());
  }
  if (r.cells[size_t(column)] == text) return;
  r.cells[size_t(column)] = text;
  if (c->widget) widget_list_row_changed(*c, item);
}

std::wstring list_view::text(int item, int column) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0 || column >= int(c->rows[size_t(item)].cells.size())) return std::wstring();
  return c->rows[size_t(item)].cells[size_t(column)];
}

void list_view::set_data(int item, int64_t data) {
  dialog_control* c = list_of(*owner_, id_);
  if (valid_row(c, item)) c->rows[size_t(item)].data = data;
}

// A row that does not exist answers 0, the same as a row holding 0.
int64_t list_view::data(int item) const {
  dialog_control* c = list_of(*owner_, id_);
  return valid_row(c, item) ? c->rows[size_t(item)].data : 0;
}

// Answers the first row whose data matches, or -1 when none does.
int list_view::find_data(int64_t data) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return -1;
  for (size_t i = 0; i < c->rows.size(); ++i)
    if (c->rows[i].data == data) return int(i);
  return -1;
}

void list_view::set_checked(int item, bool on) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || c->rows[size_t(item)].checked == on) return;
  c->rows[size_t(item)].checked = on;
  if (c->widget) widget_list_row_changed(*c, item);
}

bool list_view::checked(int item) const {
  dialog_control* c = list_of(*owner_, id_);
  return valid_row(c, item) && c->rows[size_t(item)].checked;
}

// A list view returns early when nothing changes; a list box always goes on to sync. Without
// multiple selection, turning a row on first clears every other row. A list view with a widget is
// told only this row, and its view drops the other row itself. In every other case the whole
// control is synced.
void list_view::set_selected(int item, bool on) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item)) return;
  bool multi = (c->spec.style & ctl_multi_select) != 0;
  if (c->spec.kind == control_kind::list_view && c->rows[size_t(item)].selected == on) return;
  if (on && !multi)
    for (list_row& r : c->rows) r.selected = false;
  c->rows[size_t(item)].selected = on;
  if (c->spec.kind == control_kind::list_box) c->sel = on ? item : -1;
  if (c->spec.kind == control_kind::list_view && c->widget) widget_list_row_selected(*c, item);
  else owner_->internals()->sync(*c);
}

bool list_view::selected(int item) const {
  dialog_control* c = list_of(*owner_, id_);
  return valid_row(c, item) && c->rows[size_t(item)].selected;
}

std::vector<int> list_view::selected_items() const { return owner_->selections(id_); }

// The first of the dialog's selections, or -1 when nothing is selected.
int list_view::selected_item() const {
  std::vector<int> all = selected_items();
  return all.empty() ? -1 : all[0];
}

// An empty colour leaves the theme's. Given only a background, the widget picks a text colour that
// reads on it.
void list_view::set_colors(int item, std::optional<uint32_t> text, std::optional<uint32_t> back) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item)) return;
  list_row& r = c->rows[size_t(item)];
  if (r.fg == text && r.bg == back) return;
  r.fg = text;
  r.bg = back;
  if (c->widget) widget_list_row_changed(*c, item);
}

// The column must lie within the row's bold flags, which are as many as its cells.
void list_view::set_bold(int item, int column, bool on) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0 || column >= int(c->rows[size_t(item)].bold.size())) return;
  if (c->rows[size_t(item)].bold[size_t(column)] == on) return;
  c->rows[size_t(item)].bold[size_t(column)] = on;
  if (c->widget) widget_list_row_changed(*c, item);
}

// Only the rows' data is compared, and a negative answer puts a first. The stable sort keeps rows
// that compare equal in their order. With a widget, every row is told again and the control is
// synced, so the view follows the new positions.
void list_view::sort(const std::function<int(int64_t, int64_t)>& compare) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return;
  std::stable_sort(c->rows.begin(), c->rows.end(),
                   [&](const list_row& a, const list_row& b) { return compare(a.data, b.data) < 0; });
  if (c->widget) {
    widget_list_rows_changed(*c);
    owner_->internals()->sync(*c);
  }
}

namespace {
// No header height for a list box or for the no-header style; otherwise one row.
int header_height(const dialog_control& c) {
  return (c.spec.style & ctl_no_header) || c.spec.kind == control_kind::list_box ? 0 : k_row_height;
}
}  // namespace

// Without a widget the row is reckoned from the header and row heights: with a header, y 50 gives
// (50-18)/18 = 1. The column is found by summing widths, so x past the last column, or a list
// without columns, gives no hit.
list_hit list_view::hit_test(int x, int y) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return {};
  if (c->widget) return widget_hit_test(*c, x, y);
  list_hit hit;
  if (y < header_height(*c) || x < 0) return hit;
  int item = (y - header_height(*c)) / k_row_height;
  if (item >= int(c->rows.size())) return hit;
  int left = 0;
  for (size_t i = 0; i < c->columns.size(); ++i) {
    if (x >= left && x < left + c->columns[i].width) {
      hit.item = item;
      hit.column = int(i);
      return hit;
    }
    left += c->columns[i].width;
  }
  return hit;
}

// Column 0 is allowed without columns and then spans the control's width. With widths 100 and 60
// and a header, item 2, column 1 gives {100, 54, 160, 72}.
rect list_view::cell_rect(int item, int column) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0 || column >= int(std::max<size_t>(c->columns.size(), 1))) return {};
  if (c->widget) return widget_cell_rect(*c, item, column);
  int left = 0;
  for (int i = 0; i < column && i < int(c->columns.size()); ++i) left += c->columns[size_t(i)].width;
  int width = c->columns.empty() ? c->px.width() : c->columns[size_t(column)].width;
  int top = header_height(*c) + item * k_row_height;
  return rect{left, top, left + width, top + k_row_height};
}

// Measured from the widget when there is one, otherwise the fixed height.
int list_view::row_height() const {
  dialog_control* c = list_of(*owner_, id_);
  if (c && c->widget) return widget_row_height(*c);
  return k_row_height;
}

// Does nothing without a widget; top_index likewise answers 0.
void list_view::ensure_visible(int item) {
  dialog_control* c = list_of(*owner_, id_);
  if (valid_row(c, item) && c->widget) widget_ensure_visible(*c, item);
}

int list_view::top_index() const {
  dialog_control* c = list_of(*owner_, id_);
  return c && c->widget ? widget_top_index(*c) : 0;
}
}  // namespace platform::gui
