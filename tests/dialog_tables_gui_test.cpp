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
// there (name.png), for a person to look at.
void save_shot(gui::dialog& d, const std::string& folder, const std::string& name) {
  d.show();
  ASSERT_TRUE(gui_test::placed_on_screen(*d.host())) << name;
  gui_test::run_until([] { return false; }, 300);  // painted
  std::string file = folder + "/" + name + ".png";
  std::replace(file.begin() + long(folder.size()) + 1, file.end(), ' ', '_');
  EXPECT_TRUE(gui_test::save_window_picture(*d.host(), file)) << file;
}

TEST(DialogTables, EveryControlFitsItsPlaceAndNoneOverlaps) {
  ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
  const char* shots = std::getenv("WENDRA_DIALOG_SHOTS");
  size_t checked = 0;
  for (auto& [name, spec] : every_table()) {
    gui::dialog d(spec);
    ASSERT_TRUE(d.create()) << name;
    ASSERT_NE(d.host(), nullptr) << name;
    EXPECT_EQ(gui_test::misfits(d), std::vector<std::string>{}) << name;
    if (shots) save_shot(d, shots, name);
    d.destroy();
    ++checked;
  }
  EXPECT_EQ(checked, 13u);
}

}  // namespace
