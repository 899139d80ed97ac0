// Inside view of the dialog controls' widgets, shared by the sources that make them, keep them in step
// and turn what the user does into notifications; for platform/gui sources only.
#pragma once

#include "platform/gui/dialog_impl.h"

namespace platform::gui {

// Holds the program's changes away from the notifications.
struct quiet_scope {
  explicit quiet_scope(dialog_control& c) : c_(c) { ++c_.quiet; }
  ~quiet_scope() { --c_.quiet; }
  dialog_control& c_;
};

inline bool user_change(const dialog_control& c) { return c.quiet == 0; }

inline GdkRGBA rgba_of(uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

// Number-only edits take digits only (a handler of "insert-text").
void on_insert_digits(GtkEditable* e, gchar* text, gint length, gint*, gpointer);

// The dialog's style sheet, installed once; the program's painting of a control (a handler of "draw").
void install_dialog_style();
gboolean on_paint_control(GtkWidget* w, cairo_t* cr, gpointer data);

// A list view or list box: its tree view inside a scrolled window, with the columns and rows in memory.
GtkWidget* make_list(dialog_control& c);

// A date or time picker: one frame of three digit parts; set_picker_field shows value in part i (0 to 2).
GtkWidget* make_picker(dialog_control& c);
void set_picker_field(dialog_control& c, int i, int value);

}  // namespace platform::gui
