// What a user does to the controls, done by the program (a click, typing, picking an item or a value):
// the control changes and the dialog gets the notifications the user's own action would give.
#include "platform/gui/dialog_impl.h"

#include "platform/gui/desktop.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/hot_key_text.h"

#include <algorithm>

namespace platform::gui {

namespace {
// A control takes a user action only when it exists, is enabled and control_visible answers true;
// each action below returns silently otherwise, as a user could not reach it.
bool usable(const dialog::impl& d, const dialog_control* c) { return c && c->enabled && d.control_visible(*c); }

// A click on a list row: that row alone becomes selected (or is added with multi-select and add).
void select_row(dialog::impl& d, dialog_control& c, int item) {
  // Each row whose selection flips, with its LVIS_* bits from before the change, so every
  // notification can report old and new state.
  std::vector<std::pair<int, unsigned>> changed;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    // Only the picked row stays selected; every other row is cleared, whatever the list's style.
    bool now = int(i) == item;
    if (c.rows[i].selected != now) {
      unsigned before = (c.rows[i].selected ? LVIS_SELECTED : 0) | (c.rows[i].checked ? LVIS_CHECKED : 0);
      c.rows[i].selected = now;
      changed.emplace_back(int(i), before);
    }
  }
  if (c.spec.kind == control_kind::list_box) c.sel = item;
  // The widget is brought in line before any notification, so a handler that reads the control
  // sees the new selection.
  d.sync(c);
  if (c.spec.kind == control_kind::list_box) {
    // A list box gets one LBN_SELCHANGE, even when the picked row was already the only selected
    // one.
    d.command(c.spec.id, LBN_SELCHANGE);
    return;
  }
  // One LVN_ITEMCHANGED per changed row, in row order; e.g. with row 0 selected, picking row 2
  // sends row 0 (0x2 to 0) and then row 2 (0 to 0x2); re-picking row 0 sends none.
  for (auto& [row, before] : changed) {
    notify_info info;
    info.item = row;
    info.old_state = before;
    const list_row& r = c.rows[size_t(row)];
    info.new_state = (r.selected ? LVIS_SELECTED : 0) | (r.checked ? LVIS_CHECKED : 0);
    d.notify(c.spec.id, LVN_ITEMCHANGED, info);
  }
}
}  // namespace

void dialog::click(int id) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  switch (c->spec.kind) {
    case control_kind::check_box:
      // Check boxes and radio buttons change first and then fall through to the BN_CLICKED below.
      set_checked(*impl_, c, !c->checked);
      break;
    case control_kind::radio_button:
      set_checked(*impl_, c, true);
      break;
    case control_kind::hyperlink:
      // The address is opened only from items[0]; STN_CLICKED follows either way, and the early
      // return keeps BN_CLICKED from being sent.
      if (!c->items.empty()) open_uri(to_utf8(c->items[0]));
      impl_->command(id, STN_CLICKED);
      return;
    case control_kind::static_text:
      if (c->spec.style & ctl_notify) impl_->command(id, STN_CLICKED);
      return;
    case control_kind::push_button: break;
    // Other kinds ignore a click.
    default: return;
  }
  impl_->command(id, BN_CLICKED);
}

void dialog::type(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  if (c->spec.kind == control_kind::edit && !c->read_only) {
    set_text(id, text);  // sends EN_CHANGE
  } else if (c->spec.kind == control_kind::spin) {
    if (parse_number(text)) set_text(id, text);  // takes digits only: anything else leaves its number
  } else if (c->spec.kind == control_kind::combo_box && (c->spec.style & ctl_editable)) {
    // The selection becomes the last item equal to the typed text, or -1; with items {a, b, a},
    // typing a gives 2.
    c->text = text;
    c->sel = -1;
    for (size_t i = 0; i < c->items.size(); ++i)
      if (c->items[i] == text) c->sel = int(i);
    impl_->sync(*c);
    impl_->command(id, CBN_EDITCHANGE);
  }
}

void dialog::pick(int id, int index) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  switch (c->spec.kind) {
    case control_kind::combo_box:
      // An index outside the items or rows is ignored without a notification.
      if (index < 0 || index >= int(c->items.size())) return;
      select(id, index);
      impl_->command(id, CBN_SELCHANGE);
      break;
    case control_kind::list_box:
    case control_kind::list_view:
      if (index < 0 || index >= int(c->rows.size())) return;
      select_row(*impl_, *c, index);
      break;
    case control_kind::tab: {
      if (index < 0 || index >= int(c->items.size())) return;
      select_page(id, index);
      notify_info info;
      info.item = index;
      impl_->notify(id, TCN_SELCHANGE, info);
      break;
    }
    default: break;
  }
}

void dialog::pick_value(int id, const date_time& v) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c) || !valid_date_time(v)) return;
  // An invalid date is dropped above; the change notice carries an empty notify_info.
  set_value(id, v);
  impl_->notify(id, DTN_DATETIMECHANGE, notify_info{});
}

void dialog::slide(int id, int pos) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  set_position(id, pos);
  if (c->spec.kind == control_kind::spin)
    impl_->command(id, EN_CHANGE);
  else if (c->spec.kind == control_kind::slider)
    deliver(wm::hscroll, (uint64_t(uint16_t(c->pos)) << 16) | SB_THUMBPOSITION, id);
}

void dialog::pick_color(int id, uint32_t rgb) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  set_color(id, rgb);
  impl_->command(id, CLRN_CHANGE);
}

void dialog::press_keys(int id, const key_combo& k) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  // As the box on the screen takes them.
  const std::optional<hot_key_value> taken = hot_key_of_press(k.virtual_key, k.modifiers);
  // A combination the box would not take changes nothing and sends nothing.
  if (!taken) return;
  set_keys(id, *taken);
  impl_->command(id, HKN_CHANGE);
}

void dialog::tick(int list_id, int item, bool on) {
  dialog_control* c = impl_->find(list_id);
  if (!usable(*impl_, c) || c->spec.kind != control_kind::list_view || item < 0 || item >= int(c->rows.size())) return;
  list_row& r = c->rows[size_t(item)];
  // Ticking a box into the state it already has sends no notification.
  if (r.checked == on) return;
  notify_info info;
  info.item = item;
  info.old_state = (r.selected ? LVIS_SELECTED : 0) | (r.checked ? LVIS_CHECKED : 0);
  r.checked = on;
  info.new_state = (r.selected ? LVIS_SELECTED : 0) | (r.checked ? LVIS_CHECKED : 0);
  if (c->widget) widget_list_row_changed(*c, item);
  impl_->notify(list_id, LVN_ITEMCHANGED, info);
}

void dialog::click_list(int list_id, int item, int column, bool twice) {
  dialog_control* c = impl_->find(list_id);
  if (!usable(*impl_, c) || c->spec.kind != control_kind::list_view) return;
  // An item outside the rows becomes -1: no row is selected, and the notification keeps x and y at
  // 0.
  if (item >= 0 && item < int(c->rows.size())) select_row(*impl_, *c, item);
  else item = -1;
  notify_info info;
  info.item = item;
  info.column = column;
  if (item >= 0) {
    // The click lands at the cell's centre, in column 0 when column is negative; a cell at left
    // 10, width 100 gives x 60.
    rect r = list_view(*this, list_id).cell_rect(item, std::max(column, 0));
    info.x = r.left + r.width() / 2;
    info.y = r.top + r.height() / 2;
  }
  impl_->notify(list_id, twice ? NM_DBLCLK : NM_CLICK, info);
}

void dialog::click_column(int list_id, int column) {
  dialog_control* c = impl_->find(list_id);
  if (!usable(*impl_, c) || c->spec.kind != control_kind::list_view || column < 0 ||
      column >= int(c->columns.size()))
    return;
  notify_info info;
  info.column = column;
  impl_->notify(list_id, LVN_COLUMNCLICK, info);
}

void dialog::press_escape() {
  // Nothing happens before the dialog exists.
  if (impl_->exists) impl_->command(IDCANCEL, BN_CLICKED);
}

void dialog::press_enter() {
  if (!impl_->exists) return;
  platform::message m;
  m.window = handle();
  // A keydown with the Enter key code goes through the same dispatch as a real key press, so the
  // default-button handling there applies.
  m.id = wm::keydown;
  m.wparam = 0x0D;
  int64_t r = 0;
  impl_->dispatch(m, r);
}

}  // namespace platform::gui
