// A dialog's controls laid out for the room its window has, where that is less than its table asks.
#include "platform/gui/dialog_fit.h"

#include "platform/gui/dialog_impl.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace platform::gui {

namespace {

struct axis {
  int rect::*start;
  int rect::*end;
};
constexpr axis across{&rect::left, &rect::right}, down{&rect::top, &rect::bottom};

int extent(const rect& r, axis a) { return r.*a.end - r.*a.start; }

// Controls that show a part of what they hold, with a scroll bar for the rest.
bool gives_room(const fit_control& c) {
  switch (c.kind) {
    case control_kind::list_view:
    case control_kind::list_box:
    case control_kind::rich_text: return true;
    case control_kind::edit: return (c.style & ctl_multiline) != 0;
    default: return false;
  }
}

// The room a giving control keeps at the least: three rows of a list inside its frame, below a list view's
// column titles; 48 pixels of a box of text. At the usual text size a list row is 21 pixels high and the
// titles 18; all of it grows with the text.
int least_room(const fit_control& c, double text_scale) {
  constexpr int row = 21, frame = 2, titles = 18, text_lines = 48;
  int least = text_lines;
  if (c.kind == control_kind::list_box) least = 3 * row + frame;
  if (c.kind == control_kind::list_view) least = ((c.style & ctl_no_header) ? 0 : titles) + 3 * row + frame;
  return int(std::lround(least * text_scale));
}

void fit_axis(const std::vector<fit_control>& table, std::vector<rect>& places, axis a, int loss, double text_scale) {
  if (loss <= 0) return;
  int line = INT_MIN;
  for (const fit_control& c : table)
    if (gives_room(c) && extent(c.place, a) > 0) line = std::max(line, c.place.*a.end);
  if (line == INT_MIN) return;
  std::vector<const rect*> giving;
  int given = loss;
  for (const fit_control& c : table)
    if (gives_room(c) && extent(c.place, a) > 0 && c.place.*a.end == line) {
      giving.push_back(&c.place);
      given = std::min(given, std::max(0, extent(c.place, a) - least_room(c, text_scale)));
    }
  if (given <= 0) return;
  const auto holds_a_giving = [&](const rect& r) {
    return std::any_of(giving.begin(), giving.end(),
                       [&](const rect* g) { return r.*a.start <= g->*a.start && r.*a.end >= g->*a.end; });
  };
  for (size_t i = 0; i < table.size(); ++i) {
    const rect& t = table[i].place;
    if (t.*a.start >= line) {
      places[i].*a.start -= given;
      places[i].*a.end -= given;
    } else if (holds_a_giving(t)) {
      places[i].*a.end -= given;
    }
  }
}

}  // namespace

std::vector<rect> fit_places(const std::vector<fit_control>& controls, int asked_width, int asked_height, int width,
                             int height, double text_scale) {
  std::vector<rect> places;
  places.reserve(controls.size());
  for (const fit_control& c : controls) places.push_back(c.place);
  fit_axis(controls, places, across, asked_width - width, text_scale);
  fit_axis(controls, places, down, asked_height - height, text_scale);
  return places;
}

void fit_to_room(dialog::impl& d) {
  if (!d.host) return;
  std::vector<fit_control> table;
  table.reserve(d.controls.size());
  for (const auto& c : d.controls) table.push_back({c->table_px, c->spec.kind, c->spec.style});
  const rect asked = d.client_pixels(), room = d.host->client_rect();
  const std::vector<rect> places = fit_places(table, asked.width(), asked.height(), room.width(), room.height(),
                                              std::min(d.text_scale_x(), d.text_scale_y()));
  for (size_t i = 0; i < places.size(); ++i) {
    dialog_control& c = *d.controls[i];
    // A control the program placed itself stays where it put it.
    if (c.moved || c.px == places[i]) continue;
    const bool other_width = c.px.width() != places[i].width();
    c.px = places[i];
    if (!c.widget) continue;
    widget_move(d, c);
    // Its panels run to its right end.
    if (other_width && c.spec.kind == control_kind::status_bar) push_to_widget(d, c);
  }
}

}  // namespace platform::gui
