// A browser view's keys the page left unhandled, on their way back through GTK; for platform/gui sources only.
#pragma once

#include <gtk/gtk.h>

namespace platform::gui {

// Sees to it that every key the engine hands back unhandled reaches the view again, also when the focus has left
// the view meanwhile (the key was Tab off the page's last field), and that a page the keyboard left by Tab gives it to
// the field it left when its window gives the view the keyboard again (a tab switch). Tab into the page from the
// host gives its first control the keyboard (Shift+Tab its last), and a Tab is never typed into a field. The view is
// a WebKitWebView; call once, after it was put in its window and before it loads a page.
void follow_returned_keys(GtkWidget* view);

}  // namespace platform::gui
