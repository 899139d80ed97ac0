// Inside view of the dialog controls' widgets, shared by the sources that make them, keep them in step
// and turn what the user does into notifications; for platform/gui sources only.
#pragma once

#include "platform/gui/dialog_impl.h"

#include <cmath>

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

// Black or white, whichever stands out more from the colour (by their relative luminance).
inline uint32_t readable_text_on(uint32_t rgb) {
  auto linear = [](uint32_t c) {
    double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  double l = 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
  // Contrast with black (l + 0.05) / 0.05 against contrast with white 1.05 / (l + 0.05).
  return (l + 0.05) * (l + 0.05) >= 0.05 * 1.05 ? 0x000000 : 0xFFFFFF;
}

// Number-only edits take digits only (a handler of "insert-text").
void on_insert_digits(GtkEditable* e, gchar* text, gint length, gint*, gpointer);

// The dialog's style sheet, installed once; the program's painting of a control (a handler of "draw").
void install_dialog_style();
gboolean on_paint_control(GtkWidget* w, cairo_t* cr, gpointer data);

// A number box (number_box.cpp): a spin button that takes digits only and reads what it shows.
GtkWidget* make_number_box(dialog_control& c);

// A list view or list box: its tree view inside a scrolled window, with the columns and rows in memory.
GtkWidget* make_list(dialog_control& c);

// A date or time picker: one frame of three digit parts; set_picker_field shows value in part i (0 to 2).
GtkWidget* make_picker(dialog_control& c);
void set_picker_field(dialog_control& c, int i, int value);

}  // namespace platform::gui
