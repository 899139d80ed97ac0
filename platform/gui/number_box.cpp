// The number box (a spin button): what it takes from the keys and the clipboard, how it reads what it shows,
// and how a number typed into it counts, for the dialog as for the wheel.
#include "platform/gui/dialog_widgets_impl.h"
#include "platform/gui/gui_text.h"

#include <memory>
#include <string>

namespace platform::gui {

namespace {
void on_spin_changed(GtkSpinButton* s, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  c->pos = gtk_spin_button_get_value_as_int(s);
  c->text = std::to_wstring(c->pos);
  c->owner->command(c->spec.id, EN_CHANGE);
}

// A number box reads what it shows as a whole number (its range clamps it); anything else, an emptied box
// or letters pasted in, leaves its number as it was, where GTK would read 0.
gint on_spin_input(GtkSpinButton* s, gdouble* value, gpointer) {
  const std::optional<long long> typed = parse_number(to_wide(gtk_entry_get_text(GTK_ENTRY(s))));
  *value = typed ? double(*typed) : gtk_spin_button_get_value(s);
  return TRUE;
}

bool number_char(double low, gunichar ch) { return (ch >= '0' && ch <= '9') || (ch == '-' && low < 0); }

// A number box takes digits only (a minus sign where its range goes below 0). Another character typed is
// refused at its key, before it could replace the selected number; one put in otherwise (dropped, or pasted
// with the middle button), as it would go in.
gboolean on_spin_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
  const auto* c = static_cast<dialog_control*>(data);
  if (ev->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  const gunichar ch = gdk_keyval_to_unicode(ev->keyval);
  if ((!g_unichar_isgraph(ch) && ch != ' ') || number_char(c->low, ch)) return FALSE;
  gdk_display_beep(gdk_display_get_default());
  return TRUE;
}

void on_spin_insert(GtkEditable* e, gchar* text, gint length, gint*, gpointer data) {
  const auto* c = static_cast<dialog_control*>(data);
  for (gint i = 0; i < length; ++i)
    if (!number_char(c->low, gunichar(static_cast<unsigned char>(text[i])))) {
      g_signal_stop_emission_by_name(e, "insert-text");
      gdk_display_beep(gdk_display_get_default());
      return;
    }
}

// A paste takes the place of the selected number only with a number (blanks around it left out): GTK would
// take the selection away first and then have the text refused, leaving the box empty.
void on_paste_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* box = static_cast<GtkSpinButton*>(data);
  double low = 0, high = 0;
  gtk_spin_button_get_range(box, &low, &high);
  gchar* number = g_strstrip(g_strdup(text ? text : ""));
  bool whole = *number != 0;
  for (const gchar* p = number; whole && *p; ++p) whole = number_char(low, gunichar(static_cast<unsigned char>(*p)));
  if (!whole) {
    if (text) gdk_display_beep(gdk_display_get_default());
  } else if (gtk_widget_get_realized(GTK_WIDGET(box)) && gtk_editable_get_editable(GTK_EDITABLE(box))) {
    gtk_editable_delete_selection(GTK_EDITABLE(box));
    gint at = gtk_editable_get_position(GTK_EDITABLE(box));
    gtk_editable_insert_text(GTK_EDITABLE(box), number, -1, &at);
    gtk_editable_set_position(GTK_EDITABLE(box), at);
  }
  g_free(number);
  g_object_unref(box);
}

void on_spin_paste(GtkEntry* e, gpointer) {
  g_signal_stop_emission_by_name(e, "paste-clipboard");
  gtk_clipboard_request_text(gtk_widget_get_clipboard(GTK_WIDGET(e), GDK_SELECTION_CLIPBOARD), on_paste_text,
                             g_object_ref(e));
}

// The box takes the text typed into it, as a focus leaving it would; the change notifies the handler.
void take_typed(GtkSpinButton* s) {
  if (gtk_entry_get_text(GTK_ENTRY(s)) != std::to_string(gtk_spin_button_get_value_as_int(s)))
    gtk_spin_button_update(s);
}

// The wheel steps from the number the box shows, typed or not, as the Up and Down keys and a click on − or +
// do: GTK's wheel would step from the number before the typing and throw the typed one away.
gboolean on_spin_scroll(GtkWidget* w, GdkEvent*, gpointer) {
  take_typed(GTK_SPIN_BUTTON(w));
  return FALSE;
}

// A number box: its text field as wide as its range's largest number (GTK measures it), so that a number is
// never shown cut; a place narrower than that does not make it smaller.
GtkWidget* make_spin(double low, double high) {
  GtkWidget* s = gtk_spin_button_new_with_range(low, high, 1);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(s), TRUE);
  return s;
}
}  // namespace

GtkWidget* make_number_box(dialog_control& c) {
  GtkWidget* sp = make_spin(c.low, c.high);
  g_signal_connect(sp, "value-changed", G_CALLBACK(on_spin_changed), &c);
  g_signal_connect(sp, "input", G_CALLBACK(on_spin_input), &c);
  g_signal_connect(sp, "key-press-event", G_CALLBACK(on_spin_key), &c);
  g_signal_connect(sp, "insert-text", G_CALLBACK(on_spin_insert), &c);
  g_signal_connect(sp, "paste-clipboard", G_CALLBACK(on_spin_paste), &c);
  g_signal_connect(sp, "scroll-event", G_CALLBACK(on_spin_scroll), &c);
  return c.inner = sp;
}

void widget_take_typed_numbers(dialog::impl& d) {
  std::shared_ptr<bool> token = d.alive;
  for (auto& c : d.controls) {
    if (c->spec.kind != control_kind::spin || !c->inner) continue;
    take_typed(GTK_SPIN_BUTTON(c->inner));
    if (!*token) return;  // the handler ended the dialog's life
  }
}

}  // namespace platform::gui
