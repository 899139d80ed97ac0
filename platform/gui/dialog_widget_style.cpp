// How the dialog controls look: the dialog's compact style sheet, the dialog font's size as the desktop
// renders it, fonts and colours the program sets, what a text measures in a label's font, and the controls
// the program paints itself.
#include "platform/gui/canvas_impl.h"
#include "platform/gui/dialog_widgets_impl.h"
#include "platform/gui/gui_text.h"

#include <algorithm>

namespace platform::gui {

namespace {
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
    ".wendra-dialog spinbutton button:not(.wendra-painted) { padding: 0 4px; min-width: 16px; min-height: 0; }"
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
}  // namespace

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

namespace {
// The logical width and height of a line of text laid out in the context, in Pango units.
void text_extent(PangoContext* context, const char* text, double& width, double& height) {
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  width = logical.width;
  height = logical.height;
}
}  // namespace

base_units rendered_units(const base_units& table) {
  install_dialog_style();
  GtkWidget* label = GTK_WIDGET(g_object_ref_sink(gtk_label_new(nullptr)));
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "wendra-dialog");
  // The dialog font as the desktop renders it (its resolution: GDK_DPI_SCALE, Xft/DPI), and the same font
  // with the same rendering at 96 dots per inch.
  PangoContext* now = gtk_widget_get_pango_context(label);
  PangoContext* usual = pango_font_map_create_context(pango_context_get_font_map(now));
  pango_cairo_context_set_font_options(usual, pango_cairo_context_get_font_options(now));
  pango_cairo_context_set_resolution(usual, 96);
  pango_context_set_font_description(usual, pango_context_get_font_description(now));
  pango_context_set_language(usual, pango_context_get_language(now));
  // The average Latin character, as dialog units are defined, and the Chinese ones our dialogs mostly
  // show: hinting grows each a little differently, and the units follow the one that grows most. Never
  // smaller than the table's: the theme's marks and paddings do not shrink with the text.
  double scale_x = 1, scale_y = 1;
  for (const char* sample : {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "提醒时间设置选项窗口"}) {
    double now_w = 0, now_h = 0, usual_w = 0, usual_h = 0;
    text_extent(now, sample, now_w, now_h);
    text_extent(usual, sample, usual_w, usual_h);
    if (usual_w > 0) scale_x = std::max(scale_x, now_w / usual_w);
    if (usual_h > 0) scale_y = std::max(scale_y, now_h / usual_h);
  }
  g_object_unref(usual);
  g_object_unref(label);
  return base_units{table.cx * scale_x, table.cy * scale_y};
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

void widget_painted(dialog_control& c) {
  mark_painted(c.widget);
  if (c.inner && c.inner != c.widget) mark_painted(c.inner);
}

namespace {
// A font the program set in points: as large as at 96 dots per inch, grown with the dialog's text.
double font_pixels(const dialog_control& c) {
  return c.font_points * 96.0 / 72.0 * (c.owner ? c.owner->text_scale_y() : 1.0);
}
}  // namespace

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
    pango_font_description_set_absolute_size(fd, font_pixels(c) * PANGO_SCALE);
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
    pango_font_description_set_absolute_size(fd, font_pixels(c) * PANGO_SCALE);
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

std::optional<text_size> widget_measure(const dialog_control& c, const std::wstring& text, int width) {
  if (!GTK_IS_LABEL(c.inner)) return std::nullopt;
  GtkLabel* label = GTK_LABEL(c.inner);
  // The label's own context and attributes: the family the theme gives it unless set_font named one.
  PangoLayout* layout = gtk_widget_create_pango_layout(c.inner, to_utf8(text).c_str());
  pango_layout_set_attributes(layout, gtk_label_get_attributes(label));
  if (width > 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, gtk_label_get_line_wrap_mode(label));
  }
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return text_size{w, h};
}

}  // namespace platform::gui
