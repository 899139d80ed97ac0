// A browser view's keys the page left unhandled, on their way back through GTK; for platform/gui sources only.
#pragma once

#include <gtk/gtk.h>

namespace platform::gui {

// Sees to it that every key the engine hands back unhandled reaches the view again, also when the focus has left
// the view meanwhile (the key was Tab off the page's last field). Call once, after the view was put in its window.
void follow_returned_keys(GtkWidget* view);

}  // namespace platform::gui
