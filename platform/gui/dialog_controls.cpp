// The program's reading and setting of the dialog's controls: texts, states, items, ranges, pages,
// dates, colours, keys and status bars. The values live in memory; a control with a widget is told.
#include "platform/gui/dialog_impl.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/hot_key_text.h"

#include <algorithm>

namespace platform::gui {

// The day is checked against the month's length only after every field is known to be in range, so
// `days[v.month - 1]` is never read out of bounds. February's entry is 29 and is lowered to 28 in
// a common year. For example, 2100-02-29 fails: 2100 divides by 100 but not by 400, so the limit
// is 28. 2000-02-29 passes.
bool valid_date_time(const date_time& v) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.hour < 0 || v.hour > 23 || v.minute < 0 || v.minute > 59 ||
      v.second < 0 || v.second > 59 || v.year < 1601 || v.year > 9999)
    return false;
  bool leap = (v.year % 4 == 0 && v.year % 100 != 0) || v.year % 400 == 0;
  int limit = v.month == 2 && !leap ? 28 : days[v.month - 1];
  return v.day <= limit;
}

bool dialog::has(int id) const { return impl_->find(id) != nullptr; }

// An unknown id also yields static_text, so this alone can't tell a missing control from a static
// one; has() can.
control_kind dialog::kind(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->spec.kind : control_kind::static_text;
}

// Several kinds keep their text somewhere other than `text`: a status bar shows its first part, a
// list box the first cell of its selected row (empty when `sel` is -1), and a hot key its key
// combo, formatted afresh on each call.
std::wstring dialog::text(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return std::wstring();
  switch (c->spec.kind) {
    case control_kind::status_bar: return c->part_texts.empty() ? std::wstring() : c->part_texts[0];
    case control_kind::list_box:
      return c->sel >= 0 && c->sel < int(c->rows.size()) ? c->rows[size_t(c->sel)].cells[0] : std::wstring();
    case control_kind::hot_key: return to_wide(format_hot_key(c->keys));
    default: return c->text;
  }
}

// A status bar's text goes to part 0, so it is dropped while the bar has no parts. A spin keeps
// the given text as it is but clamps the number parsed from it: in a range 0..255, "300" sets
// `pos` to 255. Text that does not parse leaves `pos` as it was.
void dialog::set_text(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  if (c->spec.kind == control_kind::status_bar) {
    set_status_text(id, 0, text);
    return;
  }
  c->text = text;
  if (c->spec.kind == control_kind::spin) {
    std::optional<long long> n = parse_number(text);
    if (n) c->pos = int(std::clamp<long long>(*n, c->low, c->high));
  }
  impl_->sync(*c);
  // EN_CHANGE is raised only for edits and spins, after the widget has been synced; other kinds
  // change silently.
  if (c->spec.kind == control_kind::edit || c->spec.kind == control_kind::spin) impl_->command(id, EN_CHANGE);
}

// Only spins, sliders and progress bars answer from `pos`; every other kind parses what text()
// gives, so a list box answers with its selected row's first cell.
std::optional<long long> dialog::number(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return std::nullopt;
  if (c->spec.kind == control_kind::spin || c->spec.kind == control_kind::slider ||
      c->spec.kind == control_kind::progress)
    return c->pos;
  return parse_number(text(id));
}

void dialog::enable(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) {
    c->enabled = on;
    if (c->widget) widget_enable(*c);
  }
}

bool dialog::enabled(int id) const {
  const dialog_control* c = impl_->find(id);
  return c && c->enabled;
}

// Only the control's own wish is stored. shown() asks impl_->control_visible, so a control can
// stay hidden while `own_visible` is true.
void dialog::show(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) {
    c->own_visible = on;
    impl_->sync_visibility();
  }
}

bool dialog::shown(int id) const {
  const dialog_control* c = impl_->find(id);
  return c && impl_->control_visible(*c);
}

void dialog::focus(int id) {
  if (dialog_control* c = impl_->find(id))
    if (c->widget) widget_focus(*c);
}

rect dialog::place(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->px : rect{};
}

// The `moved` flag makes fit_to_room leave this control at the program's place whenever the window
// has less room than the table asks.
void dialog::move(int id, const rect& pixels) {
  if (dialog_control* c = impl_->find(id)) {
    c->px = pixels;
    c->moved = true;
    if (c->widget) widget_move(*impl_, *c);
  }
}

void dialog::set_read_only(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) {
    c->read_only = on;
    impl_->sync(*c);
  }
}

void dialog::set_font(int id, const std::string& family, double points, int style) {
  if (dialog_control* c = impl_->find(id)) {
    c->font_family = family;
    c->font_points = points;
    c->font_style = style;
    if (c->widget) widget_font(*c);
  }
}

void dialog::set_text_color(int id, uint32_t rgb) {
  if (dialog_control* c = impl_->find(id)) {
    c->text_colour = rgb;
    if (c->widget) widget_font(*c);
  }
}

text_size dialog::measure_text(int id, const std::wstring& text, int width) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return {};
  // widget_measure may give nothing; the fallback measures on a 1x1 memory canvas with the stored
  // font, which need not match what the widget would lay out.
  if (c->widget)
    if (const auto size = widget_measure(*c, text, width)) return *size;
  memory_canvas measure(1, 1);
  return measure.measure_wrapped(text, c->font_family, c->font_points, c->font_style, width);
}

void dialog::set_paint(int id, std::function<void(canvas&, const control_paint_state&)> paint) {
  if (dialog_control* c = impl_->find(id)) {
    c->paint = std::move(paint);
    // The widget is told only when a painter is set, but the redraw below is queued either way, so
    // clearing the painter still repaints.
    if (c->widget && c->paint) widget_painted(*c);
    invalidate(id);
  }
}

void dialog::invalidate(int id) {
  if (dialog_control* c = impl_->find(id))
    if (c->widget) gtk_widget_queue_draw(c->widget);
}

// ---- check boxes and radio buttons ----

namespace {
// The radio buttons of c's group: the run of radio buttons around it in table order, split where one
// starts a new group.
std::vector<dialog_control*> radio_group(dialog::impl& d, dialog_control* c) {
  auto& all = d.controls;
  size_t at = 0;
  while (at < all.size() && all[at].get() != c) ++at;
  size_t first = at;
  while (first > 0 && !(all[first]->spec.style & ctl_group)) --first;
  std::vector<dialog_control*> group;
  for (size_t i = first; i < all.size(); ++i) {
    // The run ends at the next ctl_group. Non-radio controls inside it are skipped without ending
    // it: with radio 1 (group), date, time, radio 4, the group is {1, 4}.
    if (i > first && (all[i]->spec.style & ctl_group)) break;
    if (all[i]->spec.kind == control_kind::radio_button) group.push_back(all[i].get());
  }
  return group;
}

}  // namespace

void set_checked(dialog::impl& d, dialog_control* c, bool on) {
  // Turning a radio button on first turns off the others in its group. Turning any control off
  // touches only that control.
  if (c->spec.kind == control_kind::radio_button && on)
    for (dialog_control* other : radio_group(d, c))
      if (other != c && other->checked) {
        other->checked = false;
        d.sync(*other);
      }
  c->checked = on;
  d.sync(*c);
}

bool dialog::checked(int id) const {
  const dialog_control* c = impl_->find(id);
  return c && c->checked;
}

void dialog::check(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) set_checked(*impl_, c, on);
}

// This works by id range, not by group: every checked control in [first, last] other than `id` is
// turned off. If `id` is not found, all of them end up off.
void dialog::check_radio(int first, int last, int id) {
  for (auto& c : impl_->controls)
    if (c->spec.id >= first && c->spec.id <= last && c->spec.id != id && c->checked) {
      c->checked = false;
      impl_->sync(*c);
    }
  if (dialog_control* c = impl_->find(id)) {
    c->checked = true;
    impl_->sync(*c);
  }
}

// The answer is the first checked control in table order, or 0 when none in the range is checked.
int dialog::checked_radio(int first, int last) const {
  for (auto& c : impl_->controls)
    if (c->spec.id >= first && c->spec.id <= last && c->checked) return c->spec.id;
  return 0;
}

// ---- combo and list boxes ----

void dialog::clear_items(int id) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  c->items.clear();
  c->sel = -1;
  if (c->spec.kind == control_kind::list_box) {
    c->rows.clear();
    if (c->widget) widget_list_rows_changed(*c);
  }
  // A non-editable combo shows only its items, so its text goes with them. An editable one keeps
  // what was typed.
  if (c->spec.kind == control_kind::combo_box && !(c->spec.style & ctl_editable)) c->text.clear();
  impl_->sync(*c);
}

int dialog::add_item(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!c) return -1;
  bool sorted = (c->spec.style & ctl_sort) != 0;
  if (c->spec.kind == control_kind::list_box) {
    size_t at = c->rows.size();
    // upper_bound puts a new text after any equal ones. With rows "a", "c", adding "b" lands at
    // index 1.
    if (sorted)
      at = size_t(std::upper_bound(c->rows.begin(), c->rows.end(), text,
                                   [](const std::wstring& t, const list_row& r) { return t < r.cells[0]; }) -
                  c->rows.begin());
    list_row r;
    r.cells.push_back(text);
    c->rows.insert(c->rows.begin() + long(at), r);
    // The selection follows its item: with `sel` at 1 ("c") and an insert at 1, `sel` becomes 2.
    if (c->sel >= int(at)) ++c->sel;
    // List box rows tell the widget about one inserted row instead of syncing the whole control.
    if (c->widget) widget_list_row_inserted(*c, int(at));
    return int(at);
  }
  size_t at = sorted ? size_t(std::upper_bound(c->items.begin(), c->items.end(), text) - c->items.begin())
                     : c->items.size();
  c->items.insert(c->items.begin() + long(at), text);
  if (c->sel >= int(at)) ++c->sel;
  impl_->sync(*c);
  return int(at);
}

void dialog::set_items(int id, const std::vector<std::wstring>& items) {
  clear_items(id);
  // Each item goes through add_item, so a sorted control still sorts them; the indices returned
  // are not kept.
  for (const std::wstring& t : items) add_item(id, t);
}

int dialog::item_count(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return 0;
  return int(c->spec.kind == control_kind::list_box ? c->rows.size() : c->items.size());
}

std::wstring dialog::item_text(int id, int index) const {
  const dialog_control* c = impl_->find(id);
  if (!c || index < 0 || index >= item_count(id)) return std::wstring();
  return c->spec.kind == control_kind::list_box ? c->rows[size_t(index)].cells[0] : c->items[size_t(index)];
}

int dialog::selection(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return -1;
  // A list view keeps its selection in its rows, so it is read through the list_view wrapper,
  // which needs a non-const dialog.
  if (c->spec.kind == control_kind::list_view) return list_view(*const_cast<dialog*>(this), id).selected_item();
  return c->sel;
}

void dialog::select(int id, int index) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  if (c->spec.kind == control_kind::tab) {
    select_page(id, index);
    return;
  }
  // An index out of range clears the selection: with 3 items, select(id, 5) sets -1. A tab is
  // handled differently and ignores such an index.
  if (index < -1 || index >= item_count(id)) index = -1;
  c->sel = index;
  if (c->spec.kind == control_kind::combo_box && index >= 0) c->text = c->items[size_t(index)];
  if (c->spec.kind == control_kind::combo_box && index < 0 && !(c->spec.style & ctl_editable)) c->text.clear();
  if (c->spec.kind == control_kind::list_box)
    for (size_t i = 0; i < c->rows.size(); ++i) c->rows[i].selected = int(i) == index;
  impl_->sync(*c);
}

std::vector<int> dialog::selections(int id) const {
  std::vector<int> out;
  const dialog_control* c = impl_->find(id);
  if (!c) return out;
  // Kinds other than list boxes and views give at most one index, taken from `sel`.
  if (c->spec.kind != control_kind::list_box && c->spec.kind != control_kind::list_view)
    return c->sel >= 0 ? std::vector<int>{c->sel} : out;
  for (size_t i = 0; i < c->rows.size(); ++i)
    if (c->rows[i].selected) out.push_back(int(i));
  return out;
}

// ---- ranges ----

void dialog::set_range(int id, int low, int high) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  // Reversed bounds are swapped, so (10, 0) becomes 0..10; this keeps the clamp calls here and in
  // set_position well formed.
  if (high < low) std::swap(low, high);
  c->low = low;
  c->high = high;
  c->pos = std::clamp(c->pos, low, high);
  // A spin's text is rewritten from the clamped position so text() and number() agree.
  if (c->spec.kind == control_kind::spin) c->text = std::to_wstring(c->pos);
  impl_->sync(*c);
}

int dialog::position(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->pos : 0;
}

void dialog::set_position(int id, int pos) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  c->pos = std::clamp(pos, c->low, c->high);
  if (c->spec.kind == control_kind::spin) c->text = std::to_wstring(c->pos);
  impl_->sync(*c);
}

// ---- tabs ----

int dialog::page(int tab_id) const {
  const dialog_control* c = impl_->find(tab_id);
  return c ? c->sel : -1;
}

// Any id that is not a tab, and any page outside the items, is ignored. sync_visibility then shows
// the new page's controls and hides the old page's.
void dialog::select_page(int tab_id, int page) {
  dialog_control* c = impl_->find(tab_id);
  if (!c || c->spec.kind != control_kind::tab || page < 0 || page >= int(c->items.size())) return;
  c->sel = page;
  impl_->sync(*c);
  impl_->sync_visibility();
}

// ---- dates, colours, keys, status bars, text ----

date_time dialog::value(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->value : date_time{};
}

void dialog::set_value(int id, const date_time& v) {
  dialog_control* c = impl_->find(id);
  // An invalid date or time is dropped silently and the old value stays.
  if (!c || !valid_date_time(v)) return;
  c->value = v;
  impl_->sync(*c);
}

uint32_t dialog::color(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->colour : 0;
}

void dialog::set_color(int id, uint32_t rgb) {
  if (dialog_control* c = impl_->find(id)) {
    // Only the low 24 bits are kept: 0xFF112233 is stored as 0x112233.
    c->colour = rgb & 0xFFFFFF;
    impl_->sync(*c);
  }
}

key_combo dialog::keys(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->keys : key_combo{};
}

void dialog::set_keys(int id, const key_combo& k) {
  if (dialog_control* c = impl_->find(id)) {
    c->keys = k;
    // The stored text follows the keys, although text() formats the keys itself for a hot key.
    c->text = to_wide(format_hot_key(k));
    impl_->sync(*c);
  }
}

void dialog::set_status_parts(int id, const std::vector<int>& right_edges) {
  dialog_control* c = impl_->find(id);
  // An empty list is refused, so a bar that has parts always keeps at least part 0. resize keeps
  // the texts of parts that remain, gives new parts empty text and drops the rest.
  if (!c || right_edges.empty()) return;
  c->parts = right_edges;
  c->part_texts.resize(right_edges.size());
  impl_->sync(*c);
}

void dialog::set_status_text(int id, int part, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  // Out-of-range parts are ignored, including every part while the bar has none.
  if (!c || part < 0 || part >= int(c->part_texts.size())) return;
  c->part_texts[size_t(part)] = text;
  impl_->sync(*c);
}

std::wstring dialog::status_text(int id, int part) const {
  const dialog_control* c = impl_->find(id);
  if (!c || part < 0 || part >= int(c->part_texts.size())) return std::wstring();
  return c->part_texts[size_t(part)];
}

void dialog::append_text(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  c->text += text;
  // Only the appended piece reaches the widget. Unlike set_text, there is no sync and no
  // EN_CHANGE.
  if (c->widget) widget_append_text(*c, text);
}

}  // namespace platform::gui
