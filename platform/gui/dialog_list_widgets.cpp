// The widgets of list views and list boxes: a tree view whose rows are drawn from the rows in memory,
// told row by row of the program's changes, and turning selection, ticks and clicks into notifications.
#include "platform/gui/dialog_widgets_impl.h"

#include "platform/gui/gui_text.h"

#include <algorithm>
#include <cmath>

namespace platform::gui {

namespace {
struct cell_data {
  dialog_control* c;
  int column;
};

int row_of(GtkTreeModel* model, GtkTreeIter* iter) {
  GtkTreePath* path = gtk_tree_model_get_path(model, iter);
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return row;
}

void render_cell(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* model, GtkTreeIter* iter, gpointer data) {
  auto* cd = static_cast<cell_data*>(data);
  int row = row_of(model, iter);
  if (row < 0 || row >= int(cd->c->rows.size())) return;
  const list_row& lr = cd->c->rows[size_t(row)];
  std::string text = size_t(cd->column) < lr.cells.size() ? to_utf8(lr.cells[size_t(cd->column)]) : std::string();
  bool bold = size_t(cd->column) < lr.bold.size() && lr.bold[size_t(cd->column)];
  // A row coloured behind its text gets a text colour with it: the theme's (white in a dark theme) may not
  // read on the program's light colours.
  std::optional<uint32_t> text_colour = lr.fg;
  if (!text_colour && lr.bg) text_colour = readable_text_on(*lr.bg);
  GdkRGBA fg = rgba_of(text_colour.value_or(0)), bg = rgba_of(lr.bg.value_or(0xFFFFFF));
  g_object_set(r, "text", text.c_str(), "weight", bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, "foreground-rgba",
               text_colour ? &fg : nullptr, "cell-background-rgba", lr.bg ? &bg : nullptr, nullptr);
}

void render_check(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* model, GtkTreeIter* iter, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  int row = row_of(model, iter);
  if (row >= 0 && row < int(c->rows.size())) g_object_set(r, "active", c->rows[size_t(row)].checked ? TRUE : FALSE, nullptr);
}

void on_check_toggled(GtkCellRendererToggle*, gchar* path, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  int row = std::atoi(path);
  if (row < 0 || row >= int(c->rows.size()) || !user_change(*c)) return;
  c->owner->self->tick(c->spec.id, row, !c->rows[size_t(row)].checked);
}

unsigned row_state(const list_row& r) { return (r.selected ? LVIS_SELECTED : 0) | (r.checked ? LVIS_CHECKED : 0); }

void on_selection_changed(GtkTreeSelection* sel, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  std::vector<std::pair<int, unsigned>> changed;
  for (size_t i = 0; i < c->rows.size(); ++i) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(int(i), -1);
    bool now = gtk_tree_selection_path_is_selected(sel, path);
    gtk_tree_path_free(path);
    if (now != c->rows[i].selected) {
      changed.emplace_back(int(i), row_state(c->rows[i]));
      c->rows[i].selected = now;
    }
  }
  if (changed.empty()) return;
  if (c->spec.kind == control_kind::list_box) {
    c->sel = -1;
    for (size_t i = 0; i < c->rows.size() && c->sel < 0; ++i)
      if (c->rows[i].selected) c->sel = int(i);
    c->owner->command(c->spec.id, LBN_SELCHANGE);
    return;
  }
  for (auto& [row, before] : changed) {
    notify_info info;
    info.item = row;
    info.old_state = before;
    info.new_state = row_state(c->rows[size_t(row)]);
    c->owner->notify(c->spec.id, LVN_ITEMCHANGED, info);
  }
}

struct pending_click {
  std::weak_ptr<bool> alive;
  dialog::impl* owner;
  int id;
  int code;
  notify_info info;
};

// The click is told after the list has selected the row, as the original list did.
gboolean tell_click(gpointer data) {
  std::unique_ptr<pending_click> p(static_cast<pending_click*>(data));
  std::shared_ptr<bool> alive = p->alive.lock();
  if (!alive || !*alive) return G_SOURCE_REMOVE;
  dialog_control* c = p->owner->find(p->id);
  if (!c || !c->widget) return G_SOURCE_REMOVE;
  if (c->spec.kind == control_kind::list_box) {
    // A list box tells its double click as a command, and its right click (for its menu) as a notice.
    if (p->code == NM_DBLCLK) p->owner->command(p->id, LBN_DBLCLK);
    else if (p->code == NM_RCLICK) p->owner->notify(p->id, NM_RCLICK, p->info);
  } else {
    p->owner->notify(p->id, p->code, p->info);
  }
  return G_SOURCE_REMOVE;
}

void free_click(gpointer p) { delete static_cast<pending_click*>(p); }

gboolean on_list_press(GtkWidget* view, GdkEventButton* ev, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return FALSE;
  int code = ev->type == GDK_2BUTTON_PRESS ? NM_DBLCLK : ev->button == 3 ? NM_RCLICK : NM_CLICK;
  if (ev->type != GDK_BUTTON_PRESS && ev->type != GDK_2BUTTON_PRESS) return FALSE;
  if (ev->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view))) return FALSE;  // the header
  int wx = 0, wy = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), int(ev->x), int(ev->y), &wx, &wy);
  list_hit hit = widget_hit_test(*c, wx, wy);
  auto* p = new pending_click{c->owner->alive, c->owner, c->spec.id, code, notify_info{}};
  p->info.item = hit.item;
  p->info.column = hit.column;
  p->info.x = wx;
  p->info.y = wy;
  if (code == NM_RCLICK) {
    // A right click is told when the button comes up, as the original list did: a menu opened while the
    // button is still down would take its release for a choice and close again.
    g_object_set_data_full(G_OBJECT(view), "wendra-right-press", p, free_click);
    return FALSE;
  }
  g_idle_add(tell_click, p);
  return FALSE;
}

gboolean on_list_release(GtkWidget* view, GdkEventButton* ev, gpointer) {
  if (ev->button != 3) return FALSE;
  auto* p = static_cast<pending_click*>(g_object_steal_data(G_OBJECT(view), "wendra-right-press"));
  if (p) g_idle_add(tell_click, p);
  return FALSE;
}

// Shift+F10 and the Menu key ask for the list's menu as its right click does, for the selected row (the one
// with the cursor among several), brought into view: the point below it is where the menu goes.
gboolean on_list_popup_menu(GtkWidget* view, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return FALSE;
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &cursor, nullptr);
  int item = cursor ? gtk_tree_path_get_indices(cursor)[0] : -1;
  if (cursor) gtk_tree_path_free(cursor);
  if (item < 0 || item >= int(c->rows.size()) || !c->rows[size_t(item)].selected) {
    item = -1;
    for (size_t i = 0; i < c->rows.size() && item < 0; ++i)
      if (c->rows[i].selected) item = int(i);
  }
  auto* p = new pending_click{c->owner->alive, c->owner, c->spec.id, NM_RCLICK, notify_info{}};
  p->info.item = item;
  p->info.by_keys = true;
  if (item >= 0) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(item, -1);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, FALSE, 0, 0);
    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view), path, nullptr, &cell);
    gtk_tree_path_free(path);
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), cell.x, cell.y + cell.height, &p->info.x,
                                                      &p->info.y);
  }
  g_idle_add(tell_click, p);
  return TRUE;
}

void on_column_clicked(GtkTreeViewColumn* col, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  for (size_t i = 0; i < c->columns.size(); ++i)
    if (c->columns[i].view == col) {
      notify_info info;
      info.column = int(i);
      c->owner->notify(c->spec.id, LVN_COLUMNCLICK, info);
    }
}
}  // namespace

GtkWidget* make_list(dialog_control& c) {
  c.store = gtk_list_store_new(1, G_TYPE_INT);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c.store));
  g_object_unref(c.store);  // the view holds it
  bool box = c.spec.kind == control_kind::list_box;
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), !box && !(c.spec.style & ctl_no_header));
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  gtk_tree_selection_set_mode(sel, (c.spec.style & ctl_multi_select) ? GTK_SELECTION_MULTIPLE : GTK_SELECTION_SINGLE);
  g_signal_connect(sel, "changed", G_CALLBACK(on_selection_changed), &c);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_list_press), &c);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_list_release), nullptr);
  g_signal_connect(view, "popup-menu", G_CALLBACK(on_list_popup_menu), &c);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  c.inner = view;
  widget_list_columns_changed(c);
  widget_list_rows_changed(c);
  return scroll;
}

void widget_list_rows_changed(dialog_control& c) {
  if (!c.store) return;
  GtkTreeModel* model = GTK_TREE_MODEL(c.store);
  int have = gtk_tree_model_iter_n_children(model, nullptr);
  int want = int(c.rows.size());
  {
    quiet_scope q(c);
    for (; have < want; ++have) gtk_list_store_insert_with_values(c.store, nullptr, -1, 0, have, -1);
    while (have > want) {
      GtkTreeIter iter;
      if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, --have)) break;
      gtk_list_store_remove(c.store, &iter);
    }
    // The rows are drawn from the values in memory: every row is told.
    for (int i = 0; i < want; ++i) widget_list_row_changed(c, i);
  }
  push_to_widget(*c.owner, c);
}

// The single-row changes tell the view about that row only: a list of thousands of rows that the program
// rewrites cell by cell would otherwise be redrawn once per row and cell.
void widget_list_row_inserted(dialog_control& c, int item) {
  if (!c.store) return;
  quiet_scope q(c);
  GtkTreeIter iter;
  // Rows after it move down with their values in memory, which the cells are drawn from by position.
  gtk_list_store_insert(c.store, &iter, item);
}

void widget_list_row_deleted(dialog_control& c, int item) {
  if (!c.store) return;
  quiet_scope q(c);
  GtkTreeIter iter;
  if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c.store), &iter, nullptr, item)) gtk_list_store_remove(c.store, &iter);
}

void widget_list_row_changed(dialog_control& c, int item) {
  if (!c.store) return;
  GtkTreeModel* model = GTK_TREE_MODEL(c.store);
  GtkTreeIter iter;
  if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, item)) return;
  quiet_scope q(c);
  GtkTreePath* path = gtk_tree_path_new_from_indices(item, -1);
  gtk_tree_model_row_changed(model, path, &iter);
  gtk_tree_path_free(path);
}

void widget_list_row_selected(dialog_control& c, int item) {
  if (!c.inner || item < 0 || item >= int(c.rows.size())) return;
  quiet_scope q(c);
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner));
  GtkTreePath* path = gtk_tree_path_new_from_indices(item, -1);
  // In single selection the view drops the other row itself, as the rows in memory did.
  if (c.rows[size_t(item)].selected) gtk_tree_selection_select_path(sel, path);
  else gtk_tree_selection_unselect_path(sel, path);
  gtk_tree_path_free(path);
}

void widget_list_columns_changed(dialog_control& c) {
  GtkTreeView* view = GTK_TREE_VIEW(c.inner);
  while (GtkTreeViewColumn* col = gtk_tree_view_get_column(view, 0)) gtk_tree_view_remove_column(view, col);
  c.check_column = nullptr;
  if (c.spec.style & ctl_checkboxes) {
    GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
    g_signal_connect(toggle, "toggled", G_CALLBACK(on_check_toggled), &c);
    c.check_column = gtk_tree_view_column_new();
    gtk_tree_view_column_pack_start(c.check_column, toggle, FALSE);
    gtk_tree_view_column_set_cell_data_func(c.check_column, toggle, render_check, &c, nullptr);
    gtk_tree_view_append_column(view, c.check_column);
  }
  for (size_t i = 0; i < c.columns.size(); ++i) {
    list_column& lc = c.columns[i];
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    // A report view's text longer than its column ends in "…" at the column's edge, as a list view's
    // does, instead of being cut there through a glyph.
    if (c.spec.kind == control_kind::list_view) g_object_set(r, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    lc.view = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(lc.view, to_utf8(lc.caption).c_str());
    gtk_tree_view_column_pack_start(lc.view, r, TRUE);
    gtk_tree_view_column_set_cell_data_func(lc.view, r, render_cell, new cell_data{&c, int(i)},
                                            [](gpointer p) { delete static_cast<cell_data*>(p); });
    gtk_tree_view_column_set_sizing(lc.view, GTK_TREE_VIEW_COLUMN_FIXED);
    // The program's widths are at the usual text size: the column grows with the text it shows.
    gtk_tree_view_column_set_fixed_width(lc.view, std::max(int(std::lround(lc.width * c.owner->text_scale_x())), 1));
    gtk_tree_view_column_set_visible(lc.view, lc.width > 0);
    gtk_tree_view_column_set_resizable(lc.view, TRUE);
    gtk_tree_view_column_set_clickable(lc.view, TRUE);
    g_signal_connect(lc.view, "clicked", G_CALLBACK(on_column_clicked), &c);
    gtk_tree_view_append_column(view, lc.view);
  }
}

list_hit widget_hit_test(const dialog_control& c, int x, int y) {
  list_hit hit;
  int bx = 0, by = 0;
  gtk_tree_view_convert_widget_to_bin_window_coords(GTK_TREE_VIEW(c.inner), x, y, &bx, &by);
  if (by < 0) return hit;
  GtkTreePath* path = nullptr;
  GtkTreeViewColumn* col = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(c.inner), bx, by, &path, &col, nullptr, nullptr)) return hit;
  hit.item = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  hit.column = 0;
  for (size_t i = 0; i < c.columns.size(); ++i)
    if (c.columns[i].view == col) hit.column = int(i);
  return hit;
}

rect widget_cell_rect(const dialog_control& c, int item, int column) {
  GtkTreeViewColumn* col = size_t(column) < c.columns.size() ? c.columns[size_t(column)].view : nullptr;
  GtkTreePath* path = gtk_tree_path_new_from_indices(item, -1);
  GdkRectangle r{};
  gtk_tree_view_get_background_area(GTK_TREE_VIEW(c.inner), path, col, &r);
  gtk_tree_path_free(path);
  int x = 0, y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(c.inner), r.x, r.y, &x, &y);
  return rect{x, y, x + r.width, y + r.height};
}

int widget_row_height(const dialog_control& c) {
  if (c.rows.empty()) return 18;
  return widget_cell_rect(c, 0, 0).height();
}

void widget_ensure_visible(dialog_control& c, int item) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(item, -1);
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(c.inner), path, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(path);
}

int widget_top_index(const dialog_control& c) {
  GtkTreePath *start = nullptr, *end = nullptr;
  if (!gtk_tree_view_get_visible_range(GTK_TREE_VIEW(c.inner), &start, &end)) return 0;
  int top = gtk_tree_path_get_indices(start)[0];
  gtk_tree_path_free(start);
  gtk_tree_path_free(end);
  return top;
}

}  // namespace platform::gui
