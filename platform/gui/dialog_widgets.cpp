// The GTK widgets of the dialog controls: made from the table, kept in step with the values in memory,
// and turning what the user does into the dialog's notifications.
#include "platform/gui/canvas_impl.h"
#include "platform/gui/desktop.h"
#include "platform/gui/dialog_impl.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/hot_key_text.h"
#include "platform/gui/window_impl.h"

#include <algorithm>

namespace platform::gui {
namespace {

// Holds the program's changes away from the notifications.
struct quiet_scope {
  explicit quiet_scope(dialog_control& c) : c_(c) { ++c_.quiet; }
  ~quiet_scope() { --c_.quiet; }
  dialog_control& c_;
};

bool user_change(const dialog_control& c) { return c.quiet == 0; }

GdkRGBA rgba_of(uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}
uint32_t rgb_of(const GdkRGBA& c) {
  auto part = [](double v) { return uint32_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return (part(c.red) << 16) | (part(c.green) << 8) | part(c.blue);
}

std::string text_of_entry(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

std::string text_of_view(GtkWidget* view) {
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(b, &start, &end);
  gchar* t = gtk_text_buffer_get_text(b, &start, &end, FALSE);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

// ---- program-painted controls ----

// A control the program paints takes exactly its place: none of the theme's padding or minimum sizes.
void mark_painted(GtkWidget* w) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".wendra-painted, .wendra-painted * { min-width: 0; min-height: 0; padding: 0;"
                                    " margin: 0; border-width: 0; outline-width: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(w), "wendra-painted");
  if (GTK_IS_BIN(w))
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w)))
      gtk_style_context_add_class(gtk_widget_get_style_context(child), "wendra-painted");
}

// Dialog controls in the sizes the tables give them: the dialog font (9 points, as the tables' dialog
// units assume) and the theme's paddings and minimum heights cut down so that a button, an edit or a
// number box fits a row of 20 to 26 pixels and a check box or radio button one of 18.
const char* const k_dialog_css =
    ".wendra-dialog { font-size: 9pt; }"
    ".wendra-dialog button:not(.wendra-painted) { padding: 1px 4px; min-height: 16px; min-width: 16px; }"
    ".wendra-dialog entry { padding: 1px 3px; min-height: 16px; }"
    ".wendra-dialog spinbutton { min-height: 16px; }"
    ".wendra-dialog spinbutton entry { min-width: 0; }"
    ".wendra-dialog spinbutton button { padding: 0 1px; min-width: 14px; min-height: 0; }"
    ".wendra-dialog combobox button { padding: 1px 3px; min-height: 16px; }"
    ".wendra-dialog combobox entry { min-width: 0; }"
    ".wendra-dialog checkbutton, .wendra-dialog radiobutton { padding: 0; min-height: 0; }"
    ".wendra-dialog check, .wendra-dialog radio { min-width: 13px; min-height: 13px; margin: 0 4px 0 0;"
    " -gtk-icon-transform: scale(0.8); }"
    ".wendra-dialog notebook > header > tabs > tab { padding: 2px 8px; min-height: 0; min-width: 0; }"
    ".wendra-dialog scale { padding: 4px 6px; min-height: 0; }"
    ".wendra-dialog treeview.view header button { padding: 1px 4px; min-height: 0; }"
    ".wendra-dialog progressbar trough, .wendra-dialog progressbar progress { min-height: 6px; }"
    ".wendra-dialog .wendra-picker { background-color: @theme_base_color; padding: 0 2px; }"
    ".wendra-dialog .wendra-picker entry { padding: 0; min-height: 0; min-width: 0; border: none;"
    " box-shadow: none; background: transparent; }";

void install_dialog_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, k_dialog_css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

gboolean on_paint_control(GtkWidget* w, cairo_t* cr, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!c->paint) return FALSE;
  GtkStateFlags s = gtk_widget_get_state_flags(w);
  control_paint_state state;
  state.hover = (s & GTK_STATE_FLAG_PRELIGHT) != 0;
  state.pressed = (s & GTK_STATE_FLAG_ACTIVE) != 0;
  state.focused = (s & GTK_STATE_FLAG_FOCUSED) != 0 || gtk_widget_has_focus(w);
  state.disabled = (s & GTK_STATE_FLAG_INSENSITIVE) != 0;
  state.checked = c->checked;
  cairo_canvas canvas(cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
  c->paint(canvas, state);
  return TRUE;
}

// ---- signals ----

void on_button_clicked(GtkButton*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (user_change(*c)) c->owner->command(c->spec.id, BN_CLICKED);
}

void on_toggled(GtkToggleButton* b, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  bool on = gtk_toggle_button_get_active(b);
  if (c->spec.kind == control_kind::radio_button) {
    c->checked = on;
    if (!on) return;  // the one that went off; the one that came on tells
    for (auto& other : c->owner->controls)
      if (other.get() != c && other->spec.kind == control_kind::radio_button && other->widget &&
          !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(other->inner)))
        other->checked = false;
  } else {
    c->checked = on;
  }
  c->owner->command(c->spec.id, BN_CLICKED);
}

void on_entry_changed(GtkEditable* e, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  c->text = to_wide(gtk_entry_get_text(GTK_ENTRY(e)));
  c->owner->command(c->spec.id, EN_CHANGE);
}

void on_buffer_changed(GtkTextBuffer*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  c->text = to_wide(text_of_view(c->inner));
  c->owner->command(c->spec.id, EN_CHANGE);
}

// Number-only edits take digits only.
void on_insert_digits(GtkEditable* e, gchar* text, gint length, gint*, gpointer) {
  for (gint i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') {
      g_signal_stop_emission_by_name(e, "insert-text");
      gdk_display_beep(gdk_display_get_default());
      return;
    }
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return FALSE;
  c->owner->command(c->spec.id, c->spec.kind == control_kind::combo_box ? CBN_SETFOCUS : EN_SETFOCUS);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return FALSE;
  c->owner->command(c->spec.id, c->spec.kind == control_kind::combo_box ? CBN_KILLFOCUS : EN_KILLFOCUS);
  return FALSE;
}

void on_spin_changed(GtkSpinButton* s, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  c->pos = gtk_spin_button_get_value_as_int(s);
  c->text = std::to_wstring(c->pos);
  c->owner->command(c->spec.id, EN_CHANGE);
}

void on_combo_changed(GtkComboBox* box, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  int active = gtk_combo_box_get_active(box);
  if (active >= 0 && active < int(c->items.size())) {
    c->sel = active;
    c->text = c->items[size_t(active)];
    c->owner->command(c->spec.id, CBN_SELCHANGE);
  } else if (gtk_combo_box_get_has_entry(box)) {
    c->sel = -1;
    c->text = to_wide(text_of_entry(gtk_bin_get_child(GTK_BIN(box))));
    c->owner->command(c->spec.id, CBN_EDITCHANGE);
  }
}

void on_slider_changed(GtkRange* r, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  c->pos = int(gtk_range_get_value(r) + 0.5);
  c->owner->self->deliver(wm::hscroll, (uint64_t(uint16_t(c->pos)) << 16) | SB_THUMBTRACK, c->spec.id);
}

void on_switch_page(GtkNotebook*, GtkWidget*, guint page, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  c->sel = int(page);
  c->owner->sync_visibility();
  notify_info info;
  info.item = int(page);
  c->owner->notify(c->spec.id, TCN_SELCHANGE, info);
}

int picker_field_value(const dialog_control& c, int i);
void set_picker_field(dialog_control& c, int i, int value);

date_time picker_value(const dialog_control& c) {
  date_time v = c.value;
  int a = picker_field_value(c, 0), b = picker_field_value(c, 1), d = picker_field_value(c, 2);
  if (c.spec.kind == control_kind::date_picker) {
    v.year = a;
    v.month = b;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    v.day = std::min(d, b == 2 && !leap ? 28 : days[std::clamp(b, 1, 12) - 1]);
  } else {
    v.hour = a;
    v.minute = b;
    v.second = d;
  }
  return v;
}

void on_picker_changed(GtkEditable* field, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  // A part being typed counts once it holds a number; an empty one waits.
  if (!*gtk_entry_get_text(GTK_ENTRY(field))) return;
  date_time v = picker_value(*c);
  if (v == c->value) return;
  c->value = v;
  if (c->spec.kind == control_kind::date_picker && picker_field_value(*c, 2) != v.day) {
    quiet_scope q(*c);
    set_picker_field(*c, 2, v.day);  // 31 in a short month
  }
  c->owner->notify(c->spec.id, DTN_DATETIMECHANGE, notify_info{});
}

void on_color_set(GtkColorButton* b, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  GdkRGBA rgba;
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(b), &rgba);
  if (!user_change(*c)) return;
  c->colour = rgb_of(rgba);
  c->owner->command(c->spec.id, CLRN_CHANGE);
}

gboolean on_activate_link(GtkLabel*, gchar*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return TRUE;
  if (!c->items.empty()) open_uri(to_utf8(c->items[0]));
  c->owner->command(c->spec.id, STN_CLICKED);
  return TRUE;  // opened by us, not by GTK
}

gboolean on_static_click(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (user_change(*c) && ev->button == 1) c->owner->command(c->spec.id, STN_CLICKED);
  return FALSE;
}

// The virtual key of a key press in a hot-key box; 0 for the modifier keys themselves.
unsigned virtual_key_of(guint keyval) {
  guint upper = gdk_keyval_to_upper(keyval);
  if ((upper >= GDK_KEY_A && upper <= GDK_KEY_Z) || (upper >= GDK_KEY_0 && upper <= GDK_KEY_9)) return upper;
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return 0x70 + (keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_BackSpace: return 0x08;
    case GDK_KEY_Tab: return 0x09;
    case GDK_KEY_Return: return 0x0D;
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_space: return 0x20;
    case GDK_KEY_Page_Up: return 0x21;
    case GDK_KEY_Page_Down: return 0x22;
    case GDK_KEY_End: return 0x23;
    case GDK_KEY_Home: return 0x24;
    case GDK_KEY_Left: return 0x25;
    case GDK_KEY_Up: return 0x26;
    case GDK_KEY_Right: return 0x27;
    case GDK_KEY_Down: return 0x28;
    case GDK_KEY_Insert: return 0x2D;
    case GDK_KEY_Delete: return 0x2E;
    default: return 0;
  }
}

gboolean on_hot_key_press(GtkWidget*, GdkEventKey* ev, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  unsigned vk = virtual_key_of(ev->keyval);
  if (!vk || !user_change(*c)) return TRUE;
  key_combo k;
  k.virtual_key = vk;
  if (ev->state & GDK_SHIFT_MASK) k.modifiers |= mod::shift;
  if (ev->state & GDK_CONTROL_MASK) k.modifiers |= mod::control;
  if (ev->state & GDK_MOD1_MASK) k.modifiers |= mod::alt;
  c->owner->self->set_keys(c->spec.id, k);
  c->owner->command(c->spec.id, HKN_CHANGE);
  return TRUE;
}

// ---- list views and list boxes ----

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
  GdkRGBA fg = rgba_of(lr.fg.value_or(0)), bg = rgba_of(lr.bg.value_or(0xFFFFFF));
  g_object_set(r, "text", text.c_str(), "weight", bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, "foreground-rgba",
               lr.fg ? &fg : nullptr, "cell-background-rgba", lr.bg ? &bg : nullptr, nullptr);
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
  g_idle_add(tell_click, p);
  return FALSE;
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
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  c.inner = view;
  widget_list_columns_changed(c);
  widget_list_rows_changed(c, 0);
  return scroll;
}

// A number box: as narrow as its place allows (the text field gives way, not the arrows).
GtkWidget* make_spin(double low, double high) {
  GtkWidget* s = gtk_spin_button_new_with_range(low, high, 1);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(s), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(s), 1);
  return s;
}

// Date and time pickers: one framed field of three parts (year-month-day, hour:minute:second), each a
// digits-only text as wide as its digits; up and down keys and the wheel step a part within its range.
constexpr int k_picker_low[2][3] = {{1601, 1, 1}, {0, 0, 0}}, k_picker_high[2][3] = {{9999, 12, 31}, {23, 59, 59}};

int picker_row(const dialog_control& c) { return c.spec.kind == control_kind::date_picker ? 0 : 1; }

int picker_part(const dialog_control& c, GtkWidget* field) {
  for (int i = 0; i < 3; ++i)
    if (c.spins[i] == field) return i;
  return 0;
}

int picker_field_value(const dialog_control& c, int i) {
  const char* t = gtk_entry_get_text(GTK_ENTRY(c.spins[i]));
  int v = std::atoi(t ? t : "");
  return std::clamp(v, k_picker_low[picker_row(c)][i], k_picker_high[picker_row(c)][i]);
}

void set_picker_field(dialog_control& c, int i, int value) {
  char text[8];
  g_snprintf(text, sizeof text, i == 0 && picker_row(c) == 0 ? "%04d" : "%02d", value);
  if (std::string(gtk_entry_get_text(GTK_ENTRY(c.spins[i]))) != text) gtk_entry_set_text(GTK_ENTRY(c.spins[i]), text);
}

void picker_step(dialog_control& c, GtkWidget* field, int delta) {
  int i = picker_part(c, field);
  int low = k_picker_low[picker_row(c)][i], high = k_picker_high[picker_row(c)][i];
  int v = picker_field_value(c, i) + delta;
  if (v > high) v = low;
  if (v < low) v = high;
  set_picker_field(c, i, v);  // "changed" tells the dialog
}

gboolean on_picker_key(GtkWidget* field, GdkEventKey* ev, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (ev->keyval == GDK_KEY_Up || ev->keyval == GDK_KEY_KP_Up) picker_step(*c, field, 1);
  else if (ev->keyval == GDK_KEY_Down || ev->keyval == GDK_KEY_KP_Down) picker_step(*c, field, -1);
  else return FALSE;
  return TRUE;
}

gboolean on_picker_scroll(GtkWidget* field, GdkEventScroll* ev, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (ev->direction == GDK_SCROLL_UP) picker_step(*c, field, 1);
  else if (ev->direction == GDK_SCROLL_DOWN) picker_step(*c, field, -1);
  else return FALSE;
  return TRUE;
}

// A digit typed into a full part starts it anew, as a user typing a new hour over the old one expects.
void on_picker_insert(GtkEditable* e, gchar* text, gint length, gint*, gpointer) {
  GtkEntry* entry = GTK_ENTRY(e);
  int start = 0, end = 0;
  if (gtk_entry_get_text_length(entry) < gtk_entry_get_max_length(entry) ||
      gtk_editable_get_selection_bounds(e, &start, &end) || length <= 0)
    return;
  g_signal_stop_emission_by_name(e, "insert-text");
  std::string typed(text, size_t(std::min(length, gtk_entry_get_max_length(entry))));
  gtk_entry_set_text(entry, typed.c_str());
  gtk_editable_set_position(e, -1);
}

// A part left half typed shows the value it stands for again.
gboolean on_picker_focus_out(GtkWidget* field, GdkEvent*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  quiet_scope q(*c);
  push_to_widget(*c->owner, *c);
  return FALSE;
}

GtkWidget* make_picker(dialog_control& c) {
  bool date = c.spec.kind == control_kind::date_picker;
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "wendra-picker");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) gtk_box_pack_start(GTK_BOX(box), gtk_label_new(date ? "-" : ":"), FALSE, FALSE, 0);
    int digits = i == 0 && date ? 4 : 2;
    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(field), FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(field), digits);
    gtk_entry_set_max_width_chars(GTK_ENTRY(field), digits);
    gtk_entry_set_max_length(GTK_ENTRY(field), digits);
    gtk_entry_set_alignment(GTK_ENTRY(field), 0.5f);
    gtk_widget_add_events(field, GDK_SCROLL_MASK);
    g_signal_connect(field, "insert-text", G_CALLBACK(on_insert_digits), &c);
    g_signal_connect(field, "insert-text", G_CALLBACK(on_picker_insert), &c);
    g_signal_connect(field, "changed", G_CALLBACK(on_picker_changed), &c);
    g_signal_connect(field, "key-press-event", G_CALLBACK(on_picker_key), &c);
    g_signal_connect(field, "scroll-event", G_CALLBACK(on_picker_scroll), &c);
    g_signal_connect(field, "focus-out-event", G_CALLBACK(on_picker_focus_out), &c);
    c.spins[i] = field;
    gtk_box_pack_start(GTK_BOX(box), field, FALSE, FALSE, 0);
  }
  c.parts_box = box;
  return frame;
}

GtkWidget* make_text_view(dialog_control& c, bool editable) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), editable);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_buffer_changed), &c);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                 (c.spec.style & ctl_vscroll) || c.spec.kind == control_kind::rich_text
                                     ? GTK_POLICY_ALWAYS
                                     : GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  c.inner = view;
  return scroll;
}

GtkWidget* make_widget(dialog::impl& d, dialog_control& c, GtkWidget*& previous_radio) {
  const control_spec& s = c.spec;
  std::string text = to_utf8(c.text);
  bool painted = (s.style & ctl_owner_draw) != 0;
  if (s.kind != control_kind::radio_button && (s.style & ctl_group)) previous_radio = nullptr;
  switch (s.kind) {
    case control_kind::static_text: {
      if (painted) return c.inner = gtk_drawing_area_new();
      GtkWidget* label = gtk_label_new(text.c_str());
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_xalign(GTK_LABEL(label), (s.style & ctl_center) ? 0.5f : (s.style & ctl_right) ? 1.0f : 0.0f);
      gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_justify(GTK_LABEL(label), (s.style & ctl_center)  ? GTK_JUSTIFY_CENTER
                                              : (s.style & ctl_right) ? GTK_JUSTIFY_RIGHT
                                                                      : GTK_JUSTIFY_LEFT);
      gtk_widget_set_size_request(label, c.px.width(), -1);
      c.inner = label;
      GtkWidget* events = gtk_event_box_new();
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(events), FALSE);
      gtk_container_add(GTK_CONTAINER(events), label);
      if (s.style & ctl_notify) g_signal_connect(events, "button-release-event", G_CALLBACK(on_static_click), &c);
      return events;
    }
    case control_kind::picture: {
      GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(text.c_str(), std::max(c.px.width(), 1),
                                                        std::max(c.px.height(), 1), FALSE, nullptr);
      GtkWidget* img = pb ? gtk_image_new_from_pixbuf(pb) : gtk_image_new();
      if (pb) g_object_unref(pb);
      return c.inner = img;
    }
    case control_kind::group_box: return c.inner = gtk_frame_new(text.empty() ? nullptr : text.c_str());
    case control_kind::push_button: {
      GtkWidget* b = gtk_button_new_with_label(text.c_str());
      g_signal_connect(b, "clicked", G_CALLBACK(on_button_clicked), &c);
      return c.inner = b;
    }
    case control_kind::check_box: {
      GtkWidget* b = gtk_check_button_new_with_label(text.c_str());
      g_signal_connect(b, "toggled", G_CALLBACK(on_toggled), &c);
      return c.inner = b;
    }
    case control_kind::radio_button: {
      GtkWidget* b = nullptr;
      if (!previous_radio || (s.style & ctl_group)) {
        // The group's hidden member is on while none of the visible ones is.
        c.spare_radio = GTK_WIDGET(g_object_ref_sink(gtk_radio_button_new(nullptr)));
        b = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(c.spare_radio), text.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.spare_radio), TRUE);
      } else {
        b = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(previous_radio), text.c_str());
      }
      previous_radio = b;
      g_signal_connect(b, "toggled", G_CALLBACK(on_toggled), &c);
      return c.inner = b;
    }
    case control_kind::edit:
      if (s.style & ctl_multiline) return make_text_view(c, !c.read_only);
      [[fallthrough]];
    case control_kind::hot_key: {
      GtkWidget* e = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(e), 1);  // as wide as its place, not GTK's 150 pixels at least
      if (s.kind == control_kind::hot_key) {
        gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
        g_signal_connect(e, "key-press-event", G_CALLBACK(on_hot_key_press), &c);
        return c.inner = e;
      }
      if (s.style & ctl_password) gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
      if (s.style & ctl_number) g_signal_connect(e, "insert-text", G_CALLBACK(on_insert_digits), &c);
      g_signal_connect(e, "changed", G_CALLBACK(on_entry_changed), &c);
      g_signal_connect(e, "focus-in-event", G_CALLBACK(on_focus_in), &c);
      g_signal_connect(e, "focus-out-event", G_CALLBACK(on_focus_out), &c);
      return c.inner = e;
    }
    case control_kind::rich_text: return make_text_view(c, false);
    case control_kind::spin: {
      GtkWidget* sp = make_spin(c.low, c.high);
      g_signal_connect(sp, "value-changed", G_CALLBACK(on_spin_changed), &c);
      return c.inner = sp;
    }
    case control_kind::combo_box: {
      GtkWidget* box = (s.style & ctl_editable) ? gtk_combo_box_text_new_with_entry() : gtk_combo_box_text_new();
      if (s.style & ctl_editable) gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))), 1);
      g_signal_connect(box, "changed", G_CALLBACK(on_combo_changed), &c);
      return c.inner = box;
    }
    case control_kind::list_box:
    case control_kind::list_view: return make_list(c);
    case control_kind::slider: {
      GtkWidget* sc = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(sc), FALSE);
      g_signal_connect(sc, "value-changed", G_CALLBACK(on_slider_changed), &c);
      return c.inner = sc;
    }
    case control_kind::tab: {
      GtkWidget* nb = gtk_notebook_new();
      for (const std::wstring& page : c.items)
        gtk_notebook_append_page(GTK_NOTEBOOK(nb), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                                 gtk_label_new(to_utf8(page).c_str()));
      g_signal_connect(nb, "switch-page", G_CALLBACK(on_switch_page), &c);
      return c.inner = nb;
    }
    case control_kind::date_picker:
    case control_kind::time_picker: return make_picker(c);
    case control_kind::color_button: {
      GtkWidget* b = gtk_color_button_new();
      g_signal_connect(b, "color-set", G_CALLBACK(on_color_set), &c);
      return c.inner = b;
    }
    case control_kind::hyperlink: {
      GtkWidget* label = gtk_label_new(nullptr);
      g_signal_connect(label, "activate-link", G_CALLBACK(on_activate_link), &c);
      return c.inner = label;
    }
    case control_kind::progress: return c.inner = gtk_progress_bar_new();
    case control_kind::status_bar: {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      c.parts_box = box;
      return box;
    }
  }
  (void)d;
  return gtk_label_new(nullptr);
}

void fill_status_bar(dialog_control& c) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(c.parts_box));
  for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  int left = 0;
  for (size_t i = 0; i < c.parts.size(); ++i) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    GtkWidget* label = gtk_label_new(to_utf8(c.part_texts[i]).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_container_add(GTK_CONTAINER(frame), label);
    int right = c.parts[i] < 0 ? c.px.width() : c.parts[i];
    gtk_widget_set_size_request(frame, std::max(right - left, 1), -1);
    gtk_box_pack_start(GTK_BOX(c.parts_box), frame, c.parts[i] < 0, TRUE, 0);
    left = right;
  }
  gtk_widget_show_all(c.parts_box);
}

}  // namespace

// ---- the dialog's calls ----

void make_widgets(dialog::impl& d) {
  install_dialog_style();
  gtk_style_context_add_class(gtk_widget_get_style_context(d.host->internals()->top), "wendra-dialog");
  GtkWidget* previous_radio = nullptr;
  for (auto& cp : d.controls) {
    dialog_control& c = *cp;
    c.widget = make_widget(d, c, previous_radio);
    g_signal_connect(c.inner ? c.inner : c.widget, "draw", G_CALLBACK(on_paint_control), &c);
    if (c.paint || (c.spec.style & ctl_owner_draw)) widget_painted(c);
    put_in_layer(*d.host, c.widget, c.px);
    gtk_widget_show_all(c.widget);
    push_to_widget(d, c);
    widget_enable(c);
    if (c.font_points > 0 || c.text_colour) widget_font(c);
  }
  d.sync_visibility();
}

void drop_widgets(dialog::impl& d) {
  // What the widgets say while they go is nobody's news; these controls get no widgets again (a dialog
  // made anew makes new controls).
  for (auto& c : d.controls) c->quiet += 1 << 20;
  // The host window takes the widgets with it; only the spare radio buttons are ours.
  for (auto& c : d.controls) {
    if (c->spare_radio) g_object_unref(c->spare_radio);
    c->spare_radio = nullptr;
    c->widget = c->inner = c->parts_box = nullptr;
    c->spins[0] = c->spins[1] = c->spins[2] = nullptr;
    c->store = nullptr;
    c->check_column = nullptr;
    for (list_column& col : c->columns) col.view = nullptr;
  }
  if (d.host) d.host->hide();
}

void push_to_widget(dialog::impl& d, dialog_control& c) {
  if (!c.widget) return;
  quiet_scope q(c);
  std::string text = to_utf8(c.text);
  switch (c.spec.kind) {
    case control_kind::static_text:
      if (GTK_IS_LABEL(c.inner)) gtk_label_set_text(GTK_LABEL(c.inner), text.c_str());
      break;
    case control_kind::group_box: gtk_frame_set_label(GTK_FRAME(c.inner), text.empty() ? nullptr : text.c_str()); break;
    case control_kind::push_button:
      gtk_button_set_label(GTK_BUTTON(c.inner), text.c_str());
      break;
    case control_kind::check_box:
      gtk_button_set_label(GTK_BUTTON(c.inner), text.c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.inner), c.checked);
      break;
    case control_kind::radio_button: {
      gtk_button_set_label(GTK_BUTTON(c.inner), text.c_str());
      if (c.checked) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.inner), TRUE);
      } else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.inner))) {
        // Turned off by the program: the group's hidden member takes over.
        GSList* group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(c.inner));
        for (auto& other : d.controls)
          if (other->spare_radio && g_slist_find(group, other->spare_radio))
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(other->spare_radio), TRUE);
      }
      break;
    }
    case control_kind::edit:
      if (GTK_IS_ENTRY(c.inner)) {
        if (text_of_entry(c.inner) != text) gtk_entry_set_text(GTK_ENTRY(c.inner), text.c_str());
        gtk_editable_set_editable(GTK_EDITABLE(c.inner), !c.read_only);
        break;
      }
      gtk_text_view_set_editable(GTK_TEXT_VIEW(c.inner), !c.read_only);
      [[fallthrough]];
    case control_kind::rich_text:
      if (text_of_view(c.inner) != text)
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.inner)), text.c_str(), -1);
      break;
    case control_kind::hot_key: gtk_entry_set_text(GTK_ENTRY(c.inner), text.c_str()); break;
    case control_kind::spin:
      gtk_spin_button_set_range(GTK_SPIN_BUTTON(c.inner), c.low, c.high);
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(c.inner), c.pos);
      break;
    case control_kind::combo_box: {
      GtkComboBoxText* box = GTK_COMBO_BOX_TEXT(c.inner);
      gtk_combo_box_text_remove_all(box);
      for (const std::wstring& item : c.items) gtk_combo_box_text_append_text(box, to_utf8(item).c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(box), c.sel);
      if (gtk_combo_box_get_has_entry(GTK_COMBO_BOX(box)))
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))), text.c_str());
      break;
    }
    case control_kind::list_box:
    case control_kind::list_view: {
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner));
      for (size_t i = 0; i < c.rows.size(); ++i) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(int(i), -1);
        if (c.rows[i].selected) gtk_tree_selection_select_path(sel, path);
        else gtk_tree_selection_unselect_path(sel, path);
        gtk_tree_path_free(path);
      }
      gtk_widget_queue_draw(c.inner);
      break;
    }
    case control_kind::slider:
      gtk_range_set_range(GTK_RANGE(c.inner), c.low, c.high > c.low ? c.high : c.low + 1);
      gtk_range_set_value(GTK_RANGE(c.inner), c.pos);
      break;
    case control_kind::tab:
      if (c.sel >= 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(c.inner), c.sel);
      break;
    case control_kind::date_picker:
      set_picker_field(c, 0, c.value.year);
      set_picker_field(c, 1, c.value.month);
      set_picker_field(c, 2, c.value.day);
      break;
    case control_kind::time_picker:
      set_picker_field(c, 0, c.value.hour);
      set_picker_field(c, 1, c.value.minute);
      set_picker_field(c, 2, c.value.second);
      break;
    case control_kind::color_button: {
      GdkRGBA rgba = rgba_of(c.colour);
      gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(c.inner), &rgba);
      break;
    }
    case control_kind::hyperlink: {
      gchar* address = g_markup_escape_text(c.items.empty() ? "" : to_utf8(c.items[0]).c_str(), -1);
      gchar* caption = g_markup_escape_text(text.c_str(), -1);
      std::string markup = std::string("<a href=\"") + address + "\">" + caption + "</a>";
      g_free(address);
      g_free(caption);
      gtk_label_set_markup(GTK_LABEL(c.inner), markup.c_str());
      break;
    }
    case control_kind::progress: {
      double span = c.high > c.low ? double(c.high - c.low) : 1.0;
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c.inner), (c.pos - c.low) / span);
      break;
    }
    case control_kind::status_bar: fill_status_bar(c); break;
    case control_kind::picture: break;
  }
}

void widget_painted(dialog_control& c) {
  mark_painted(c.widget);
  if (c.inner && c.inner != c.widget) mark_painted(c.inner);
}

void widget_visibility(dialog::impl&, dialog_control& c, bool visible) { gtk_widget_set_visible(c.widget, visible); }

void widget_enable(dialog_control& c) { gtk_widget_set_sensitive(c.widget, c.enabled); }

void widget_move(dialog::impl& d, dialog_control& c) {
  move_in_layer(*d.host, c.widget, c.px);
  if (c.spec.kind == control_kind::static_text && GTK_IS_LABEL(c.inner))
    gtk_widget_set_size_request(c.inner, c.px.width(), -1);
}

void widget_font(dialog_control& c) {
  GtkWidget* target = c.inner ? c.inner : c.widget;
  if (GTK_IS_BUTTON(target)) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(target));
    if (child) target = child;
  }
  if (GTK_IS_LABEL(target) && c.font_points > 0 && c.spec.kind != control_kind::hyperlink) {
    PangoAttrList* attrs = pango_attr_list_new();
    PangoFontDescription* fd = pango_font_description_new();
    if (!c.font_family.empty()) pango_font_description_set_family(fd, c.font_family.c_str());
    pango_font_description_set_absolute_size(fd, c.font_points * 96.0 / 72.0 * PANGO_SCALE);
    pango_font_description_set_weight(fd, (c.font_style & font_bold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(fd, (c.font_style & font_italic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(fd));
    pango_font_description_free(fd);
    if (c.font_style & font_underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (c.font_style & font_strikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    if (c.text_colour) {
      uint32_t rgb = *c.text_colour;
      pango_attr_list_insert(attrs, pango_attr_foreground_new(guint16(((rgb >> 16) & 0xFF) * 257),
                                                              guint16(((rgb >> 8) & 0xFF) * 257),
                                                              guint16((rgb & 0xFF) * 257)));
    }
    gtk_label_set_attributes(GTK_LABEL(target), attrs);
    pango_attr_list_unref(attrs);
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (c.font_points > 0) {
    PangoFontDescription* fd = pango_font_description_new();
    if (!c.font_family.empty()) pango_font_description_set_family(fd, c.font_family.c_str());
    pango_font_description_set_absolute_size(fd, c.font_points * 96.0 / 72.0 * PANGO_SCALE);
    pango_font_description_set_weight(fd, (c.font_style & font_bold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    gtk_widget_override_font(target, fd);
    pango_font_description_free(fd);
  }
  if (c.text_colour) {
    GdkRGBA rgba = rgba_of(*c.text_colour);
    gtk_widget_override_color(target, GTK_STATE_FLAG_NORMAL, &rgba);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void widget_focus(dialog_control& c) {
  GtkWidget* target = c.spins[0] ? c.spins[0] : c.inner ? c.inner : c.widget;
  if (GTK_IS_COMBO_BOX(target) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(target)))
    target = gtk_bin_get_child(GTK_BIN(target));
  gtk_widget_grab_focus(target);
}

int widget_focused(const dialog::impl& d) {
  if (!d.host) return IDC_STATIC;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d.host->internals()->top));
  if (!focus) return IDC_STATIC;
  for (const auto& c : d.controls)
    if (c->widget && (focus == c->widget || gtk_widget_is_ancestor(focus, c->widget))) return c->spec.id;
  return IDC_STATIC;
}

void widget_list_rows_changed(dialog_control& c, int first) {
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
    // The rows are drawn from the values in memory: every row from the first change on is told.
    for (int i = std::max(first, 0); i < want; ++i) {
      GtkTreeIter iter;
      if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, i)) break;
      GtkTreePath* path = gtk_tree_path_new_from_indices(i, -1);
      gtk_tree_model_row_changed(model, path, &iter);
      gtk_tree_path_free(path);
    }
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
    lc.view = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(lc.view, to_utf8(lc.caption).c_str());
    gtk_tree_view_column_pack_start(lc.view, r, TRUE);
    gtk_tree_view_column_set_cell_data_func(lc.view, r, render_cell, new cell_data{&c, int(i)},
                                            [](gpointer p) { delete static_cast<cell_data*>(p); });
    gtk_tree_view_column_set_sizing(lc.view, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(lc.view, std::max(lc.width, 1));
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

void widget_append_text(dialog_control& c, const std::wstring& text) {
  if (!c.inner || !GTK_IS_TEXT_VIEW(c.inner)) {
    push_to_widget(*c.owner, c);
    return;
  }
  quiet_scope q(c);
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.inner));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(b, &end);
  std::string u = to_utf8(text);
  gtk_text_buffer_insert(b, &end, u.c_str(), int(u.size()));
  gtk_text_buffer_get_end_iter(b, &end);
  GtkTextMark* mark = gtk_text_buffer_create_mark(b, nullptr, &end, FALSE);
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(c.inner), mark);
  gtk_text_buffer_delete_mark(b, mark);
}

}  // namespace platform::gui
