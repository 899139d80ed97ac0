// Number boxes on screen: their − and + whole buttons beside the range's largest number at every text size and
// scale, and what the keys, the clipboard, the wheel and a click on − or + do with the number typed into them.
#include "platform/gui/desktop.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_impl.h"
#include "platform/gui/dialog_test_table.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace gui = platform::gui;
using gui_test::run_until;

namespace {

constexpr int id_box = 20;

// A button is whole when GTK's 16-pixel icon has room on either side, as in the desktop's own number boxes.
constexpr int k_whole_button = 24;

// The parts of a number box as GTK takes the pointer on them, on the screen: its text and its − and +, each
// a window of the box's own, left to right; none while the box is not shown.
struct box_parts {
  gui::rect text, minus, plus;
};

std::optional<box_parts> parts_of(GtkWidget* box) {
  GdkWindow* parent = gtk_widget_get_window(box);
  if (!parent || !gtk_widget_get_mapped(box)) return std::nullopt;
  std::vector<gui::rect> found;
  for (GList* l = gdk_window_peek_children(parent); l; l = l->next) {
    GdkWindow* w = GDK_WINDOW(l->data);
    gpointer owner = nullptr;
    gdk_window_get_user_data(w, &owner);
    if (owner != box || !gdk_window_is_visible(w)) continue;
    int x = 0, y = 0;
    gdk_window_get_origin(w, &x, &y);
    found.push_back({x, y, x + gdk_window_get_width(w), y + gdk_window_get_height(w)});
  }
  if (found.size() != 3) return std::nullopt;
  std::sort(found.begin(), found.end(), [](const gui::rect& a, const gui::rect& b) { return a.left < b.left; });
  return box_parts{found[0], found[1], found[2]};
}

// The parts once the dialog is on the screen where the window manager put it and they stay in place.
std::optional<box_parts> settled_parts(gui::dialog& d, GtkWidget* box) {
  if (!gui_test::placed_on_screen(*d.host())) return std::nullopt;
  std::optional<box_parts> parts;
  gui::rect span;
  if (!gui_test::settled_place(
          [&]() -> std::optional<gui::rect> {
            parts = parts_of(box);
            if (!parts) return std::nullopt;
            return gui::rect{parts->text.left, parts->text.top, parts->plus.right, parts->plus.bottom};
          },
          &span))
    return std::nullopt;
  return parts;
}

std::string text_of(const gui::rect& r) {
  std::ostringstream out;
  out << r.width() << "x" << r.height() << " at " << r.left << "," << r.top;
  return out.str();
}

// The width a text takes in the box's font.
int text_width(GtkWidget* box, const char* text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(box, text);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return width;
}

// The desktop's text size and scale as the test desktop was given them.
double desktop_setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atof(value) : 1.0;
}

// In a place of any width, the box's − and + are whole buttons side by side right of its text, inside the
// box, and its text shows the range's largest and lowest numbers whole. A place too narrow for all that
// gives way (the box grows past it, which the dialog tables' fit check finds); a wide one the box takes,
// its text the room.
void expect_whole_buttons_and_numbers() {
  ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
  gui::use_recorded_dialogs(nullptr);
  const struct {
    const char* what;
    int low, high, width;
  } rows[] = {
      {"0 to 9999 in 70 pixels", 0, 9999, 70},   {"0 to 9999 in 160 pixels", 0, 9999, 160},
      {"10 to 9999 in 90 pixels", 10, 9999, 90}, {"0 to 100 in 90 pixels", 0, 100, 90},
      {"-99 to 99 in 90 pixels", -99, 99, 90},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    gui::dialog d(dialog_test::one_control(L"数字框", 220, 50, {id_box, gui::control_kind::spin, L"0",
                                                                {8, 8, r.width, 26}}));
    ASSERT_TRUE(d.create());
    d.set_range(id_box, r.low, r.high);
    d.set_position(id_box, r.high);
    d.show();
    GtkWidget* box = d.internals()->find(id_box)->inner;
    const std::optional<box_parts> parts = settled_parts(d, box);
    ASSERT_TRUE(parts) << "the box shows its parts";
    const std::string seen = "text " + text_of(parts->text) + ", − " + text_of(parts->minus) + ", + " +
                             text_of(parts->plus) + " in a box " +
                             std::to_string(gtk_widget_get_allocated_width(box)) + " wide";
    EXPECT_GE(parts->minus.width(), k_whole_button) << seen;
    EXPECT_GE(parts->plus.width(), k_whole_button) << seen;
    EXPECT_GE(parts->minus.left, parts->text.right) << seen;
    EXPECT_GE(parts->plus.left, parts->minus.right) << seen;
    EXPECT_LE(parts->plus.right - parts->text.left, gtk_widget_get_allocated_width(box)) << seen;
    EXPECT_GE(gtk_widget_get_allocated_width(box), r.width) << seen;
    if (r.width >= 160) {
      EXPECT_EQ(gtk_widget_get_allocated_width(box), r.width) << seen;
    }
    for (int number : {r.high, r.low})
      EXPECT_LE(text_width(box, std::to_string(number).c_str()), parts->text.width()) << number << ", " << seen;
    d.destroy();
  }
}

TEST(NumberBox, ItsMinusAndPlusAreWholeButtonsBesideItsLargestNumber) {
  ASSERT_EQ(desktop_setting("GDK_DPI_SCALE"), 1.0) << "the usual desktop has the usual text size";
  expect_whole_buttons_and_numbers();
}

TEST(LargerTextNumberBox, ItsMinusAndPlusAreWholeButtonsBesideItsLargestNumber) {
  ASSERT_EQ(desktop_setting("GDK_DPI_SCALE"), 1.25) << "runs on the desktop of text 1.25 times the usual size";
  expect_whole_buttons_and_numbers();
}

TEST(LargestTextNumberBox, ItsMinusAndPlusAreWholeButtonsBesideItsLargestNumber) {
  ASSERT_EQ(desktop_setting("GDK_DPI_SCALE"), 1.5) << "runs on the desktop of text 1.5 times the usual size";
  expect_whole_buttons_and_numbers();
}

TEST(DenseNumberBox, ItsMinusAndPlusAreWholeButtonsBesideItsLargestNumber) {
  ASSERT_EQ(desktop_setting("GDK_SCALE"), 2.0) << "runs on the desktop that scales windows by 2";
  expect_whole_buttons_and_numbers();
}

// A number box counts what the user typed into it once the dialog is confirmed, by Enter (the box keeps the
// focus) as by a click on the default button: clamped to its range. A letter typed over its selected number,
// a pasted text that is no number, or an emptied box leave its number. The Up key, the wheel over the box and
// a click on its − or + step from the number typed.
TEST(NumberBox, CountsWhatWasTypedIntoItWhenEnterOrAClickConfirms) {
  ASSERT_TRUE(gui_test::start_gui()) << "no display";
  gui::use_recorded_dialogs(nullptr);
  using K = gui::control_kind;
  enum class step { none, up_key, wheel_up, wheel_down, plus, minus };
  enum class confirm { enter, click };
  struct row {
    const char* what;
    std::vector<std::string> keys;  // typed after the box's text was selected
    const char* pasted;             // pasted (Ctrl+V) after them, or nothing
    const char* typed_shows;        // what the box shows then
    step then;
    confirm by;
    int read;           // the number the dialog reads as it is confirmed
    const char* shown;  // what the box shows then
  };
  const std::vector<row> table = {
      {"2 and Enter", {"2"}, nullptr, "2", step::none, confirm::enter, 2, "2"},
      {"115 and Enter", {"1", "1", "5"}, nullptr, "115", step::none, confirm::enter, 115, "115"},
      {"120 and a click on the default button", {"1", "2", "0"}, nullptr, "120", step::none, confirm::click, 120,
       "120"},
      {"more than the largest and Enter", {"9", "9", "9", "9", "9"}, nullptr, "99999", step::none, confirm::enter, 9999,
       "9999"},
      {"letters and Enter", {"a", "b", "c"}, nullptr, "5", step::none, confirm::enter, 5, "5"},
      {"letters and a click", {"x"}, nullptr, "5", step::none, confirm::click, 5, "5"},
      {"the box emptied and Enter", {"BackSpace"}, nullptr, "", step::none, confirm::enter, 5, "5"},
      {"12ab pasted and Enter", {}, "12ab", "5", step::none, confirm::enter, 5, "5"},
      {"-7 pasted and Enter", {}, "-7", "5", step::none, confirm::enter, 5, "5"},
      {"12 pasted and Enter", {}, "12", "12", step::none, confirm::enter, 12, "12"},
      {"2, the Up key and Enter", {"2"}, nullptr, "2", step::up_key, confirm::enter, 3, "3"},
      {"2, the wheel up and Enter", {"2"}, nullptr, "2", step::wheel_up, confirm::enter, 3, "3"},
      {"2, the wheel down and a click", {"2"}, nullptr, "2", step::wheel_down, confirm::click, 1, "1"},
      {"2, a click on + and Enter", {"2"}, nullptr, "2", step::plus, confirm::enter, 3, "3"},
      {"2, a click on − and a click", {"2"}, nullptr, "2", step::minus, confirm::click, 1, "1"},
      {"more than the largest, the wheel down and Enter", {"9", "9", "9", "9", "9"}, nullptr, "99999",
       step::wheel_down, confirm::enter, 9998, "9998"},
      {"the box emptied, the wheel up and Enter", {"BackSpace"}, nullptr, "", step::wheel_up, confirm::enter, 6, "6"},
  };
  gui::dialog_spec s = dialog_test::one_control(L"数字框", 240, 110, {id_box, K::spin, L"5", {8, 8, 90, 26}});
  s.controls.push_back({gui::IDOK, K::push_button, L"确定", {8, 60, 80, 28}, gui::ctl_default});
  s.controls.push_back({gui::IDCANCEL, K::push_button, L"取消", {100, 60, 80, 28}});
  for (const row& r : table) {
    SCOPED_TRACE(r.what);
    gui::dialog d(s);
    std::optional<int> read;
    std::string shown;
    int keys_seen = 0, changes = 0;
    d.set_handler([&](const platform::message& m, int64_t&) {
      if (m.id == gui::wm::initdialog) {
        d.set_range(id_box, 0, 9999);
        d.set_position(id_box, 5);
      } else if (m.id == gui::wm::keydown) {
        ++keys_seen;
      } else if (m.id == gui::wm::command && gui::command_id(m.wparam) == id_box &&
                 gui::command_code(m.wparam) == gui::EN_CHANGE) {
        ++changes;
      } else if (m.id == gui::wm::command && gui::command_id(m.wparam) == gui::IDOK) {
        read = d.position(id_box);
        shown = gtk_entry_get_text(GTK_ENTRY(d.internals()->find(id_box)->inner));
      }
      return false;
    });
    ASSERT_TRUE(d.create());
    d.show();
    GtkWidget* box = d.internals()->find(id_box)->inner;
    const std::optional<box_parts> parts = settled_parts(d, box);
    ASSERT_TRUE(parts) << "the box shows its parts";

    d.focus(id_box);
    auto ready = [&] { return gui_test::has_input_focus(*d.host()) && d.focused() == id_box; };
    // The focus selects the number by itself: the a is waited for too, lest it be taken for the next key.
    ASSERT_TRUE(gui_test::send_keys({"Control_L", "a"}, ready, [&] {
      gint from = 0, to = 0;
      return keys_seen > 0 && gtk_editable_get_selection_bounds(GTK_EDITABLE(box), &from, &to) && from == 0 && to == 1;
    }));
    for (const std::string& key : r.keys) {
      const int before = keys_seen;
      ASSERT_TRUE(gui_test::send_keys({key}, ready, [&] { return keys_seen > before; }, 15000, 0)) << key;
    }
    if (r.pasted) {
      gui::set_clipboard_text(gui_test::widen(r.pasted));
      // The clipboard is this program's own: GTK hands its text over within the paste's handling.
      int pastes = 0;
      const guint signal = g_signal_lookup("paste-clipboard", GTK_TYPE_ENTRY);
      const gulong hook = g_signal_add_emission_hook(
          signal, 0,
          [](GSignalInvocationHint*, guint, const GValue*, gpointer n) -> gboolean {
            ++*static_cast<int*>(n);
            return TRUE;
          },
          &pastes, nullptr);
      const bool pasted = gui_test::send_keys({"Control_L", "v"}, ready, [&] { return pastes > 0; }, 15000, 0);
      g_signal_remove_emission_hook(signal, hook);
      ASSERT_TRUE(pasted);
    }
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(box)), r.typed_shows) << "as typed";
    const int before = changes;
    const auto middle = [](const gui::rect& p) { return std::pair{(p.left + p.right) / 2, (p.top + p.bottom) / 2}; };
    switch (r.then) {
      case step::none: break;
      case step::up_key:
        ASSERT_TRUE(gui_test::send_keys({"Up"}, ready, [&] { return changes > before; }, 15000, 0));
        break;
      case step::wheel_up:
      case step::wheel_down: {
        const auto [x, y] = middle(parts->text);
        gui_test::click(x, y, r.then == step::wheel_up ? 4 : 5);
        break;
      }
      case step::plus:
      case step::minus: {
        const auto [x, y] = middle(r.then == step::plus ? parts->plus : parts->minus);
        gui_test::click(x, y);
        break;
      }
    }
    if (r.then != step::none) {
      ASSERT_TRUE(run_until([&] { return changes > before; })) << "the box stepped";
    }
    if (r.by == confirm::enter) {
      ASSERT_TRUE(gui_test::send_keys({"Return"}, ready, [&] { return !d.visible(); }, 15000, 0));
    } else {
      const gui::rect ok = d.place(gui::IDOK);
      const auto [x, y] = gui_test::client_to_screen(*d.host(), (ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
      gui_test::click(x, y);
      ASSERT_TRUE(run_until([&] { return !d.visible(); }));
    }
    EXPECT_EQ(read, r.read);
    EXPECT_EQ(shown, r.shown);
    EXPECT_EQ(d.position(id_box), r.read) << "after the dialog ended";
  }
}

}  // namespace
