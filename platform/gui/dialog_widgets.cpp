// The GTK widgets of the dialog controls: made from the table, kept in step with the values in memory,
// and turning what the user does into the dialog's notifications.
#include "platform/gui/desktop.h"
#include "platform/gui/dialog_widgets_impl.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/hot_key_text.h"
#include "platform/gui/window_impl.h"

#include <algorithm>

namespace platform::gui {

namespace {
// Packs a GdkRGBA into 0xRRGGBB and drops alpha. Each channel is clamped to 0..1, scaled to 255
// and rounded, so red 0.5 gives 127.5 + 0.5 = 128 = 0x80 in bits 16 to 23. rgba_of turns the
// packed value back into a GdkRGBA.
uint32_t rgb_of(const GdkRGBA& c) {
  auto part = [](double v) { return uint32_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return (part(c.red) << 16) | (part(c.green) << 8) | part(c.blue);
}

std::string text_of_entry(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// Takes the whole buffer from its first to its last iterator, leaving out hidden text. It copies
// the result into a std::string and frees the GLib copy. A null result becomes an empty string.
std::string text_of_view(GtkWidget* view) {
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(b, &start, &end);
  gchar* t = gtk_text_buffer_get_text(b, &start, &end, FALSE);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

// ---- signals ----

void on_button_clicked(GtkButton*, gpointer data) {
  // data is the dialog_control given at connect time. While the control is quiet, the click comes
  // from the program setting the widget, so nothing is sent.
  auto* c = static_cast<dialog_control*>(data);
  if (user_change(*c)) c->owner->command(c->spec.id, BN_CLICKED);
}

// A radio click runs this twice in GTK's group: first for the button going off, then for the one
// coming on. Only the second call notifies, so each user click gives one BN_CLICKED. A check box
// records and notifies on every toggle, on or off.
void on_toggled(GtkToggleButton* b, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  bool on = gtk_toggle_button_get_active(b);
  if (c->spec.kind == control_kind::radio_button) {
    c->checked = on;
    if (!on) return;  // the one that went off; the one that came on tells
    // Every radio button in the dialog whose button is now off loses checked, so memory agrees
    // with the widgets after the switch. Controls without widgets are skipped.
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
  // The new text is stored before the notification, so whoever handles EN_CHANGE reads the current
  // text from memory.
  c->text = to_wide(gtk_entry_get_text(GTK_ENTRY(e)));
  c->owner->command(c->spec.id, EN_CHANGE);
}

// Connected to the text view's buffer, not the view. c->inner is the view that make_text_view
// stores.
void on_buffer_changed(GtkTextBuffer*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  c->text = to_wide(text_of_view(c->inner));
  c->owner->command(c->spec.id, EN_CHANGE);
}

}  // namespace

// Number-only edits take digits only.
void on_insert_digits(GtkEditable* e, gchar* text, gint length, gint*, gpointer) {
  // One byte outside '0'..'9' rejects the whole insertion. Pasting "12a" inserts nothing and
  // beeps. Stopping the emission keeps the default handler from inserting the text.
  for (gint i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') {
      g_signal_stop_emission_by_name(e, "insert-text");
      gdk_display_beep(gdk_display_get_default());
      return;
    }
}

namespace {
// Returns FALSE so GTK's own focus handling still runs. The notification code is chosen by the
// control's kind.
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

// An index inside items is a pick from the list: it sets sel and text and sends CBN_SELCHANGE.
// With an entry, any other index (-1 while the user types) clears sel, takes the typed text and
// sends CBN_EDITCHANGE. A plain combo with no valid index sends nothing.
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
  // Rounds to the nearest whole position, so 42.6 gives 43.
  c->pos = int(gtk_range_get_value(r) + 0.5);
  // The position goes in bits 16 to 31 and SB_THUMBTRACK in the low bits; it is sent through
  // deliver rather than command. The cast keeps only 16 bits of the position, so -1 becomes
  // 0xFFFF.
  c->owner->self->deliver(wm::hscroll, (uint64_t(uint16_t(c->pos)) << 16) | SB_THUMBTRACK, c->spec.id);
}

void on_switch_page(GtkNotebook*, GtkWidget*, guint page, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  if (!user_change(*c)) return;
  // The page is stored and visibility is resynced before TCN_SELCHANGE is sent. info.item carries
  // the page index.
  c->sel = int(page);
  c->owner->sync_visibility();
  notify_info info;
  info.item = int(page);
  c->owner->notify(c->spec.id, TCN_SELCHANGE, info);
}

void on_color_set(GtkColorButton* b, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  GdkRGBA rgba;
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(b), &rgba);
  // The colour is read first, but it is stored only for a user change. The packed value keeps red,
  // green and blue and drops alpha.
  if (!user_change(*c)) return;
  c->colour = rgb_of(rgba);
  c->owner->command(c->spec.id, CLRN_CHANGE);
}

gboolean on_activate_link(GtkLabel*, gchar*, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  // TRUE is returned in every case so GTK never opens the link itself. While quiet, nothing is
  // opened either.
  if (!user_change(*c)) return TRUE;
  // The address is the first item. Without one, nothing is opened, but STN_CLICKED is still sent.
  if (!c->items.empty()) open_uri(to_utf8(c->items[0]));
  c->owner->command(c->spec.id, STN_CLICKED);
  return TRUE;  // opened by us, not by GTK
}

gboolean on_static_click(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* c = static_cast<dialog_control*>(data);
  // Only the left button (1) counts. FALSE lets the release event carry on to other handlers.
  if (user_change(*c) && ev->button == 1) c->owner->command(c->spec.id, STN_CLICKED);
  return FALSE;
}

// The virtual key of a key press in a hot-key box; 0 for the modifier keys themselves.
unsigned virtual_key_of(guint keyval) {
  guint upper = gdk_keyval_to_upper(keyval);
  // Letters are upper-cased first, so 'a' and 'A' both give GDK_KEY_A. Letters and digits are
  // returned as the keysym value itself.
  if ((upper >= GDK_KEY_A && upper <= GDK_KEY_Z) || (upper >= GDK_KEY_0 && upper <= GDK_KEY_9)) return upper;
  // Function keys are counted from 0x70: F1 gives 0x70 and F12 gives 0x7B.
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
    // Any key not listed, keypad keys included, gives 0.
    default: return 0;
  }
}

gboolean on_hot_key_press(GtkWidget*, GdkEventKey* ev, gpointer data) {
  // Tab and Shift+Tab move on to the next and previous control, as everywhere in a dialog.
  if (ev->keyval == GDK_KEY_Tab || ev->keyval == GDK_KEY_ISO_Left_Tab || ev->keyval == GDK_KEY_KP_Tab) return FALSE;
  auto* c = static_cast<dialog_control*>(data);
  // Shift, Control and Mod1 become mod::shift, mod::control and mod::alt. Other modifier bits are
  // ignored.
  unsigned modifiers = 0;
  if (ev->state & GDK_SHIFT_MASK) modifiers |= mod::shift;
  if (ev->state & GDK_CONTROL_MASK) modifiers |= mod::control;
  if (ev->state & GDK_MOD1_MASK) modifiers |= mod::alt;
  const std::optional<hot_key_value> k = hot_key_of_press(virtual_key_of(ev->keyval), modifiers);
  // Every other key is swallowed, even when no hot key results or the control is quiet. The entry
  // itself never sees typing.
  if (!k || !user_change(*c)) return TRUE;
  // The key is stored through the window's set_keys before HKN_CHANGE is sent.
  c->owner->self->set_keys(c->spec.id, *k);
  c->owner->command(c->spec.id, HKN_CHANGE);
  return TRUE;
}

// In a dialog Tab and Shift+Tab go from control to control, out of a multi-line box too; Ctrl+Tab is how a
// tab character gets into one.
gboolean on_text_view_key(GtkWidget* view, GdkEventKey* ev, gpointer) {
  // Only the default accelerator modifiers are compared, so Caps Lock or Num Lock don't spoil the
  // match. Control must be the only one: Ctrl+Shift+Tab falls through.
  const guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
  if (ev->keyval != GDK_KEY_Tab || mods != GDK_CONTROL_MASK || !gtk_text_view_get_editable(GTK_TEXT_VIEW(view)))
    return FALSE;
  // Inserts as if typed, at the cursor. Then it scrolls the cursor into view and returns TRUE so
  // GTK does nothing more with the key.
  gtk_text_buffer_insert_interactive_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "\t", 1, TRUE);
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view),
                                     gtk_text_buffer_get_insert(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view))));
  return TRUE;
}

// A drop-down with an edit is one stop: Tab from its edit goes on to the next control, not to its arrow,
// where typing would do nothing. The arrow still opens the list under the pointer.
void arrow_takes_no_focus(GtkWidget* w, gpointer) {
  // Walks every child, internal ones included, and makes toggle buttons unfocusable. It recurses
  // into containers but not into the entry.
  if (GTK_IS_TOGGLE_BUTTON(w))
    gtk_widget_set_can_focus(w, FALSE);
  else if (GTK_IS_CONTAINER(w) && !GTK_IS_ENTRY(w))
    gtk_container_forall(GTK_CONTAINER(w), arrow_takes_no_focus, nullptr);
}

// The returned scrolled window is the control's outer widget, and the view goes in c.inner. Words
// wrap, so only the vertical bar matters. It is always shown for ctl_vscroll or rich text,
// otherwise only when needed. accepts_tab FALSE works with on_text_view_key to keep plain Tab for
// moving focus.
GtkWidget* make_text_view(dialog_control& c, bool editable) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), editable);
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_text_view_key), nullptr);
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

// Returns the widget to place on the dialog and sets c.inner to the widget that holds the value
// and signals. The two differ for static text (event box), text views (scrolled window) and status
// bars. previous_radio carries radio grouping across calls in table order. For radio A
// (ctl_group), radio B, check C (ctl_group), radio D: A and B share a group, and C's flag clears
// previous_radio, so D starts a new one.
GtkWidget* make_widget(dialog::impl& d, dialog_control& c, GtkWidget*& previous_radio) {
  const control_spec& s = c.spec;
  std::string text = to_utf8(c.text);
  bool painted = (s.style & ctl_owner_draw) != 0;
  if (s.kind != control_kind::radio_button && (s.style & ctl_group)) previous_radio = nullptr;
  switch (s.kind) {
    case control_kind::static_text: {
      // An owner-drawn static is a bare drawing area. make_widgets connects its "draw" to the
      // program's painting.
      if (painted) return c.inner = gtk_drawing_area_new();
      GtkWidget* label = gtk_label_new(text.c_str());
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_xalign(GTK_LABEL(label), (s.style & ctl_center) ? 0.5f : (s.style & ctl_right) ? 1.0f : 0.0f);
      gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_justify(GTK_LABEL(label), (s.style & ctl_center)  ? GTK_JUSTIFY_CENTER
                                              : (s.style & ctl_right) ? GTK_JUSTIFY_RIGHT
                                                                      : GTK_JUSTIFY_LEFT);
      // The width request is the control's pixel width with natural height, so the text wraps at
      // the control's edge. widget_move renews it.
      gtk_widget_set_size_request(label, c.px.width(), -1);
      c.inner = label;
      // A label gets no button events of its own, so the event box takes the clicks. Without its
      // own window, it leaves the drawing to the parent.
      GtkWidget* events = gtk_event_box_new();
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(events), FALSE);
      gtk_container_add(GTK_CONTAINER(events), label);
      if (s.style & ctl_notify) g_signal_connect(events, "button-release-event", G_CALLBACK(on_static_click), &c);
      return events;
    }
    case control_kind::picture: {
      // The picture file named by the text is scaled to exactly the control's size, ignoring
      // aspect, and at least 1×1. If loading fails, the error is dropped and an empty image is
      // shown.
      GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(text.c_str(), std::max(c.px.width(), 1),
                                                        std::max(c.px.height(), 1), FALSE, nullptr);
      GtkWidget* img = pb ? gtk_image_new_from_pixbuf(pb) : gtk_image_new();
      // The image holds its own reference, so the loader's reference is released here.
      if (pb) g_object_unref(pb);
      return c.inner = img;
    }
    // An empty caption gives a frame with no label.
    case control_kind::group_box: return c.inner = gtk_frame_new(text.empty() ? nullptr : text.c_str());
    case control_kind::push_button: {
      GtkWidget* b = gtk_button_new_with_label(text.c_str());
      g_signal_connect(b, "clicked", G_CALLBACK(on_button_clicked), &c);
      if (s.style & ctl_no_click_focus) gtk_widget_set_focus_on_click(b, FALSE);
      return c.inner = b;
    }
    case control_kind::check_box: {
      GtkWidget* b = gtk_check_button_new_with_label(text.c_str());
      g_signal_connect(b, "toggled", G_CALLBACK(on_toggled), &c);
      return c.inner = b;
    }
    case control_kind::radio_button: {
      GtkWidget* b = nullptr;
      // The first radio, or one marked ctl_group, starts a new group around a hidden spare. Any
      // other radio joins the group of the radio before it.
      if (!previous_radio || (s.style & ctl_group)) {
        // The group's hidden member is on while none of the visible ones is.
        c.spare_radio = GTK_WIDGET(g_object_ref_sink(gtk_radio_button_new(nullptr)));
        b = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(c.spare_radio), text.c_str());
        // Turning the spare on leaves every visible radio of the new group off until
        // push_to_widget sets the checked one.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.spare_radio), TRUE);
      } else {
        b = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(previous_radio), text.c_str());
      }
      previous_radio = b;
      g_signal_connect(b, "toggled", G_CALLBACK(on_toggled), &c);
      return c.inner = b;
    }
    case control_kind::edit:
      // A multi-line edit becomes a text view. A single-line edit shares the entry code with the
      // hot-key box.
      if (s.style & ctl_multiline) return make_text_view(c, !c.read_only);
      [[fallthrough]];
    case control_kind::hot_key: {
      GtkWidget* e = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(e), 1);  // as wide as its place, not GTK's 150 pixels at least
      if (s.kind == control_kind::hot_key) {
        // The hot-key box shows only what push_to_widget writes from c.text. Its keys go to
        // on_hot_key_press, and no edit notifications are connected.
        gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
        g_signal_connect(e, "key-press-event", G_CALLBACK(on_hot_key_press), &c);
        return c.inner = e;
      }
      if (s.style & ctl_password) gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
      // Only number edits filter what is inserted; the filter takes no control data.
      if (s.style & ctl_number) g_signal_connect(e, "insert-text", G_CALLBACK(on_insert_digits), &c);
      g_signal_connect(e, "changed", G_CALLBACK(on_entry_changed), &c);
      g_signal_connect(e, "focus-in-event", G_CALLBACK(on_focus_in), &c);
      g_signal_connect(e, "focus-out-event", G_CALLBACK(on_focus_out), &c);
      return c.inner = e;
    }
    // Rich text is always a read-only view; push_to_widget does not change its editability.
    case control_kind::rich_text: return make_text_view(c, false);
    case control_kind::spin: return make_number_box(c);
    case control_kind::combo_box: {
      GtkWidget* box = (s.style & ctl_editable) ? gtk_combo_box_text_new_with_entry() : gtk_combo_box_text_new();
      if (s.style & ctl_editable) {
        // The combo's entry gets the same one-character minimum width as a plain edit, so it fits
        // its place.
        gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))), 1);
        gtk_container_forall(GTK_CONTAINER(box), arrow_takes_no_focus, nullptr);
      }
      g_signal_connect(box, "changed", G_CALLBACK(on_combo_changed), &c);
      return c.inner = box;
    }
    case control_kind::list_box:
    case control_kind::list_view: return make_list(c);
    case control_kind::slider: {
      // Starts at 0 to 100 in steps of 1 without a drawn value. push_to_widget sets the real range
      // and position.
      GtkWidget* sc = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(sc), FALSE);
      g_signal_connect(sc, "value-changed", G_CALLBACK(on_slider_changed), &c);
      return c.inner = sc;
    }
    case control_kind::tab: {
      GtkWidget* nb = gtk_notebook_new();
      // Each item becomes an empty page with that label. The controls themselves are placed in the
      // host's layer by make_widgets.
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
      // Starts without text. push_to_widget writes the link markup.
      GtkWidget* label = gtk_label_new(nullptr);
      g_signal_connect(label, "activate-link", G_CALLBACK(on_activate_link), &c);
      return c.inner = label;
    }
    case control_kind::progress: return c.inner = gtk_progress_bar_new();
    case control_kind::status_bar: {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      // Kept in parts_box so fill_status_bar can rebuild the parts. c.inner is not set here, so
      // the box itself gets the "draw" handler.
      c.parts_box = box;
      return box;
    }
  }
  (void)d;
  // Reached only for a kind the switch does not return for; it gives an empty label.
  return gtk_label_new(nullptr);
}

void fill_status_bar(dialog_control& c) {
  // Old part frames are destroyed before the new ones are built, so a refill never stacks parts.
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
    // parts[i] is the part's right edge in dialog units, scaled by text_scale_x; a negative value
    // reaches the control's right edge. For parts {100, 250, -1}, scale 1.5 and width 600, the
    // right edges are 150, 375 and 600, and the widths 150, 225 and 225. part_texts must have an
    // entry for each part.
    int right = c.parts[i] < 0 ? c.px.width() : int(std::lround(c.parts[i] * c.owner->text_scale_x()));
    gtk_widget_set_size_request(frame, std::max(right - left, 1), -1);
    // Only a part with a negative edge expands to take spare room.
    gtk_box_pack_start(GTK_BOX(c.parts_box), frame, c.parts[i] < 0, TRUE, 0);
    left = right;
  }
  gtk_widget_show_all(c.parts_box);
}

}  // namespace

// ---- the dialog's calls ----

void make_widgets(dialog::impl& d) {
  // Runs in this order for each control in table order: make the widget, hook program painting on
  // the inner widget (or the outer one when there is none), place it at px, show it, push values,
  // enable it and set its font.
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
    // This must come after c.widget is set, since push_to_widget does nothing while it is null.
    push_to_widget(d, c);
    widget_enable(c);
    if (c.font_points > 0 || c.text_colour) widget_font(c);
  }
  widget_order_tab_pages(d);
  // Everything was shown above; tab pages are ordered and the dialog's visibility is applied last.
  d.sync_visibility();
}

void drop_widgets(dialog::impl& d) {
  // What the widgets say while they go is nobody's news; these controls get no widgets again (a dialog
  // made anew makes new controls).
  for (auto& c : d.controls) c->quiet += 1 << 20;
  // The host window takes the widgets with it; only the spare radio buttons are ours.
  for (auto& c : d.controls) {
    // Drops the reference taken with g_object_ref_sink in make_widget.
    if (c->spare_radio) g_object_unref(c->spare_radio);
    c->spare_radio = nullptr;
    // Null pointers make push_to_widget return early, and the focus searches and the radio loop
    // skip these controls.
    c->widget = c->inner = c->parts_box = nullptr;
    c->spins[0] = c->spins[1] = c->spins[2] = nullptr;
    c->store = nullptr;
    c->check_column = nullptr;
    for (list_column& col : c->columns) col.view = nullptr;
  }
  if (d.host) d.host->hide();
}

// Under quiet_scope, signals raised by setting the widget are not sent back as notifications. A
// control without a widget is left alone.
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
        // Writes only when the shown text differs from c.text, so a widget that already shows it
        // is untouched.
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
      // All items are rebuilt on each push. sel -1 leaves nothing active.
      gtk_combo_box_text_remove_all(box);
      for (const std::wstring& item : c.items) gtk_combo_box_text_append_text(box, to_utf8(item).c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(box), c.sel);
      // Setting the active item also writes the item into the entry, so c.text is written
      // afterwards and wins.
      if (gtk_combo_box_get_has_entry(GTK_COMBO_BOX(box)))
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))), text.c_str());
      break;
    }
    case control_kind::list_box:
    case control_kind::list_view: {
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner));
      // Each row's selection is set from rows[i].selected, then the view is redrawn.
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
      // A high at or below low becomes low + 1, so 5 and 5 give a range of 5 to 6.
      gtk_range_set_range(GTK_RANGE(c.inner), c.low, c.high > c.low ? c.high : c.low + 1);
      gtk_range_set_value(GTK_RANGE(c.inner), c.pos);
      break;
    case control_kind::tab:
      // A negative sel leaves the current page as it is.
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
      // Address and caption are escaped so '<', '&' or quotes in them cannot break the markup.
      // With no items, the href is empty.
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
      // fraction = (pos - low) / span. low 0, high 200, pos 50 gives 0.25. When high is not above
      // low, span is 1.
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c.inner), (c.pos - c.low) / span);
      break;
    }
    case control_kind::status_bar: fill_status_bar(c); break;
    case control_kind::picture: break;
  }
}

void widget_visibility(dialog::impl&, dialog_control& c, bool visible) { gtk_widget_set_visible(c.widget, visible); }

// Sensitivity is set on the outer widget, so its children follow.
void widget_enable(dialog_control& c) { gtk_widget_set_sensitive(c.widget, c.enabled); }

void widget_move(dialog::impl& d, dialog_control& c) {
  move_in_layer(*d.host, c.widget, c.px);
  // Renews the label's width request so the text wraps at the new width.
  if (c.spec.kind == control_kind::static_text && GTK_IS_LABEL(c.inner))
    gtk_widget_set_size_request(c.inner, c.px.width(), -1);
}


namespace {
GtkWidget* focus_target(const dialog_control& c) {
  // Prefers spins[0] when set, then the inner widget, then the outer one. An editable combo passes
  // focus to its entry, where typing goes.
  GtkWidget* target = c.spins[0] ? c.spins[0] : c.inner ? c.inner : c.widget;
  if (GTK_IS_COMBO_BOX(target) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(target)))
    target = gtk_bin_get_child(GTK_BIN(target));
  return target;
}
}  // namespace

void widget_focus(dialog_control& c) { gtk_widget_grab_focus(focus_target(c)); }

bool widget_focus_first(dialog::impl& d) {
  for (const auto& c : d.controls) {
    // Takes the first control in table order that has a widget and is enabled, visible and, for a
    // radio, checked. Its target must also accept focus.
    if (!c->widget || !c->enabled || !d.control_visible(*c)) continue;
    // Of a group of radio buttons only the checked one is a stop.
    if (c->spec.kind == control_kind::radio_button && !c->checked) continue;
    GtkWidget* target = focus_target(*c);
    if (!gtk_widget_get_can_focus(target) || !gtk_widget_is_sensitive(target)) continue;
    gtk_widget_grab_focus(target);
    return true;
  }
  // False means no control can take focus.
  return false;
}

bool widget_focus_outside_controls(const dialog::impl& d) {
  if (!d.host) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d.host->internals()->top));
  // True only when the top window has a focus widget that no control contains.
  return focus && widget_focused(d) == IDC_STATIC;
}

int widget_focused(const dialog::impl& d) {
  if (!d.host) return IDC_STATIC;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d.host->internals()->top));
  if (!focus) return IDC_STATIC;
  for (const auto& c : d.controls)
    if (c->widget && (focus == c->widget || gtk_widget_is_ancestor(focus, c->widget))) return c->spec.id;
  return IDC_STATIC;
}


void widget_append_text(dialog_control& c, const std::wstring& text) {
  // Widgets that are not text views are refreshed from c.text; the text argument is not used
  // there.
  if (!c.inner || !GTK_IS_TEXT_VIEW(c.inner)) {
    push_to_widget(*c.owner, c);
    return;
  }
  // Quiet, so on_buffer_changed neither sends EN_CHANGE nor copies the buffer into c.text.
  quiet_scope q(c);
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.inner));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(b, &end);
  std::string u = to_utf8(text);
  gtk_text_buffer_insert(b, &end, u.c_str(), int(u.size()));
  // The end is fetched again after the insertion. A temporary mark there lets the view scroll to
  // the new end, then the mark is deleted.
  gtk_text_buffer_get_end_iter(b, &end);
  GtkTextMark* mark = gtk_text_buffer_create_mark(b, nullptr, &end, FALSE);
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(c.inner), mark);
  gtk_text_buffer_delete_mark(b, mark);
}

}  // namespace platform::gui
