// The order of Tab in a dialog with pages: from the tab strip through the page shown, row by row, and on to
// the controls after the strip.
#include "platform/gui/dialog_impl.h"
#include "platform/gui/window_impl.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace platform::gui {

namespace {
// What never takes the focus stays out of the order: a group box around a page's rows would join them all.
bool takes_no_focus(const dialog_control& c) {
  switch (c.spec.kind) {
    case control_kind::static_text:
    case control_kind::picture:
    case control_kind::group_box:
    case control_kind::progress:
    case control_kind::status_bar: return true;
    default: return false;
  }
}

struct tab_stop {
  GtkWidget* widget;
  rect place;
  const dialog_control* control;  // null for a widget placed beside the controls (a child window)
};

// Rows top to bottom, each left to right: a place that starts above the middle of a row's first place lies in
// that row (a button beside a check box sits a little higher than the box).
void sort_in_rows(std::vector<tab_stop>& stops) {
  std::stable_sort(stops.begin(), stops.end(), [](const tab_stop& a, const tab_stop& b) {
    return a.place.top != b.place.top ? a.place.top < b.place.top : a.place.left < b.place.left;
  });
  for (size_t first = 0; first < stops.size();) {
    const rect& head = stops[first].place;
    size_t end = first + 1;
    while (end < stops.size() && stops[end].place.top < head.top + head.height() / 2) ++end;
    std::stable_sort(stops.begin() + long(first), stops.begin() + long(end),
                     [](const tab_stop& a, const tab_stop& b) { return a.place.left < b.place.left; });
    first = end;
  }
}

// The controls of a page lie beside its tab strip, not inside it: in screen order the strip would stand
// among them wherever its middle falls. Tab goes from the strip through the page shown, row by row, and on
// to the controls after the strip.
std::vector<GtkWidget*> tab_order(const dialog::impl& d, GtkWidget* layer) {
  std::vector<tab_stop> outside;
  std::map<std::pair<int, int>, std::vector<tab_stop>> pages;  // by tab control and page
  std::vector<GtkWidget*> controls;
  for (const auto& c : d.controls) {
    controls.push_back(c->widget);
    if (!c->widget || takes_no_focus(*c)) continue;
    const tab_stop stop{c->widget, c->px, c.get()};
    if (c->spec.tab_id >= 0 && d.find(c->spec.tab_id)) pages[{c->spec.tab_id, c->spec.page}].push_back(stop);
    else outside.push_back(stop);
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (std::find(controls.begin(), controls.end(), w) != controls.end()) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    outside.push_back({w, rect{a.x, a.y, a.x + a.width, a.y + a.height}, nullptr});
  }
  g_list_free(children);
  sort_in_rows(outside);
  std::vector<GtkWidget*> order;
  for (const tab_stop& stop : outside) {
    order.push_back(stop.widget);
    if (!stop.control || stop.control->spec.kind != control_kind::tab) continue;
    for (auto& [key, page] : pages) {
      if (key.first != stop.control->spec.id) continue;
      sort_in_rows(page);
      for (const tab_stop& s : page) order.push_back(s.widget);
    }
  }
  return order;
}

// Tab and Shift+Tab in the dialog's layer, as GTK's own move but in tab_order (the hidden pages' controls
// take no focus).
gboolean on_layer_focus(GtkWidget* layer, GtkDirectionType direction, gpointer data) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  std::vector<GtkWidget*> order = tab_order(*static_cast<const dialog::impl*>(data), layer);
  if (direction == GTK_DIR_TAB_BACKWARD) std::reverse(order.begin(), order.end());
  auto next = order.begin();
  if (GtkWidget* from = gtk_container_get_focus_child(GTK_CONTAINER(layer))) {
    const auto at = std::find(order.begin(), order.end(), from);
    if (at != order.end()) {
      if (gtk_widget_child_focus(*at, direction)) return TRUE;
      next = at + 1;
    }
  }
  for (; next != order.end(); ++next)
    if (gtk_widget_is_drawable(*next) && gtk_widget_child_focus(*next, direction)) return TRUE;
  // Past the last: the window starts again at the first.
  g_signal_stop_emission_by_name(layer, "focus");
  return FALSE;
}
}  // namespace

void widget_order_tab_pages(dialog::impl& d) {
  for (const auto& c : d.controls)
    if (c->spec.kind == control_kind::tab) {
      g_signal_connect(d.host->internals()->layer, "focus", G_CALLBACK(on_layer_focus), &d);
      return;
    }
}

}  // namespace platform::gui
