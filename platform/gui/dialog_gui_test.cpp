// Dialogs on screen: every control kind driven with XTest input and GTK signals, the notifications and
// values that follow, the ways a modal run ends, and Chinese text drawn with real glyphs.
#include "platform/gui/dialog.h"

#include "platform/gui/canvas_impl.h"
#include "platform/gui/desktop.h"
#include "platform/gui/dialog_impl.h"
#include "platform/gui/dialog_test_table.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/window_impl.h"
#include "platform/message_loop.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

namespace gui = platform::gui;
using gui_test::run_until;
using namespace dialog_test;

namespace {

class DialogGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui_test::start_gui()) << "no display";
    gui::use_recorded_dialogs(nullptr);
  }
};

gui::dialog_control& control(gui::dialog& d, int id) { return *d.internals()->find(id); }

// A point of a widget on the screen: its top left corner plus (dx, dy).
std::pair<int, int> on_screen(GtkWidget* w, int dx, int dy) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(w, top, dx, dy, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x, oy + y};
}

void click_widget(GtkWidget* w, int dx = -1, int dy = -1) {
  if (dx < 0) dx = gtk_widget_get_allocated_width(w) / 2;
  if (dy < 0) dy = gtk_widget_get_allocated_height(w) / 2;
  auto [x, y] = on_screen(w, dx, dy);
  gui_test::click(x, y);
}

// Clicks into a widget of a control (again each second) until the dialog has the input focus and the focus
// is in that widget: only then do keys go to it, as the X server sends them to the window the window manager
// focused, which may still be another one after the widget took the focus within its window.
::testing::AssertionResult click_to_focus(gui::dialog& d, GtkWidget* w, int id) {
  GtkWindow* top = GTK_WINDOW(d.host()->internals()->top);
  auto focused = [&] {
    GtkWidget* f = gtk_window_get_focus(top);
    return gui_test::has_input_focus(*d.host()) && d.focused() == id && f && (f == w || gtk_widget_is_ancestor(f, w));
  };
  gint64 clicked_at = 0;
  if (run_until([&] {
        if (clicked_at && focused()) return true;
        if (g_get_monotonic_time() - clicked_at > 1000000) {
          clicked_at = g_get_monotonic_time();
          click_widget(w);
        }
        return false;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "control " << id << " has no input focus after clicks (focus on "
                                       << d.focused() << ", window active " << gui_test::has_input_focus(*d.host())
                                       << ")";
}

struct recorder {
  std::vector<platform::message> got;
  size_t commands_of(int id, uint16_t code) const {
    size_t n = 0;
    for (const auto& m : got)
      n += m.id == gui::wm::command && gui::command_id(m.wparam) == id && gui::command_code(m.wparam) == code;
    return n;
  }
  const gui::notify_info* find_notice(const std::function<bool(const gui::notify_info&)>& match) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (const gui::notify_info* n = gui::notify_of(*it))
        if (match(*n)) return n;
    return nullptr;
  }
  const gui::notify_info* last_notice(int id, int code) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (const gui::notify_info* n = gui::notify_of(*it))
        if (n->id == id && n->code == code) return n;
    return nullptr;
  }
};

TEST_F(DialogGuiTest, EveryControlKindTellsWhatTheUserDidAndReadsBack) {
  recording_opener opener;
  std::vector<std::string>& opened = opener.opened;
  gui::dialog d(every_kind());
  recorder r;
  d.set_handler([&](const platform::message& m, int64_t&) {
    r.got.push_back(m);
    if (m.id == gui::wm::initdialog) {
      gui::list_view list = d.list(id_list);
      list.add_column(L"QQ", 80);
      list.add_column(L"提醒消息", 100);
      for (int i = 0; i < 3; ++i) list.add_item(L"user" + std::to_wstring(i), 100 + i);
      d.set_range(id_count, 0, 9999);
      d.set_range(id_alpha, 0, 255);
      return true;
    }
    return false;
  });
  int ended = 0;
  d.on_end([&](int id) { ended = id; });
  ASSERT_TRUE(d.create());
  d.show();
  GtkWidget* top = d.host()->internals()->top;
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(top) && gtk_widget_get_mapped(control(d, gui::IDOK).widget); }));
  ASSERT_TRUE(gui_test::placed_on_screen(*d.host())) << "the window manager shows the dialog";

  // Typing into the edits (a number-only edit takes no letters).
  ASSERT_TRUE(click_to_focus(d, control(d, id_name).inner, id_name));
  for (const char* key : {"a", "b", "c"}) gui_test::press_keys({key});
  EXPECT_TRUE(run_until([&] { return d.text(id_name) == L"abc"; })) << gui::to_utf8(d.text(id_name));
  EXPECT_EQ(r.commands_of(id_name, gui::EN_CHANGE), 3u);
  EXPECT_GE(r.commands_of(id_name, gui::EN_SETFOCUS), 1u);
  ASSERT_TRUE(click_to_focus(d, control(d, id_number).inner, id_number));
  EXPECT_GE(r.commands_of(id_name, gui::EN_KILLFOCUS), 1u);
  for (const char* key : {"x", "7"}) gui_test::press_keys({key});
  EXPECT_TRUE(run_until([&] { return d.text(id_number) == L"7"; })) << gui::to_utf8(d.text(id_number));

  // Ticking boxes and radio buttons with the pointer.
  click_widget(control(d, id_agree).inner);
  EXPECT_TRUE(run_until([&] { return d.checked(id_agree); }));
  EXPECT_EQ(r.commands_of(id_agree, gui::BN_CLICKED), 1u);
  click_widget(control(d, id_mode_a).inner);
  EXPECT_TRUE(run_until([&] { return d.checked_radio(id_mode_a, id_mode_b) == id_mode_a; }));
  click_widget(control(d, id_mode_b).inner);
  EXPECT_TRUE(run_until([&] { return d.checked_radio(id_mode_a, id_mode_b) == id_mode_b; }));
  EXPECT_EQ(r.commands_of(id_mode_a, gui::BN_CLICKED), 1u) << "the button that went off says nothing";
  EXPECT_EQ(r.commands_of(id_mode_b, gui::BN_CLICKED), 1u);

  // A push button.
  click_widget(control(d, id_apply).inner);
  EXPECT_TRUE(run_until([&] { return r.commands_of(id_apply, gui::BN_CLICKED) == 1; }));

  // A list row clicked with the pointer, another ticked in its check box.
  gui::list_view list = d.list(id_list);
  gui::dialog_control& lc = control(d, id_list);
  gui::rect cell = list.cell_rect(1, 1);
  ASSERT_GT(cell.height(), 0);
  click_widget(lc.inner, cell.left + 5, cell.top + cell.height() / 2);
  ASSERT_TRUE(run_until([&] { return r.last_notice(id_list, gui::NM_CLICK) != nullptr; }));
  EXPECT_EQ(r.last_notice(id_list, gui::NM_CLICK)->item, 1);
  EXPECT_EQ(r.last_notice(id_list, gui::NM_CLICK)->column, 1);
  ASSERT_NE(r.last_notice(id_list, gui::LVN_ITEMCHANGED), nullptr);
  EXPECT_EQ(r.last_notice(id_list, gui::LVN_ITEMCHANGED)->item, 1);
  EXPECT_EQ(list.selected_item(), 1);
  EXPECT_EQ(list.hit_test(cell.left + 5, cell.top + 2).item, 1);
  GdkRectangle box{};
  GtkTreePath* path = gtk_tree_path_new_from_indices(2, -1);
  gtk_tree_view_get_cell_area(GTK_TREE_VIEW(lc.inner), path, lc.check_column, &box);
  gtk_tree_path_free(path);
  int wx = 0, wy = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(lc.inner), box.x + box.width / 2,
                                                    box.y + box.height / 2, &wx, &wy);
  click_widget(lc.inner, wx, wy);
  EXPECT_TRUE(run_until([&] { return list.checked(2); }));
  EXPECT_NE(r.find_notice([](const gui::notify_info& n) {
    return n.code == gui::LVN_ITEMCHANGED && n.item == 2 && !(n.old_state & gui::LVIS_CHECKED) &&
           (n.new_state & gui::LVIS_CHECKED);
  }),
            nullptr);

  // A hot key pressed into its box.
  ASSERT_TRUE(click_to_focus(d, control(d, id_hot_key).inner, id_hot_key));
  gui_test::press_keys({"Alt_L", "q"});
  EXPECT_TRUE(run_until([&] { return r.commands_of(id_hot_key, gui::HKN_CHANGE) == 1; }));
  EXPECT_EQ(d.keys(id_hot_key), (gui::key_combo{gui::mod::alt, 'Q'}));
  EXPECT_EQ(d.text(id_hot_key), L"Alt+Q");

  // What the widgets do when the user picks: combo, spin, slider, date and time, colour, tab.
  gtk_combo_box_set_active(GTK_COMBO_BOX(control(d, id_city).inner), 1);
  EXPECT_EQ(r.commands_of(id_city, gui::CBN_SELCHANGE), 1u);
  EXPECT_EQ(d.text(id_city), L"上海");
  EXPECT_EQ(d.selection(id_city), 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(control(d, id_count).inner), 42);
  EXPECT_EQ(d.position(id_count), 42);
  EXPECT_EQ(r.commands_of(id_count, gui::EN_CHANGE), 1u);
  gtk_range_set_value(GTK_RANGE(control(d, id_alpha).inner), 77);
  EXPECT_EQ(d.position(id_alpha), 77);
  EXPECT_EQ(r.got.back().id, gui::wm::hscroll);
  EXPECT_EQ(r.got.back().wparam >> 16, 77u);
  gui::dialog_control& date = control(d, id_date);
  gtk_entry_set_text(GTK_ENTRY(date.spins[0]), "2027");
  gtk_entry_set_text(GTK_ENTRY(date.spins[1]), "03");
  gtk_entry_set_text(GTK_ENTRY(date.spins[2]), "31");
  gtk_entry_set_text(GTK_ENTRY(date.spins[1]), "04");  // no 31 April: the 30th
  EXPECT_EQ(d.value(id_date).year, 2027);
  EXPECT_EQ(d.value(id_date).month, 4);
  EXPECT_EQ(d.value(id_date).day, 30);
  // The picker starts at the current time: two different hours, so one of them is a change at any hour.
  gtk_entry_set_text(GTK_ENTRY(control(d, id_time).spins[0]), "05");
  gtk_entry_set_text(GTK_ENTRY(control(d, id_time).spins[0]), "21");
  EXPECT_EQ(d.value(id_time).hour, 21);
  EXPECT_NE(r.last_notice(id_date, gui::DTN_DATETIMECHANGE), nullptr);
  EXPECT_NE(r.last_notice(id_time, gui::DTN_DATETIMECHANGE), nullptr);
  GdkRGBA teal{0.0, 0.5, 0.5, 1.0};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(control(d, id_colour).inner), &teal);
  g_signal_emit_by_name(control(d, id_colour).inner, "color-set");
  EXPECT_EQ(d.color(id_colour), 0x008080u);
  EXPECT_EQ(r.commands_of(id_colour, gui::CLRN_CHANGE), 1u);

  click_widget(control(d, id_link).inner);
  EXPECT_TRUE(run_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});

  gtk_notebook_set_current_page(GTK_NOTEBOOK(control(d, id_pages).inner), 1);
  ASSERT_NE(r.last_notice(id_pages, gui::TCN_SELCHANGE), nullptr);
  EXPECT_EQ(r.last_notice(id_pages, gui::TCN_SELCHANGE)->item, 1);
  EXPECT_EQ(d.page(id_pages), 1);
  EXPECT_FALSE(gtk_widget_get_visible(lc.widget)) << "page 0's list hides with its page";
  EXPECT_TRUE(gtk_widget_get_visible(control(d, id_on_page_1).widget));

  // The program's own changes reach the widgets and tell nobody.
  size_t before = r.got.size();
  d.check(id_agree, false);
  d.set_position(id_alpha, 10);
  d.select(id_city, 2);
  d.select_page(id_pages, 0);
  list.set_checked(0, true);
  d.set_value(id_time, {2026, 1, 1, 8, 30, 0});
  EXPECT_EQ(r.got.size(), before);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(control(d, id_agree).inner)));
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(control(d, id_alpha).inner)), 10.0);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(control(d, id_city).inner)), 2);
  EXPECT_TRUE(gtk_widget_get_visible(lc.widget));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(control(d, id_time).spins[1])), "30");

  // Enter in a single-line edit presses the default button; unhandled, IDOK ends the dialog.
  ASSERT_TRUE(click_to_focus(d, control(d, id_name).inner, id_name));
  gui_test::press_keys({"Return"});
  EXPECT_TRUE(run_until([&] { return ended == gui::IDOK; }));
  EXPECT_FALSE(d.visible());
  d.destroy();
}

// How a modal run ends: Esc, the close box and the default button. The run is bounded: input that is lost
// fails the case instead of leaving the run waiting for ever.
TEST_F(DialogGuiTest, AModalRunEndsWithEscAndTheCloseBoxAsCancelAndWithTheButtonPressed) {
  enum way { escape, close_box, button };
  const std::pair<way, int> cases[] = {{escape, gui::IDCANCEL}, {close_box, gui::IDCANCEL}, {button, gui::IDOK}};
  for (auto [how, answer] : cases) {
    gui::dialog d(every_kind(L"模态"));
    d.set_handler([&](const platform::message&, int64_t&) { return false; });
    // Acts from inside the run once the dialog is on the screen; the key waits for the dialog's focus.
    std::unique_ptr<gui_test::key_sender> escape_key;
    bool done = false;
    gint64 clicked_at = 0;
    std::function<void()> step = [&] {
      if (done || !d.exists() || !d.host()) return;
      GtkWidget* top = d.host()->internals()->top;
      GtkWidget* ok = control(d, gui::IDOK).inner;
      if (!gtk_widget_get_mapped(top) || !gtk_widget_get_mapped(ok)) return;
      if (how == button) {
        // Clicked again until it acts: a click before the window manager placed the window misses.
        if (g_get_monotonic_time() - clicked_at > 1000000) {
          clicked_at = g_get_monotonic_time();
          click_widget(ok);
        }
        return;
      }
      done = true;
      if (how == escape) {
        // Esc from inside an edit: the edit must not keep it. The click that puts the focus there is
        // repeated until it did (a click before the window manager placed the window misses).
        escape_key = std::make_unique<gui_test::key_sender>(
            std::vector<std::string>{"Escape"},
            [&] {
              if (gui_test::has_input_focus(*d.host()) && d.focused() == id_name) return true;
              if (g_get_monotonic_time() - clicked_at > 1000000) {
                clicked_at = g_get_monotonic_time();
                click_widget(control(d, id_name).inner);
              }
              return false;
            },
            [&] { return !d.exists() || d.end_id().has_value(); });
      } else {
        gtk_window_close(GTK_WINDOW(top));
      }
    };
    guint source = g_timeout_add(50, [](gpointer f) -> gboolean {
      (*static_cast<std::function<void()>*>(f))();
      return G_SOURCE_CONTINUE;
    }, &step);
    EXPECT_EQ(gui_test::run_bounded(d, 30000), answer) << how << (escape_key ? ": " + escape_key->account() : "");
    g_source_remove(source);
    EXPECT_TRUE(done || clicked_at) << how;
    EXPECT_FALSE(d.exists());
  }
}

// A program ends while a dialog runs (its exit command, an end signal): the run gives way as to the close box.
// A quit that already waited when the dialog started leaves it to run as usual; one asked for again after
// that ends it all the same.
TEST_F(DialogGuiTest, AQuitAskedForDuringAModalRunCancelsItButNotOneAskedForBefore) {
  struct row {
    bool asked_before, asked_again;
  };
  for (const row r : {row{false, true}, row{true, false}, row{true, true}}) {
    SCOPED_TRACE(std::string(r.asked_before ? "asked for before" : "") +
                 (r.asked_again ? ", asked for while it runs" : ""));
    gui::dialog d(every_kind(L"退出时"));
    d.set_handler([&](const platform::message&, int64_t&) { return false; });
    if (r.asked_before) platform::post_quit_message(3);
    bool asked = false;
    std::function<void()> step = [&] {
      if (!d.exists() || !d.host() || !gtk_widget_get_mapped(d.host()->internals()->top)) return;
      if (!r.asked_again)
        d.end(gui::IDOK);
      else if (!asked) {
        asked = true;
        platform::post_quit_message(3);
      }
    };
    guint source = g_timeout_add(50, [](gpointer f) -> gboolean {
      (*static_cast<std::function<void()>*>(f))();
      return G_SOURCE_CONTINUE;
    }, &step);
    EXPECT_EQ(gui_test::run_bounded(d, 30000), r.asked_again ? gui::IDCANCEL : gui::IDOK);
    g_source_remove(source);
    EXPECT_FALSE(d.exists());
    platform::message_loop loop;
    EXPECT_EQ(gui_test::run_loop(loop), 3) << "the quit did not wait for the program's loop";
  }
}

// A skinned dialog: borderless, its caption buttons painted by the program at places smaller than a
// theme's button; the window keeps the program's size and the buttons exactly their places.
TEST_F(DialogGuiTest, ProgramPaintedButtonsTakeExactlyTheirPlaceAndNeverGrowTheWindow) {
  gui::dialog_spec s;
  s.pixels = true;
  s.decorated = false;
  s.cx = 1020;
  s.cy = 300;
  s.controls = {{1009, gui::control_kind::push_button, L"", {0, 0, 10, 10}, gui::ctl_owner_draw},
                {1014, gui::control_kind::push_button, L"-", {0, 0, 10, 10}}};
  gui::dialog d(s);
  std::vector<platform::message> got;
  d.set_handler([&](const platform::message& m, int64_t&) {
    got.push_back(m);
    return false;
  });
  std::vector<gui::control_paint_state> painted;
  ASSERT_TRUE(d.create());
  d.set_paint(1009, [&](gui::canvas& c, const gui::control_paint_state& state) {
    painted.push_back(state);
    c.fill({0, 0, c.width(), c.height()}, state.hover ? 0xFF0000 : 0x0000FF);
  });
  d.move(1009, {988, 5, 1014, 27});
  d.move(1014, {1005, 280, 1015, 290});  // smaller than the theme's button: overflows, the window keeps its size
  d.show();
  GtkWidget* button = control(d, 1009).widget;
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(button) && !painted.empty(); }));
  // Its size as the window manager has taken the window in, not as the program asked it.
  ASSERT_TRUE(gui_test::placed_on_screen(*d.host())) << "the window manager shows the dialog";
  EXPECT_EQ(d.host()->window_rect().width(), 1020);
  EXPECT_EQ(d.host()->window_rect().height(), 300);
  EXPECT_EQ(gtk_widget_get_allocated_width(button), 26);
  EXPECT_EQ(gtk_widget_get_allocated_height(button), 22);
  auto [x, y] = on_screen(button, 13, 11);
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(x, y) == 0x0000FF; }));
  gui_test::move_pointer(x, y);
  EXPECT_TRUE(run_until([&] { return gui_test::screen_pixel(x, y) == 0xFF0000; })) << "hover";
  gui_test::click(x, y);
  EXPECT_TRUE(run_until([&] {
    for (const auto& m : got)
      if (m.id == gui::wm::command && m.wparam == gui::command_wparam(1009, gui::BN_CLICKED)) return true;
    return false;
  }));
  EXPECT_EQ(d.host()->window_rect().width(), 1020);
  d.destroy();
}

// Counts the pixels where two pictures of the same size differ in darkness.
int differing(const gui::image& a, const gui::image& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      auto dark = [](uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 384; };
      n += dark(a.pixel(x, y)) != dark(b.pixel(x, y));
    }
  return n;
}

// Draws the label's own layout (same text and font) at its place, with or without font fallback: without
// it, the characters the font lacks become the missing-glyph boxes.
std::shared_ptr<gui::image> render_like(GtkWidget* label, bool fallback) {
  int w = gtk_widget_get_allocated_width(label), h = gtk_widget_get_allocated_height(label);
  gui::memory_canvas canvas(w, h);
  cairo_t* cr = canvas.internals()->cr;
  PangoLayout* shown = gtk_label_get_layout(GTK_LABEL(label));
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, pango_context_get_font_description(gtk_widget_get_pango_context(label)));
  pango_layout_set_text(layout, pango_layout_get_text(shown), -1);
  pango_layout_set_width(layout, pango_layout_get_width(shown));
  pango_layout_set_wrap(layout, pango_layout_get_wrap(shown));
  PangoAttrList* own = pango_layout_get_attributes(shown);
  PangoAttrList* attrs = own ? pango_attr_list_copy(own) : pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_fallback_new(fallback));
  if (!fallback) pango_attr_list_insert(attrs, pango_attr_family_new("DejaVu Sans"));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  int lx = 0, ly = 0;
  gtk_label_get_layout_offsets(GTK_LABEL(label), &lx, &ly);
  GtkAllocation a;
  gtk_widget_get_allocation(label, &a);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, lx - a.x, ly - a.y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return canvas.picture();
}

TEST_F(DialogGuiTest, ChineseTextShowsGlyphsNotBoxes) {
  gui::dialog d(one_control(L"中文", 360, 80,
                            {100, gui::control_kind::static_text, L"小闹钟提醒您：收菜时间到了", {10, 10, 340, 50}}));
  ASSERT_TRUE(d.create());
  d.set_font(100, "Sans", 16, gui::font_regular);
  d.set_text_color(100, 0x000000);
  d.show();
  GtkWidget* label = control(d, 100).inner;
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(label); }));
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(gtk_label_get_layout(GTK_LABEL(label))), 0)
      << "a font with these characters is installed";

  auto glyphs = render_like(label, true), boxes = render_like(label, false);

  int w = glyphs->width(), h = glyphs->height();
  ASSERT_GT(differing(*glyphs, *boxes), w * h / 50) << "the two references must differ to tell anything";
  // The screen shows the glyphs' picture, not the boxes'.
  // Read where the label is now: a window manager places the dialog after it is mapped.
  ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
  std::shared_ptr<gui::image> shot;
  ASSERT_TRUE(run_until([&] {
    auto [sx, sy] = on_screen(label, 0, 0);
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), sx, sy, w, h);
    if (!pb) return false;
    shot = gui::image_of_surface(gui::surface_from_pixbuf(pb));
    g_object_unref(pb);
    return differing(*shot, *glyphs) * 4 < differing(*shot, *boxes);
  })) << "screen vs glyphs " << differing(*shot, *glyphs) << ", screen vs boxes " << differing(*shot, *boxes);
  d.destroy();
}

// A list that the program rewrites cell by cell (the clock's reminder list, thousands of rows) tells its
// view only about the row a call changed: telling every row after it made each rewrite quadratic.
TEST_F(DialogGuiTest, AListTellsItsViewOnlyAboutTheRowThatChanged) {
  gui::dialog d(every_kind());
  ASSERT_TRUE(d.create());
  gui::list_view list = d.list(id_list);
  for (const wchar_t* caption : {L"QQ", L"提醒消息", L"倒计时", L"提醒时间"}) list.add_column(caption, 50);
  const int rows = 300;
  for (int i = 0; i < rows; ++i) list.add_item(L"user" + std::to_wstring(i), i);
  gui::dialog_control& lc = control(d, id_list);
  ASSERT_NE(lc.store, nullptr);
  GtkTreeModel* model = GTK_TREE_MODEL(lc.store);
  ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), rows);

  struct seen_rows {
    std::vector<int> changed, inserted, deleted;
    static int row(GtkTreePath* p) { return gtk_tree_path_get_indices(p)[0]; }
  } seen;
  auto on_changed = +[](GtkTreeModel*, GtkTreePath* p, GtkTreeIter*, gpointer s) {
    static_cast<seen_rows*>(s)->changed.push_back(seen_rows::row(p));
  };
  auto on_inserted = +[](GtkTreeModel*, GtkTreePath* p, GtkTreeIter*, gpointer s) {
    static_cast<seen_rows*>(s)->inserted.push_back(seen_rows::row(p));
  };
  auto on_deleted = +[](GtkTreeModel*, GtkTreePath* p, gpointer s) { static_cast<seen_rows*>(s)->deleted.push_back(seen_rows::row(p)); };
  g_signal_connect(model, "row-changed", G_CALLBACK(on_changed), &seen);
  g_signal_connect(model, "row-inserted", G_CALLBACK(on_inserted), &seen);
  g_signal_connect(model, "row-deleted", G_CALLBACK(on_deleted), &seen);

  struct step {
    const char* what;
    std::function<void()> run;
    std::vector<int> changed, inserted, deleted;
  };
  const std::vector<step> steps = {
      {"a cell of row 10", [&] { list.set_text(10, 2, L"1小时5分"); }, {10}, {}, {}},
      {"the same text again", [&] { list.set_text(10, 2, L"1小时5分"); }, {}, {}, {}},
      {"the row colour", [&] { list.set_colors(20, std::nullopt, 0xFFFF00); }, {20}, {}, {}},
      {"the same colour again", [&] { list.set_colors(20, std::nullopt, 0xFFFF00); }, {}, {}, {}},
      {"a bold cell", [&] { list.set_bold(30, 1, true); }, {30}, {}, {}},
      {"a tick", [&] { list.set_checked(40, true); }, {40}, {}, {}},
      {"the row's data", [&] { list.set_data(50, 7); }, {}, {}, {}},
      {"a row inserted at the top", [&] { list.insert_item(0, L"new", 9999); }, {}, {0}, {}},
      {"a row deleted at the top", [&] { list.delete_item(0); }, {}, {}, {0}},
      {"a row added at the end", [&] { list.add_item(L"last", 10000); }, {}, {rows}, {}},
  };
  for (const step& s : steps) {
    seen = seen_rows();
    s.run();
    EXPECT_EQ(seen.changed, s.changed) << s.what;
    EXPECT_EQ(seen.inserted, s.inserted) << s.what;
    EXPECT_EQ(seen.deleted, s.deleted) << s.what;
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), list.item_count()) << s.what;
  }
  EXPECT_EQ(list.text(10, 2), L"1小时5分");
  EXPECT_EQ(list.text(0, 0), L"user0");

  // A row selected by the program is the view's one selected row.
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(lc.inner));
  list.set_selected(150, true);
  list.set_selected(160, true);
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(sel), 1);
  GtkTreePath* path = gtk_tree_path_new_from_indices(160, -1);
  EXPECT_TRUE(gtk_tree_selection_path_is_selected(sel, path));
  gtk_tree_path_free(path);
  EXPECT_EQ(list.selected_items(), std::vector<int>{160});
  list.set_selected(160, false);
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(sel), 0);

  // Sorting reorders every row: each is told once.
  seen = seen_rows();
  list.sort([](int64_t a, int64_t b) { return a > b ? -1 : a < b ? 1 : 0; });
  EXPECT_EQ(seen.changed.size(), size_t(list.item_count()));
  EXPECT_EQ(list.data(0), 10000);
  g_signal_handlers_disconnect_by_data(model, &seen);
  d.destroy();
}


// The fit check finds what a user would see as broken: a control larger than its place (a text cut off,
// a label wrapping), a control past the dialog's edge, two controls on top of each other; a group box and
// what it holds, and two pages of one tab, are not overlaps.
TEST_F(DialogGuiTest, FitCheckFindsControlsLargerThanTheirPlacesAndOverlaps) {
  using K = gui::control_kind;
  gui::dialog_spec s;
  s.title = L"fit";
  s.pixels = true;
  s.cx = 300;
  s.cy = 200;
  s.controls = {
      {gui::IDC_STATIC, K::group_box, L"代理服务器", {5, 5, 290, 60}},
      {1, K::edit, L"", {15, 25, 120, 24}},
      {2, K::check_box, L"使用代理服务器 (实验功能)", {140, 25, 40, 20}},       // cut off
      {3, K::static_text, L"存储位置：", {15, 70, 20, 16}},                     // wraps
      {4, K::edit, L"", {250, 70, 80, 24}},                                     // past the edge
      {5, K::push_button, L"确定", {15, 100, 80, 26}},
      {6, K::push_button, L"取消", {60, 110, 80, 26}},                          // on 5
      {7, K::tab, L"", {150, 100, 140, 90}, gui::ctl_none, {L"一", L"二"}},
      {8, K::edit, L"", {160, 130, 100, 24}, gui::ctl_none, {}, 7, 0},
      {9, K::edit, L"", {160, 130, 100, 24}, gui::ctl_none, {}, 7, 1},
  };
  gui::dialog d(s);
  ASSERT_TRUE(d.create());
  std::vector<std::string> found = gui_test::misfits(d);
  auto has = [&](const std::string& part) {
    for (const std::string& line : found)
      if (line.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_EQ(found.size(), 4u) << ::testing::PrintToString(found);
  EXPECT_TRUE(has("2 \"使用代理服务器 (实验功能)\" needs"));
  EXPECT_TRUE(has("3 \"存储位置：\" needs"));
  EXPECT_TRUE(has("4 reaches past"));
  EXPECT_TRUE(has("5 \"确定\" and 6 \"取消\" overlap"));
  d.destroy();
}

// The add dialog's time row: a date and a time picker in 110 and 96 pixels show all their parts, the
// radio buttons beside them are one group, and the up key and the wheel step a part.
TEST_F(DialogGuiTest, PickersShowEveryPartAndTheirRadioButtonsAreOneGroup) {
  using K = gui::control_kind;
  gui::dialog_spec s;
  s.title = L"时间";
  s.pixels = true;
  s.cx = 340;
  s.cy = 90;
  s.controls = {
      {1, K::radio_button, L"填入提醒时间", {4, 8, 112, 24}, gui::ctl_group},
      {2, K::date_picker, L"", {118, 8, 110, 26}},
      {3, K::time_picker, L"", {232, 8, 96, 26}},
      {4, K::radio_button, L"填入剩余时间", {4, 48, 112, 24}},
      {5, K::spin, L"0", {118, 48, 90, 26}},
      {gui::IDC_STATIC, K::static_text, L"小时", {210, 50, 30, 22}},
  };
  gui::dialog d(s);
  recorder r;
  d.set_handler([&](const platform::message& m, int64_t&) {
    r.got.push_back(m);
    return false;
  });
  ASSERT_TRUE(d.create());
  EXPECT_EQ(gui_test::misfits(d), std::vector<std::string>{});
  d.set_value(2, {2026, 12, 15, 0, 0, 0});
  d.set_value(3, {2026, 1, 1, 9, 30, 15});
  d.show();
  ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
  gui::dialog_control& date = control(d, 2);
  gui::dialog_control& time = control(d, 3);
  for (gui::dialog_control* c : {&date, &time})
    for (GtkWidget* part : c->spins) {
      ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(part); }));
      int min = 0, nat = 0;
      gtk_widget_get_preferred_width(part, &min, &nat);
      EXPECT_GE(gtk_widget_get_allocated_width(part), nat) << "every part shows whole";
    }
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(date.spins[1])), "12");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(time.spins[2])), "15");

  ASSERT_TRUE(click_to_focus(d, date.spins[1], 2));
  gui_test::press_keys({"Up"});
  EXPECT_TRUE(run_until([&] { return d.value(2).month == 1; })) << "December steps round to January";
  EXPECT_NE(r.last_notice(2, gui::DTN_DATETIMECHANGE), nullptr);
  auto [mx, my] = on_screen(time.spins[1], 4, 4);
  gui_test::click(mx, my, 5);  // the wheel down
  EXPECT_TRUE(run_until([&] { return d.value(3).minute == 29; }));
  // Typed over: the first digit starts the part anew, the second completes it.
  ASSERT_TRUE(click_to_focus(d, time.spins[0], 3));
  gui_test::press_keys({"1"});
  gui_test::press_keys({"7"});
  EXPECT_TRUE(run_until([&] { return d.value(3).hour == 17; })) << d.value(3).hour;

  click_widget(control(d, 4).inner);
  EXPECT_TRUE(run_until([&] { return d.checked(4); }));
  EXPECT_FALSE(d.checked(1));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(control(d, 1).inner)));
  click_widget(control(d, 1).inner);
  EXPECT_TRUE(run_until([&] { return d.checked(1); })) << "and back";
  EXPECT_FALSE(d.checked(4));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(control(d, 4).inner)));
  d.destroy();
}

// A tool dialog (no taskbar entry, as the clock's add dialog) opened by a click on its owner's button, or
// from a timer (no input event at all), gets the keyboard away from the owner the user clicked or typed
// in; Enter clicks its default button and Esc cancels, as its table says.
TEST_F(DialogGuiTest, AnOpenedDialogTakesTheKeyboardAndAnswersEnterAndEscape) {
  using K = gui::control_kind;
  gui::dialog_spec m;
  m.title = L"owner";
  m.pixels = true;
  m.cx = 400;
  m.cy = 300;
  m.controls = {{100, K::push_button, L"添加", {8, 8, 80, 28}}, {101, K::edit, L"", {8, 44, 200, 24}}};
  gui::dialog owner(m);

  gui::dialog_spec s;
  s.title = L"添加闹钟";
  s.pixels = true;
  s.cx = 240;
  s.cy = 90;
  s.topmost = true;
  s.taskbar = false;
  s.resizable = true;
  s.minimize_box = true;
  s.controls = {
      {10, K::edit, L"", {8, 8, 220, 24}},
      {gui::IDOK, K::push_button, L"添加", {60, 50, 80, 28}, gui::ctl_default},
      {gui::IDCANCEL, K::push_button, L"取消", {150, 50, 80, 28}},
  };
  gui::dialog d(s);
  std::vector<int> commands;
  d.set_handler([&](const platform::message& msg, int64_t&) {
    if (msg.id == gui::wm::command && gui::command_code(msg.wparam) == gui::BN_CLICKED)
      commands.push_back(gui::command_id(msg.wparam));
    return false;
  });
  owner.set_handler([&](const platform::message& msg, int64_t&) {
    if (msg.id == gui::wm::command && gui::command_id(msg.wparam) == 100) {
      if (!d.exists()) d.create(owner.handle());
      d.show();
    }
    return true;
  });
  ASSERT_TRUE(owner.create());
  owner.show();
  ASSERT_TRUE(gui_test::placed_on_screen(*owner.host()));
  for (int round = 0; round < 2; ++round) {
    owner.focus(101);
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(owner.host()->internals()->top)); }));
    if (round == 0) {
      click_widget(control(owner, 100).inner);
    } else {
      g_timeout_add(10, [](gpointer p) -> gboolean {
        static_cast<gui::dialog*>(p)->show();
        return G_SOURCE_REMOVE;
      }, &d);
    }
    ASSERT_TRUE(run_until([&] { return d.visible() && gtk_window_is_active(GTK_WINDOW(d.host()->internals()->top)); }))
        << "round " << round;
    ASSERT_TRUE(run_until([&] { return d.focused() == 10; }));
    gui_test::press_keys({"a"});
    EXPECT_TRUE(run_until([&] { return d.text(10) == L"a"; })) << "typing goes to the dialog, round " << round;
    gui_test::press_keys({round == 0 ? "Return" : "Escape"});
    EXPECT_TRUE(run_until([&] { return !d.visible(); }));
    d.set_text(10, L"");
  }
  EXPECT_EQ(commands, (std::vector<int>{gui::IDOK, gui::IDCANCEL}));
  EXPECT_EQ(owner.text(101), L"");
}

// Where the focus is as a dialog comes on the screen: a dialog shown again starts in its first field, not on
// the button that closed it, unless the focus sits in a window placed over the dialog (a game view), where it
// stays; a modal run starts in the first field unless its handler gave the focus elsewhere as it started.
TEST_F(DialogGuiTest, ADialogComesUpWithTheFocusInItsFirstFieldUnlessItWasGivenElsewhere) {
  using K = gui::control_kind;
  gui::dialog_spec s;
  s.title = L"焦点";
  s.pixels = true;
  s.cx = 300;
  s.cy = 200;
  s.controls = {
      {10, K::edit, L"", {8, 8, 200, 24}},
      {11, K::edit, L"", {8, 40, 200, 24}},
      {gui::IDOK, K::push_button, L"确定", {8, 80, 80, 28}, gui::ctl_default},
  };
  enum class given { nothing, a_button_that_closed_it, the_second_field, a_window_over_it };
  struct row {
    const char* what;
    bool modal;
    given focus;
    const char* expected;  // "10", "11" or "over"
  };
  const std::vector<row> table = {
      {"shown again after a button closed it", false, given::a_button_that_closed_it, "10"},
      {"shown again with the focus in a window over it", false, given::a_window_over_it, "over"},
      {"a modal run", true, given::nothing, "10"},
      {"a modal run whose handler focused the second field", true, given::the_second_field, "11"},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.what);
    gui::dialog d(s);
    d.set_handler([&](const platform::message& m, int64_t&) {
      if (m.id == gui::wm::initdialog && r.focus == given::the_second_field) d.focus(11);
      return false;
    });
    std::unique_ptr<gui::window> over;
    GtkWidget* over_field = nullptr;
    std::string seen;
    auto focus_now = [&] {
      GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(d.host()->internals()->top));
      if (f && f == over_field) return std::string("over");
      return f ? std::to_string(d.focused()) : std::string("none");
    };
    if (r.modal) {
      std::function<void()> step = [&] {
        if (!d.exists() || !d.host() || !gtk_widget_get_mapped(d.host()->internals()->top)) return;
        seen = focus_now();
        d.end(gui::IDOK);
      };
      guint source = g_timeout_add(20, [](gpointer f) -> gboolean {
        (*static_cast<std::function<void()>*>(f))();
        return G_SOURCE_CONTINUE;
      }, &step);
      EXPECT_EQ(gui_test::run_bounded(d, 20000), gui::IDOK);
      g_source_remove(source);
    } else {
      ASSERT_TRUE(d.create());
      d.show();
      if (r.focus == given::a_button_that_closed_it) d.focus(gui::IDOK);
      if (r.focus == given::a_window_over_it) {
        gui::window_style child;
        child.kind = gui::window_kind::child;
        child.parent = d.host();
        child.place = {0, 0, 300, 200};
        over = gui::window::create(child);
        over_field = gtk_entry_new();
        gui::put_in_layer(*over, over_field, {8, 8, 208, 32});
        gtk_widget_show(over_field);
        gtk_widget_grab_focus(over_field);
        ASSERT_EQ(focus_now(), "over") << "the window over the dialog took no focus";
      }
      d.hide();
      d.show();
      seen = focus_now();
    }
    EXPECT_EQ(seen, r.expected);
  }
}

// The frame's buttons and sizing follow the table: the window asks for only the frame functions the table
// gives (Motif hints, which window managers honour for the buttons they draw), and a fixed dialog can be
// neither resized nor maximized, as the window manager itself says (openbox keeps a minimize box on every
// window and a maximize box on every sizable one, whatever the hints).
TEST_F(DialogGuiTest, TheFrameOffersWhatTheTableGives) {
  enum : unsigned long { f_resize = 2, f_move = 4, f_minimize = 8, f_maximize = 16, f_close = 32 };
  struct frame_case {
    bool resizable, minimize_box, maximize_box;
    unsigned long functions;
  };
  const frame_case cases[] = {
      {false, false, false, f_move | f_close},                                     // a modal dialog
      {false, true, false, f_move | f_close | f_minimize},                         // the cleaner's window
      {true, true, false, f_move | f_close | f_minimize | f_resize},               // the clock's add dialog
      {true, true, true, 1},                                                       // the clock's main window: all
  };
  for (const frame_case& c : cases) {
    gui::dialog_spec s;
    s.title = L"frame";
    s.pixels = true;
    s.cx = 200;
    s.cy = 100;
    s.resizable = c.resizable;
    s.minimize_box = c.minimize_box;
    s.maximize_box = c.maximize_box;
    gui::dialog d(s);
    ASSERT_TRUE(d.create());
    d.show();
    ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
    std::string what = std::to_string(c.resizable) + std::to_string(c.minimize_box) + std::to_string(c.maximize_box);
    EXPECT_EQ(gui_test::frame_functions(*d.host()), c.functions) << what;
    if (!c.resizable) {
      std::string allowed = gui_test::allowed_actions(*d.host());
      EXPECT_EQ(allowed.find("RESIZE"), std::string::npos) << what << ": " << allowed;
      EXPECT_EQ(allowed.find("MAXIMIZE"), std::string::npos) << what << ": " << allowed;
    }
    d.destroy();
  }
}

// A list view's cell shows a text longer than its column as far as whole
// glyphs fit, then "…" (three dots) before the column's edge, as a list view
// on Windows does; the text is not cut at the edge through a glyph.
TEST_F(DialogGuiTest, AListCellLongerThanItsColumnEndsInAnEllipsisBeforeTheEdge) {
  gui::dialog d(one_control(L"list", 320, 120, {100, gui::control_kind::list_view, L"", {10, 10, 300, 100}}));
  ASSERT_TRUE(d.create());
  gui::list_view list = d.list(100);
  list.add_column(L"提醒消息", 150);
  std::wstring note;
  while (note.size() < 80) note += L"收白萝卜";
  list.add_item(note, 1);
  d.show();
  ASSERT_TRUE(gui_test::placed_on_screen(*d.host()));
  GtkWidget* view = control(d, 100).inner;

  // The runs of columns of the cell with ink in them (anything but the white background), each as its
  // first and last column and its top and bottom row.
  struct run {
    int left, right, top, bottom;
  };
  std::vector<run> runs;
  int cell_width = 0;
  const auto look = [&] {
    runs.clear();
    const gui::rect cell = list.cell_rect(0, 0);
    const auto [x, y] = on_screen(view, cell.left, cell.top);
    cell_width = cell.width();
    const std::vector<uint32_t> pixels = gui_test::screen_pixels({x, y, x + cell.width(), y + cell.height()});
    if (cell.width() <= 0 || pixels.size() != size_t(cell.width()) * cell.height()) return false;
    for (int cx = 0; cx < cell.width(); ++cx) {
      int top = -1, bottom = -1;
      for (int cy = 0; cy < cell.height(); ++cy) {
        const uint32_t p = pixels[size_t(cy) * cell.width() + cx];
        if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 600) {
          top = top < 0 ? cy : top;
          bottom = cy;
        }
      }
      if (top < 0) continue;
      if (!runs.empty() && runs.back().right == cx - 1) {
        run& r = runs.back();
        r.right = cx;
        r.top = std::min(r.top, top);
        r.bottom = std::max(r.bottom, bottom);
      } else {
        runs.push_back({cx, cx, top, bottom});
      }
    }
    return runs.size() > 3;
  };
  ASSERT_TRUE(run_until(look)) << "no text in the cell";
  // The last three runs are dots on one line: a few pixels each way.
  for (size_t i = runs.size() - 3; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + " of " + std::to_string(runs.size()));
    EXPECT_LE(runs[i].right - runs[i].left, 3) << "a glyph, not a dot";
    EXPECT_LE(runs[i].bottom - runs[i].top, 3) << "a glyph, not a dot";
    EXPECT_LE(std::abs(runs[i].bottom - runs.back().bottom), 1) << "not on one line";
  }
  EXPECT_GT(runs.front().right - runs.front().left, 3) << "the note's first glyph";
  EXPECT_LT(runs.back().right, cell_width - 1) << "the text runs to the column's edge";
  d.destroy();
}

// A static measures a text as its label lays it out: in the family the theme
// gives the label when the program named none, which need not be the one a
// canvas takes for an empty family.
TEST_F(DialogGuiTest, AStaticMeasuresATextAsItsLabelLaysItOut) {
  GtkSettings* settings = gtk_settings_get_default();
  gchar* theme_font = nullptr;
  g_object_get(settings, "gtk-font-name", &theme_font, nullptr);
  g_object_set(settings, "gtk-font-name", "Nimbus Mono PS 10", nullptr);
  gui::dialog d(one_control(L"measure", 240, 140, {100, gui::control_kind::static_text, L"", {10, 10, 220, 120}}));
  ASSERT_TRUE(d.create());
  d.set_font(100, "", 12, gui::font_bold);
  const std::wstring text = L"白菜成熟了，快去收菜  12-16 08:30 and then the pasture";
  d.set_text(100, text);
  d.show();
  GtkWidget* label = control(d, 100).inner;
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(label); }));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &w, &h);
  const gui::text_size measured = d.measure_text(100, text, 220);
  EXPECT_EQ(measured.width, w);
  EXPECT_EQ(measured.height, h);
  gui::memory_canvas canvas(1, 1);
  EXPECT_NE(canvas.measure_wrapped(text, "", 12, gui::font_bold, 220).width, w) << "the theme's font tells nothing";
  d.destroy();
  g_object_set(settings, "gtk-font-name", theme_font, nullptr);
  g_free(theme_font);
}

}  // namespace
