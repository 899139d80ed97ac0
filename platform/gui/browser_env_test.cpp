#include "platform/gui/browser_env.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace gui = platform::gui;

namespace {

TEST(browser_env, names_its_engine_and_the_shared_cache_folder_without_a_display) {
  EXPECT_EQ(gui::browser_engine_version().rfind("WebKitGTK 2.", 0), 0u) << gui::browser_engine_version();
  EXPECT_EQ(gui::default_browser_cache_folder(), std::string(g_get_user_cache_dir()) + "/wendra/webcache");
}

// A program whose data lie in a folder of their own moves its browser's defaults there; an empty folder
// keeps the user's XDG one.
TEST(browser_env, a_program_moves_its_default_folders) {
  const std::string xdg_data = std::string(g_get_user_data_dir()) + "/wendra/webdata";
  const std::string xdg_cache = std::string(g_get_user_cache_dir()) + "/wendra/webcache";
  gui::set_default_browser_folders("/space/appdata/webdata/", "/space/appdata/webcache/");
  EXPECT_EQ(gui::default_browser_data_folder(), "/space/appdata/webdata/");
  EXPECT_EQ(gui::default_browser_cache_folder(), "/space/appdata/webcache/");
  gui::set_default_browser_folders("", "/space/appdata/webcache/");
  EXPECT_EQ(gui::default_browser_data_folder(), xdg_data);
  gui::set_default_browser_folders("", "");
  EXPECT_EQ(gui::default_browser_data_folder(), xdg_data);
  EXPECT_EQ(gui::default_browser_cache_folder(), xdg_cache);
}

}  // namespace
