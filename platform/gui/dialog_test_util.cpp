/*
 * Test helpers for dialogs and top-level windows on the X11 GTK desktop. They bound a modal run
 * with a GLib timeout, grab a window's picture from the root window, and read from X properties
 * where the window manager put a window and which actions and frame functions it allows. They also
 * send the window manager a move, drop its synthetic move notes, and measure a created dialog's
 * widgets for room, overlap and clipped list cells. Each reaches the GTK top widget through the
 * window's internals and gives an empty, zero or failing answer while that widget has no
 * GdkWindow.
 */
#include "platform/gui/dialog_test_util.h"

#include "platform/gui/dialog_impl.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/window_impl.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>

namespace gui = platform::gui;

namespace gui_test {
namespace {

// The frame extents the window manager gave the window (left, right, top, bottom); false before it did.
bool frame_extents(Window xid, long out[4]) {
  // Fewer than four items means the window manager has not set the property yet, or there is none.
  std::vector<unsigned long> v = window_property(xid, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (v.size() != 4) return false;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<long>(v[i]);
  return true;
}

// The id, then the text in quotes when there is one: 1005 "同意"; an empty text gives just 1002.
std::string name_of(const gui::dialog_control& c) {
  std::string s = std::to_string(c.spec.id);
  if (!c.spec.text.empty()) s += " \"" + gui::to_utf8(c.spec.text) + "\"";
  return s;
}

// size_text(100, 12) gives "100x12".
std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Edges count as inside: a rect equal to out is inside it.
bool inside(const gui::rect& in, const gui::rect& out) {
  return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}

// Open edges: {0,0,10,10} and {10,0,20,10} only touch, since 10 < 10 fails.
bool overlap(const gui::rect& a, const gui::rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Group boxes and tabs are meant to have other controls placed within them.
bool holds_others(const gui::dialog_control& c) {
  return c.spec.kind == gui::control_kind::group_box || c.spec.kind == gui::control_kind::tab;
}

}  // namespace

int run_bounded(gui::dialog& d, int timeout_ms, platform::window_handle owner) {
  struct bound {
    gui::dialog* d;
    int timeout_ms;
    unsigned source;
  } b{&d, timeout_ms, 0};
  // b lives on this frame; the callback can use it only because the source is removed before the
  // function returns, or has already fired.
  b.source = g_timeout_add(guint(timeout_ms), [](gpointer p) -> gboolean {
    auto* b = static_cast<bound*>(p);
    // Zeroing source stops the code after run() from removing a source that is already gone.
    b->source = 0;
    ADD_FAILURE() << "the modal run of \"" << gui::to_utf8(b->d->title()) << "\" did not end within "
                  << b->timeout_ms << " ms";
    b->d->end(run_timed_out);
    return G_SOURCE_REMOVE;
  }, &b);
  const int answer = d.run(owner);
  // A source that is still pending must go now, before b goes out of scope.
  if (b.source) g_source_remove(b.source);
  return answer;
}

bool save_window_picture(const gui::window& w, const std::string& file) {
  GtkWidget* top = w.internals()->top;
  GdkWindow* gw = top ? gtk_widget_get_window(top) : nullptr;
  if (!gw) return false;
  GdkRectangle frame;
  // The frame's extents include the window manager's decorations, in root coordinates.
  gdk_window_get_frame_extents(gw, &frame);
  // Read from the root window, so whatever covers that area on screen is captured too.
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame.x, frame.y, frame.width,
                                             frame.height);
  if (!pb) return false;
  const bool saved = gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
  // The pixbuf is released whether or not the save succeeded.
  g_object_unref(pb);
  return saved;
}

std::optional<gui::rect> placed_on_screen(const gui::window& w, int timeout_ms) {
  GtkWidget* top = w.internals()->top;
  if (!top) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(top);
  if (!gw) return std::nullopt;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  Window xid = GDK_WINDOW_XID(gw);
  long extents[4] = {0, 0, 0, 0};
  // Without a window manager there are no frame extents, so a mapped, viewable window is enough
  // and the extents stay zero.
  bool bare = bare_desktop();
  bool managed = run_until(
      [&] {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, xid, &a) || a.map_state != IsViewable) return false;
        return bare || frame_extents(xid, extents);
      },
      timeout_ms);
  if (!managed) return std::nullopt;
  // The place the program asked for once the window manager has carried it out; where the window is at
  // the deadline when it never does.
  gui::rect now;
  // The result of this wait is ignored: now keeps the last reading, matching window_rect() or not.
  run_until(
      [&] {
        // XSync makes the next queries see every request already sent.
        XSync(dpy, False);
        frame_extents(xid, extents);
        Window child = None;
        int x = 0, y = 0;
        // The client origin in root coordinates; taking away the left and top extents gives the
        // frame's corner.
        XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        XWindowAttributes a;
        XGetWindowAttributes(dpy, xid, &a);
        // In the window's units: a desktop that scales windows gives them that many X pixels a unit.
        const int scale = gdk_window_get_scale_factor(gw);
        const int left = gui::pixels_to_units(int(x - extents[0]), scale);
        const int top = gui::pixels_to_units(int(y - extents[2]), scale);
        // Sizes are divided as integers: a 641-pixel width at scale 2 gives 320.
        now = gui::rect{left, top, left + a.width / scale, top + a.height / scale};
        return now == w.window_rect();
      },
      timeout_ms);
  return now;
}

void move_by_window_manager(const gui::window& w, int x, int y) {
  GdkWindow* gw = w.internals()->top ? gtk_widget_get_window(w.internals()->top) : nullptr;
  if (!gw) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.window = GDK_WINDOW_XID(gw);
  m.message_type = XInternAtom(dpy, "_NET_MOVERESIZE_WINDOW", False);
  m.format = 32;
  // North-west gravity (the frame's corner), x and y given, asked by a pager.
  m.data.l[0] = 1 | (1 << 8) | (1 << 9) | (2 << 12);
  m.data.l[1] = x;
  m.data.l[2] = y;
  // Sent to the root with the substructure masks, so the window manager gets it.
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             reinterpret_cast<XEvent*>(&m));
  // No reply comes, so a flush is enough to send it.
  XFlush(dpy);
}

namespace {
// The window manager's note of a move is a ConfigureNotify it sends itself; the X server's own come only with a
// change of the window's size or of its place in its frame.
GdkFilterReturn drop_place_notes(GdkXEvent* xev, GdkEvent*, gpointer) {
  const XEvent* e = static_cast<const XEvent*>(xev);
  // send_event marks a synthetic event; the server's own ConfigureNotify events still pass.
  return e->type == ConfigureNotify && e->xconfigure.send_event ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}
}  // namespace

place_notes_lost::place_notes_lost(const gui::window& w) {
  GdkWindow* gw = w.internals()->top ? gtk_widget_get_window(w.internals()->top) : nullptr;
  if (!gw) return;
  // The reference keeps the GdkWindow alive until the destructor has removed the filter; window_
  // stays null when there was none, so the destructor does nothing.
  window_ = g_object_ref(gw);
  gdk_window_add_filter(gw, drop_place_notes, nullptr);
}

place_notes_lost::~place_notes_lost() {
  if (!window_) return;
  gdk_window_remove_filter(static_cast<GdkWindow*>(window_), drop_place_notes, nullptr);
  g_object_unref(window_);
}

unsigned long frame_functions(const gui::window& w) {
  GdkWindow* gw = w.internals()->top ? gtk_widget_get_window(w.internals()->top) : nullptr;
  if (!gw) return 0;
  // Items in order: flags, functions, decorations, input mode, status.
  std::vector<unsigned long> hints = window_property(GDK_WINDOW_XID(gw), "_MOTIF_WM_HINTS", AnyPropertyType, 5);
  // The first item says which fields are set: 1 the functions.
  return hints.size() >= 2 && (hints[0] & 1) ? hints[1] : 1;
}

std::string allowed_actions(const gui::window& w) {
  GdkWindow* gw = w.internals()->top ? gtk_widget_get_window(w.internals()->top) : nullptr;
  if (!gw) return std::string();
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  std::string out;
  // At most 64 atoms; each name is freed with XFree and joined with single blanks.
  for (unsigned long atom : window_property(GDK_WINDOW_XID(gw), "_NET_WM_ALLOWED_ACTIONS", XA_ATOM, 64)) {
    char* n = XGetAtomName(dpy, atom);
    if (n) {
      out += (out.empty() ? "" : " ") + std::string(n);
      XFree(n);
    }
  }
  return out;
}

std::vector<std::string> misfits(gui::dialog& d) {
  std::vector<std::string> out;
  gui::dialog::impl& in = *d.internals();
  const std::string title = gui::to_utf8(d.title());
  // The room the window has: a window manager may have given it less than the table asks for.
  const gui::rect client = d.host() ? d.host()->client_rect() : in.client_pixels();
  const int width = client.width(), height = client.height();
  std::vector<const gui::dialog_control*> placed;
  for (const auto& cp : in.controls) {
    const gui::dialog_control& c = *cp;
    // Controls without a widget or with an empty place are neither measured nor checked for
    // overlap.
    if (!c.widget || c.px.width() <= 0 || c.px.height() <= 0) continue;
    placed.push_back(&c);
    // A hidden widget (on a page not shown) measures nothing: it is measured as it would show.
    const bool hidden = !gtk_widget_get_visible(c.widget);
    // Visibility is restored after measuring, so the page shown does not change.
    if (hidden) gtk_widget_set_visible(c.widget, TRUE);
    int min_w = 0, nat_w = 0, min_h = 0, nat_h = 0;
    gtk_widget_get_preferred_width(c.widget, &min_w, &nat_w);
    // Height for the width it has, so a wrapping label reports its height at that width.
    gtk_widget_get_preferred_height_for_width(c.widget, c.px.width(), &min_h, &nat_h);
    if (hidden) gtk_widget_set_visible(c.widget, FALSE);
    if (min_w > c.px.width() || min_h > c.px.height())
      out.push_back(title + ": " + name_of(c) + " needs " + size_text(min_w, min_h) + ", has " +
                    size_text(c.px.width(), c.px.height()));
    // For a client 320 wide, a control whose right edge is 330 is reported.
    if (c.px.left < 0 || c.px.top < 0 || c.px.right > width || c.px.bottom > height)
      out.push_back(title + ": " + name_of(c) + " reaches past the dialog's " + size_text(width, height));
  }
  // Each unordered pair is checked once.
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const gui::dialog_control &a = *placed[i], &b = *placed[j];
      if (!overlap(a.px, b.px)) continue;
      // A tab_id of 0 or more puts the control on a page; two pages of one tab never show at once.
      if (a.spec.tab_id >= 0 && a.spec.tab_id == b.spec.tab_id && a.spec.page != b.spec.page) continue;
      if ((holds_others(a) && inside(b.px, a.px)) || (holds_others(b) && inside(a.px, b.px))) continue;
      out.push_back(title + ": " + name_of(a) + " and " + name_of(b) + " overlap");
    }
  return out;
}

std::vector<std::string> cut_cells(gui::dialog& d, int list_id, int column) {
  gui::dialog_control* c = d.internals()->find(list_id);
  // A negative column turns into a huge size_t and fails this check too; the one-line answer makes
  // the caller see a failure.
  if (!c || !c->store || size_t(column) >= c->columns.size() || !c->columns[size_t(column)].view)
    return {"no such list or column on the screen"};
  GtkTreeViewColumn* col = c->columns[size_t(column)].view;
  // Only the column's first renderer is checked; g_list_free frees the list, not the renderers.
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
  GtkCellRenderer* r = cells ? GTK_CELL_RENDERER(cells->data) : nullptr;
  g_list_free(cells);
  if (!r) return {"a column without a cell"};
  // The cell's text lies inside the column less the view's separator.
  gint separator = 0;
  gtk_widget_style_get(c->inner, "horizontal-separator", &separator, nullptr);
  // A 120-pixel column with a 4-pixel separator leaves 116 for the text.
  const int has = gtk_tree_view_column_get_width(col) - separator;
  PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
  g_object_get(r, "ellipsize", &ellipsize, nullptr);
  std::vector<std::string> out;
  GtkTreeIter iter;
  // Top-level rows only, until iter_nth_child finds no row at that index.
  for (int row = 0; gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &iter, nullptr, row); ++row) {
    // Loads this row's values into the renderer before it is measured.
    gtk_tree_view_column_cell_set_cell_data(col, GTK_TREE_MODEL(c->store), &iter, FALSE, FALSE);
    // Its whole text's width: what an ellipsizing cell would take were it not cut.
    g_object_set(r, "ellipsize", PANGO_ELLIPSIZE_NONE, nullptr);
    int min_w = 0, needs = 0;
    gtk_cell_renderer_get_preferred_width(r, c->inner, &min_w, &needs);
    // Restoring the saved mode leaves the on-screen cells drawn as they were.
    g_object_set(r, "ellipsize", ellipsize, nullptr);
    if (needs > has) {
      gchar* text = nullptr;
      // The text property comes back as a copy, freed with g_free.
      g_object_get(r, "text", &text, nullptr);
      out.push_back("row " + std::to_string(row) + " \"" + (text ? text : "") + "\" needs " + std::to_string(needs) +
                    " pixels, has " + std::to_string(has));
      g_free(text);
    }
  }
  return out;
}

}  // namespace gui_test
