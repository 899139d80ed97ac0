// Every dialog table of every program, made with its widgets on the test desktop: each control's smallest
// size fits the place its table gives it, inside the dialog, and no two controls overlap (except a group
// box or tab and what it holds).
#include "clock/dialog_table.h"
#include "corvel/info_dialogs.h"
#include "corvel/main_dlg.h"
#include "corvel/options_dlg.h"
#include "corvel/upgrade_dlg.h"
#include "navi/navi_crash.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_test_util.h"
#include "platform/gui/gui_test_util.h"
#include "sweep/sweep_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace gui = platform::gui;

std::vector<std::pair<std::string, gui::dialog_spec>> every_table() {
  std::vector<std::pair<std::string, gui::dialog_spec>> all;
  for (auto& [name, spec] : wclk::DialogTables()) all.emplace_back("wen_clock " + name, spec);
  all.emplace_back("wendra main", wdra::main_dialog_spec(L"Wendra之窗"));
  all.emplace_back("wendra about", wdra::about_dialog_spec());
  all.emplace_back("wendra check upgrade", wdra::check_upgrade_dialog_spec());
  all.emplace_back("wendra options", wdra::options_dialog_spec());
  all.emplace_back("wendra upgrade", wdra::upgrade_dlg_spec(L""));
  all.emplace_back("wen_view crash", wdra::crash_dialog_spec());
  all.emplace_back("wen_sweep", sweep::window_spec());
  return all;
}

// With WENDRA_DIALOG_SHOTS naming a folder, each dialog is also shown and its picture on the screen saved
// there (name.png, and name_page<N>.png for each further page of a tab control), for a person to look at.
void save_shot(gui::dialog& d, const std::string& folder, const std::string& name) {
  d.show();
  ASSERT_TRUE(gui_test::placed_on_screen(*d.host())) << name;
  const auto save = [&](const std::string& shot) {
    gui_test::run_until([] { return false; }, 300);  // painted
    std::string file = folder + "/" + shot + ".png";
    std::replace(file.begin() + long(folder.size()) + 1, file.end(), ' ', '_');
    EXPECT_TRUE(gui_test::save_window_picture(*d.host(), file)) << file;
  };
  save(name);
  for (const gui::control_spec& c : d.spec().controls)
    if (c.kind == gui::control_kind::tab)
      for (size_t page = 1; page < c.items.size(); ++page) {
        d.select_page(c.id, int(page));
        save(name + "_page" + std::to_string(page));
      }
}

// A place of the table in pixels at the usual text size.
gui::rect table_pixels(const gui::dialog_spec& spec, const gui::control_place& p) {
  if (spec.pixels) return gui::rect{p.x, p.y, p.x + p.cx, p.y + p.cy};
  return gui::dialog_units_to_pixels(p, spec.units);
}

// Every table made on this desktop: its controls fit their places and none overlap; `grown` is how much
// larger than at the usual size the desktop renders its text (GDK_DPI_SCALE), and a table in dialog units
// grows with it (one in pixels stays as it is), to the pixel at the usual size.
void expect_every_table_fits(double grown) {
  ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
  const char* shots = std::getenv("WENDRA_DIALOG_SHOTS");
  size_t checked = 0;
  for (auto& [name, spec] : every_table()) {
    gui::dialog d(spec);
    ASSERT_TRUE(d.create()) << name;
    ASSERT_NE(d.host(), nullptr) << name;
    EXPECT_EQ(gui_test::misfits(d), std::vector<std::string>{}) << name;
    const gui::rect usual = table_pixels(spec, {0, 0, spec.cx, spec.cy}), client = d.host()->client_rect();
    if (grown == 1.0 || spec.pixels) {
      EXPECT_EQ(client.width(), usual.width()) << name;
      EXPECT_EQ(client.height(), usual.height()) << name;
      for (const gui::control_spec& c : spec.controls) {
        if (c.id == gui::IDC_STATIC || c.kind == gui::control_kind::status_bar) continue;
        EXPECT_EQ(d.place(c.id), table_pixels(spec, c.place)) << name << ": control " << c.id;
      }
    } else {
      EXPECT_GE(client.width(), usual.width() * (grown - 0.05)) << name;
      EXPECT_GE(client.height(), usual.height() * (grown - 0.05)) << name;
    }
    if (shots) save_shot(d, shots, name);
    d.destroy();
    ++checked;
  }
  EXPECT_EQ(checked, 13u);
}

// The desktop's text size as the test desktop was given it.
double text_scale_of_desktop() {
  const char* scale = std::getenv("GDK_DPI_SCALE");
  return scale ? std::atof(scale) : 1.0;
}

TEST(DialogTables, EveryControlFitsItsPlaceAndNoneOverlaps) {
  ASSERT_EQ(text_scale_of_desktop(), 1.0) << "the usual desktop has the usual text size";
  expect_every_table_fits(1.0);
}

// With the desktop's text made larger (the add dialog, the options' pages, the cleaner and the about box
// were seen with labels cut or wrapped over the next row, number boxes run into and buttons cut).
TEST(LargerText, EveryControlFitsItsPlaceAndNoneOverlaps) {
  ASSERT_EQ(text_scale_of_desktop(), 1.25) << "runs on the desktop of text 1.25 times the usual size";
  expect_every_table_fits(1.25);
}

TEST(LargestText, EveryControlFitsItsPlaceAndNoneOverlaps) {
  ASSERT_EQ(text_scale_of_desktop(), 1.5) << "runs on the desktop of text 1.5 times the usual size";
  expect_every_table_fits(1.5);
}

}  // namespace
