/*
 * Tests the autostart entry's quoting, and writing, reading and removing the entry in a throwaway
 * config folder. The fixture points XDG_CONFIG_HOME at that folder and restores the caller's value
 * afterwards.
 */
#include "platform/gui/autostart.h"
#include "platform/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace gui = platform::gui;

namespace {

TEST(autostart, the_entry_quotes_every_part_of_the_command) {
  // One case: the program, its arguments and the exact Exec line expected for them.
  struct row {
    std::string program;
    std::vector<std::string> args;
    std::string exec;
  };
  const row rows[] = {
      {"/opt/wendra/Bin/wen_clock", {}, R"(Exec="/opt/wendra/Bin/wen_clock")"},
      {"/home/u/我的 程序/wen_clock", {"--tray"}, R"(Exec="/home/u/我的 程序/wen_clock" "--tray")"},
      // Quoting escapes " ` $ \ with a backslash; the entry's own string rules double every backslash
      // again, and field codes double "%".
      {R"(/opt/a$b"c\d%e`f)", {}, R"(Exec="/opt/a\\$b\\"c\\\\d%%e\\`f")"},
      {"/bin/x", {"a b", "%u", ""}, R"(Exec="/bin/x" "a b" "%%u" "")"},
  };
  for (const row& r : rows) {
    std::string text = gui::autostart_entry_text("wen_clock", r.program, r.args);
    // rfind from position 0 matches only at the start, so this checks that the text begins with
    // these lines.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=wen_clock\n", 0), 0u) << text;
    // The surrounding newlines make the Exec line match whole.
    EXPECT_NE(text.find("\n" + r.exec + "\n"), std::string::npos) << text;
  }
}

class autostart_files : public ::testing::Test {
 protected:
  // The config folder below the temporary folder does not exist yet, so enable_autostart must
  // create it and its autostart subfolder.
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    std::string pattern = platform::temp_folder() + "autostart_test.XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr) << pattern;
    folder_ = made;
    ::setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
  }
  void TearDown() override {
    // Restores the previous value, or unsets the variable if it had none before.
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::string folder_;
  std::optional<std::string> old_;
};

TEST_F(autostart_files, written_read_and_removed_in_the_users_autostart_folder) {
  std::string path = folder_ + "/config/autostart/wen_clock.desktop";
  EXPECT_EQ(gui::autostart_entry_path("wen_clock"), path);
  EXPECT_FALSE(gui::autostart_enabled("wen_clock"));
  ASSERT_TRUE(gui::enable_autostart("wen_clock", "/opt/wendra/Bin/wen_clock"));
  EXPECT_TRUE(gui::autostart_enabled("wen_clock"));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), gui::autostart_entry_text("wen_clock", "/opt/wendra/Bin/wen_clock"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0644 despite mkstemp creating the file with owner-only permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Written again over the old one, with no temporary file left behind.
  ASSERT_TRUE(gui::enable_autostart("wen_clock", "/opt/wendra/Bin/wen_clock", {"--min"}));
  size_t files = 0;
  // Exactly one file means the rename left no temporary file behind.
  for (auto& e : std::filesystem::directory_iterator(folder_ + "/config/autostart")) (void)e, ++files;
  EXPECT_EQ(files, 1u);

  // An entry the user switched off in the desktop's settings counts as off.
  {
    // Appends a line switching the entry off, as a desktop's settings would.
    std::ofstream out(path, std::ios::app);
    out << "Hidden=true\n";
  }
  EXPECT_FALSE(gui::autostart_enabled("wen_clock"));
  EXPECT_TRUE(gui::disable_autostart("wen_clock"));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Removing an entry that is already gone still succeeds.
  EXPECT_TRUE(gui::disable_autostart("wen_clock")) << "none left is what was asked";
}

TEST_F(autostart_files, refuses_names_and_commands_that_would_land_elsewhere_or_break_the_entry) {
  EXPECT_FALSE(gui::enable_autostart("../evil", "/bin/x"));
  EXPECT_FALSE(gui::enable_autostart("", "/bin/x"));
  EXPECT_FALSE(gui::enable_autostart("a/b", "/bin/x"));
  EXPECT_FALSE(gui::enable_autostart("wen_clock", "wen_clock")) << "not an absolute path";
  EXPECT_FALSE(gui::enable_autostart("wen_clock", "/bin/x\nExec=/bin/evil"));
  EXPECT_FALSE(gui::enable_autostart("wen_clock", "/bin/x", {"ok", "two\nlines"}));
  // Every refusal happened before any file was written.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/config/autostart/wen_clock.desktop"));
  EXPECT_FALSE(gui::disable_autostart("../x"));
}

}  // namespace
