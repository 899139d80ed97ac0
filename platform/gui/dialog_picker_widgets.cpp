// Date and time pickers: one framed field of three parts (year-month-day, hour:minute:second), each a
// digits-only text as wide as its digits; up and down keys and the wheel step a part within its range.
#include "platform/gui/dialog_widgets_impl.h"

#include <algorithm>

namespace platform::gui {

namespace {
// Ranges for each part: row 0 is the date (year, month, day) and row 1 the time (hour, minute,
// second). Reading clamps into them and stepping wraps around them, so a year steps from 9999 to
// 1601 and a minute from 59 to 0.
constexpr int k_picker_low[2][3] = {{1601, 1, 1}, {0, 0, 0}}, k_picker_high[2][3] = {{9999, 12, 31}, {23, 59, 59}};

// Every kind other than date_picker reads the time row.
int picker_row(const dialog_control& c) { return c.spec.kind == control_kind::date_picker ? 0 : 1; }

// Maps an entry back to its part index through c.spins; a widget not found there counts as part 0.
int picker_part(const dialog_control& c, GtkWidget* field) {
  for (int i = 0; i < 3; ++i)
    if (c.spins[i] == field) return i;
  return 0;
}

// An empty or non-numeric text gives 0 from atoi and is then clamped, so an empty month reads 1
// and a year typed as "99" reads 1601.
int picker_field_value(const dialog_control& c, int i) {
  const char* t = gtk_entry_get_text(GTK_ENTRY(c.spins[i]));
  int v = std::atoi(t ? t : "");
  return std::clamp(v, k_picker_low[picker_row(c)][i], k_picker_high[picker_row(c)][i]);
}
}  // namespace

void set_picker_field(dialog_control& c, int i, int value) {
  char text[8];
  // The year is written with four digits and every other part with two, matching the width
  // make_picker gives each entry.
  g_snprintf(text, sizeof text, i == 0 && picker_row(c) == 0 ? "%04d" : "%02d", value);
  // The write is skipped when the text already matches, so putting back an unchanged value makes
  // no edit of the entry.
  if (std::string(gtk_entry_get_text(GTK_ENTRY(c.spins[i]))) != text) gtk_entry_set_text(GTK_ENTRY(c.spins[i]), text);
}

namespace {
date_time picker_value(const dialog_control& c) {
  date_time v = c.value;
  // The value starts from the stored one, so the fields of the other kind, such as the time of a
  // date picker, are kept.
  int a = picker_field_value(c, 0), b = picker_field_value(c, 1), d = picker_field_value(c, 2);
  if (c.spec.kind == control_kind::date_picker) {
    v.year = a;
    v.month = b;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    // The day is cut to the month's length, and February has 29 days only in a leap year:
    // 2024-02-31 gives 29 and 2026-02-31 gives 28; 1900 is not a leap year, while 2000 is.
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
  // All three parts are read again, so one edited part updates the whole value; an unchanged value
  // sends nothing.
  date_time v = picker_value(*c);
  if (v == c->value) return;
  c->value = v;
  // When the month cut the day, the shown day is rewritten under quiet_scope, so that write does
  // not come back here as a user change.
  if (c->spec.kind == control_kind::date_picker && picker_field_value(*c, 2) != v.day) {
    quiet_scope q(*c);
    set_picker_field(*c, 2, v.day);  // 31 in a short month
  }
  c->owner->notify(c->spec.id, DTN_DATETIMECHANGE, notify_info{});
}

void picker_step(dialog_control& c, GtkWidget* field, int delta) {
  int i = picker_part(c, field);
  int low = k_picker_low[picker_row(c)][i], high = k_picker_high[picker_row(c)][i];
  // Wraps at either end: hour 23 plus one gives 0, and month 1 minus one gives 12.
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
  // TRUE keeps GTK's own handling of Up and Down away from the entry; other keys fall through with
  // FALSE.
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
  // The default insert is stopped so the typed text does not land after the old digits; the part
  // becomes the typed text, cut to its width, with the cursor at the end.
  g_signal_stop_emission_by_name(e, "insert-text");
  std::string typed(text, size_t(std::min(length, gtk_entry_get_max_length(entry))));
  gtk_entry_set_text(entry, typed.c_str());
  gtk_editable_set_position(e, -1);
}

// A part left half typed shows the value it stands for again.
gboolean on_picker_focus_out(GtkWidget* field, GdkEvent*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  // push_to_widget rewrites the parts from c.value, and quiet_scope keeps those writes from
  // counting as user changes; FALSE lets GTK's own focus-out handling run.
  quiet_scope q(*c);
  push_to_widget(*c->owner, *c);
  return FALSE;
}
}  // namespace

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
    // A maximum length equal to the digit count is what on_picker_insert checks to decide that a
    // part is full.
    gtk_entry_set_max_length(GTK_ENTRY(field), digits);
    gtk_entry_set_alignment(GTK_ENTRY(field), 0.5f);
    // Without this mask the entry gets no scroll events for on_picker_scroll.
    gtk_widget_add_events(field, GDK_SCROLL_MASK);
    // on_insert_digits is connected before on_picker_insert, so it runs first on each insert.
    g_signal_connect(field, "insert-text", G_CALLBACK(on_insert_digits), &c);
    g_signal_connect(field, "insert-text", G_CALLBACK(on_picker_insert), &c);
    g_signal_connect(field, "changed", G_CALLBACK(on_picker_changed), &c);
    g_signal_connect(field, "key-press-event", G_CALLBACK(on_picker_key), &c);
    g_signal_connect(field, "scroll-event", G_CALLBACK(on_picker_scroll), &c);
    g_signal_connect(field, "focus-out-event", G_CALLBACK(on_picker_focus_out), &c);
    // picker_part finds a part through this slot; every handler holds &c, so the control must
    // outlive these widgets.
    c.spins[i] = field;
    gtk_box_pack_start(GTK_BOX(box), field, FALSE, FALSE, 0);
  }
  c.parts_box = box;
  return frame;
}

}  // namespace platform::gui
