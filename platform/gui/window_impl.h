// Inside view of the window host (GTK types); for platform/gui sources only.
#pragma once

#include "platform/gui/window.h"

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace platform::gui {

struct window::impl {
  window* self = nullptr;
  window_style style;
  GtkWidget* top = nullptr;    // GtkWindow or GtkPlug; null for a child window
  GtkWidget* box = nullptr;    // event box: the client area that receives pointer events and paints
  GtkWidget* layer = nullptr;  // GtkFixed inside the box, where child windows and hosted views lie
  handler on_message;
  std::function<void(canvas&)> on_paint;
  std::optional<uint32_t> color_key;
  cairo_region_t* shape = nullptr;       // the shape of the colour key, from the last painting
  guint shape_source = 0;                // idle source that applies it
  std::shared_ptr<image> last_picture;   // what the paint handler drew last
  std::unique_ptr<platform::endpoint> endpoint;
  rect last_place;                       // for move and size messages
  rect asked;                            // the place last asked of the window manager
  gint64 asked_at = 0;                   // when (monotonic microseconds); 0 once it was carried out
  guint ask_end_source = 0;              // timeout at the end of the ask's lifetime
  bool destroyed = false;                // wm::destroy was delivered
  bool pointer_inside = false;
  // Where (screen, units as exact as the screen's pixels) the left button went down on the window, until it came
  // up there.
  std::optional<std::pair<double, double>> left_press;
  std::vector<rect> frame_areas;         // set_frame_areas

  // The widget that moves and sizes: the top window, or the box of a child.
  GtkWidget* outer() const { return top ? top : box; }
  // A top-level window of its own (neither a child nor a plug in another program's socket).
  bool own_top() const;
  GtkFixed* fixed() const { return GTK_FIXED(layer); }
};

// The client area's painting through the paint handler, the window shaped by the colour key (window_paint.cpp).
void connect_painting(window::impl& w);
// The client area's pointer events and the top window's keys, delivered as messages (window_input.cpp).
void connect_pointer_events(window::impl& w);
void connect_key_events(window::impl& w);

// The unit a screen pixel lies in on a desktop that scales windows by `scale`: rounded down, also left of or above
// the screen's origin, as the pointer's unit is.
int pixels_to_units(int pixels, int scale);

// Places a widget into a window's child layer at place (client coordinates of that window).
void put_in_layer(window& parent, GtkWidget* w, const rect& place);
void move_in_layer(window& parent, GtkWidget* w, const rect& place);

}  // namespace platform::gui
