// The dialog's table in pixels: dialog units scaled by the font's base units, and every control's first
// values (place, text, items, range) taken from its line of the table.
#include "platform/gui/dialog_impl.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace platform::gui {

namespace {
// Rounded to the nearest pixel, halves away from zero.
int scale(int value, double numerator, int denominator) {
  // For example, 7 units at a base width of 6 give 7*6/4 = 10.5 -> 11, and -3 units give -4.5 ->
  // -5.
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

constexpr int k_status_height = 22;  // at the usual text size

// Every control's first date and time value comes from this one reading.
date_time now_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return date_time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}
}  // namespace

// Spaces and tabs around the number are dropped, one sign is allowed, and then only digits count:
// " 42 " gives 42 and "-7" gives -7, while "", "-" and "4x2" give nothing.
std::optional<long long> parse_number(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == L' ' || text[b] == L'\t')) ++b;
  while (e > b && (text[e - 1] == L' ' || text[e - 1] == L'\t')) --e;
  if (b == e) return std::nullopt;
  bool negative = text[b] == L'-';
  if (negative || text[b] == L'+') ++b;
  if (b == e) return std::nullopt;
  long long v = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    // Stops before v * 10 + 9 could pass the largest long long, so an overlong number gives
    // nothing instead of wrapping around.
    if (v > (9223372036854775807LL - 9) / 10) return std::nullopt;
    v = v * 10 + (text[i] - L'0');
  }
  return negative ? -v : v;
}

// A horizontal unit is a quarter of the base width, and a vertical unit is an eighth of the base
// height.
int dialog_units_to_pixels_x(int du, const base_units& u) { return scale(du, u.cx, 4); }
int dialog_units_to_pixels_y(int du, const base_units& u) { return scale(du, u.cy, 8); }

rect dialog_units_to_pixels(const control_place& p, const base_units& u) {
  int x = dialog_units_to_pixels_x(p.x, u), y = dialog_units_to_pixels_y(p.y, u);
  return rect{x, y, x + dialog_units_to_pixels_x(p.cx, u), y + dialog_units_to_pixels_y(p.cy, u)};
}

rect dialog::impl::client_pixels() const {
  if (spec.pixels) return rect{0, 0, spec.cx, spec.cy};
  return rect{0, 0, dialog_units_to_pixels_x(spec.cx, units), dialog_units_to_pixels_y(spec.cy, units)};
}

double dialog::impl::text_scale_x() const {
  // The ratio of the dialog's base units to the units the table was written for; it is 1.0 for a
  // table in pixels or one without units of its own.
  return spec.pixels || spec.units.cx <= 0 ? 1.0 : units.cx / spec.units.cx;
}

double dialog::impl::text_scale_y() const {
  return spec.pixels || spec.units.cy <= 0 ? 1.0 : units.cy / spec.units.cy;
}

// Rebuilds every control from the table, so earlier controls and their ids are dropped first.
void dialog::impl::build_controls() {
  controls.clear();
  by_id.clear();
  const rect client = client_pixels();
  const int width = client.width(), height = client.height();
  date_time now = now_local();
  for (const control_spec& s : spec.controls) {
    auto c = std::make_unique<dialog_control>();
    c->owner = this;
    c->spec = s;
    const control_place& p = s.place;
    c->px = spec.pixels ? rect{p.x, p.y, p.x + p.cx, p.y + p.cy} : dialog_units_to_pixels(p, units);
    // A status bar with no size in the table fills the full width at the bottom, 22 pixels tall
    // scaled by the text size: at a scale of 1.5 it is 33 pixels tall.
    if (s.kind == control_kind::status_bar && p.cx == 0 && p.cy == 0)
      c->px = rect{0, height - scale(k_status_height, text_scale_y(), 1), width, height};
    c->table_px = c->px;
    c->text = s.text;
    c->enabled = !(s.style & ctl_disabled);
    c->own_visible = !(s.style & ctl_hidden);
    c->read_only = (s.style & ctl_readonly) != 0;
    c->value = now;
    switch (s.kind) {
      case control_kind::combo_box:
        c->items = s.items;
        if (s.style & ctl_sort) std::sort(c->items.begin(), c->items.end());
        break;
      case control_kind::tab:
        c->items = s.items;
        // A tab starts on its first page, or at -1 when it has no pages.
        c->sel = s.items.empty() ? -1 : 0;
        break;
      case control_kind::list_box: {
        std::vector<std::wstring> items = s.items;
        if (s.style & ctl_sort) std::sort(items.begin(), items.end());
        for (const std::wstring& t : items) {
          list_row r;
          r.cells.push_back(t);
          c->rows.push_back(r);
        }
        // A list box becomes one column as wide as the control, with one row for each item.
        c->columns.push_back(list_column{L"", c->px.width()});
        break;
      }
      case control_kind::hyperlink:
        if (c->items.empty()) c->items.push_back(s.items.empty() ? s.text : s.items[0]);
        break;
      case control_kind::status_bar:
        c->parts = {-1};
        c->part_texts = {s.text};
        break;
      case control_kind::spin:
        // A spin's first position comes from its text, 0 when the text is not a number; it is
        // clamped to low..100, and the text is rewritten from the clamped number.
        c->pos = parse_number(s.text).value_or(0);
        c->high = 100;
        c->pos = std::clamp(c->pos, c->low, c->high);
        c->text = std::to_wstring(c->pos);
        break;
      default: break;
    }
    // IDC_STATIC is not indexed, and when an id repeats, the first control with it keeps the
    // entry.
    if (s.id != IDC_STATIC && !by_id.count(s.id)) by_id[s.id] = c.get();
    controls.push_back(std::move(c));
  }
}

}  // namespace platform::gui
