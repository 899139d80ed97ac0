#include "platform/gui/browser_env.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace gui = platform::gui;

namespace {

TEST(browser_env, names_its_engine_and_the_shared_cache_folder_without_a_display) {
  EXPECT_EQ(gui::browser_engine_version().rfind("WebKitGTK 2.", 0), 0u) << gui::browser_engine_version();
  EXPECT_EQ(gui::default_browser_cache_folder(), std::string(g_get_user_cache_dir()) + "/wendra/webcache");
}

}  // namespace
