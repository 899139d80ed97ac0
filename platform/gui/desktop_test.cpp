#include "platform/gui/desktop.h"

#include "platform/gui/gui_test_util.h"
#include "platform/gui/window.h"
#include "platform/messages.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace gui = platform::gui;
using gui_test::run_until;

namespace {

class DesktopTest : public gui_test::owner_window_test {
 protected:
  DesktopTest() : owner_window_test(gui::rect{1000, 700, 1040, 740}) {}
};

// A short silent sound in a WAV file in the folder.
std::string write_wav(const std::string& folder, double seconds) {
  const std::string path = folder + "/ring.wav";
  const uint32_t rate = 8000, samples = uint32_t(rate * seconds), data = samples * 2;
  FILE* f = std::fopen(path.c_str(), "wb");
  auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f), u32(36 + data), std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  std::fwrite("data", 1, 4, f), u32(data);
  for (uint32_t i = 0; i < samples; ++i) u16(0);
  std::fclose(f);
  return path;
}

TEST_F(DesktopTest, SoundPlaysToItsEndAndAgainAfterRewind) {
  gui::sound_player player;
  EXPECT_FALSE(player.open("/nonexistent/ring.wav"));
  EXPECT_EQ(player.state(), gui::sound_player::mode::closed);
  gui_test::temp_folder folder("wendra-ring-test");
  const std::string wav = write_wav(folder.path(), 0.2);
  int ends = 0;
  player.on_end([&] { ++ends; });
  ASSERT_TRUE(player.open(wav));
  EXPECT_EQ(player.state(), gui::sound_player::mode::stopped);
  player.play();
  EXPECT_EQ(player.state(), gui::sound_player::mode::playing);
  ASSERT_TRUE(run_until([&] { return ends == 1; }, 10000));
  EXPECT_EQ(player.state(), gui::sound_player::mode::stopped);
  player.rewind();
  player.play();
  ASSERT_TRUE(run_until([&] { return ends == 2; }, 10000));
  player.close();
  EXPECT_EQ(player.state(), gui::sound_player::mode::closed);
}

TEST_F(DesktopTest, HotKeyPostsToItsOwnerAndATakenKeyIsRefused) {
  std::string error;
  ASSERT_TRUE(gui::register_hot_key(owner->handle(), 49153, gui::mod::alt, 'Q', &error)) << error;
  // A press while the X server has the focus on nothing (a window of the test before has just closed) reaches no
  // grab: the keys go once the focus is on a window, and again until the hot key came, up to the bound; the
  // failure says which keys the X server held and who held the keyboard.
  const std::string before = gui_test::held_input();
  ASSERT_TRUE(gui_test::send_keys({"Alt_L", "q"}, [] { return gui_test::keyboard_focus_settled(); }, [&] {
    for (const auto& m : got)
      if (m.id == platform::WM_HOTKEY) return true;
    return false;
  })) << "no WM_HOTKEY; before the keys: " << before << "; after: " << gui_test::held_input();
  EXPECT_EQ(got.back().id, platform::WM_HOTKEY);
  EXPECT_EQ(got.back().wparam, 49153u);
  EXPECT_EQ(got.back().lparam, int64_t(gui::mod::alt | ('Q' << 16)));
  gui::unregister_hot_key(owner->handle(), 49153);

  // Another program holds the key: ours is refused and says why.
  gui_test::helper_process other({"--grab"});
  ASSERT_TRUE(other.saw("grabbed"));
  EXPECT_FALSE(gui::register_hot_key(owner->handle(), 49153, gui::mod::alt, 'Q', &error));
  EXPECT_FALSE(error.empty());
}

// The test desktop has no file manager: a folder cannot be shown, and the caller hears so.
TEST_F(DesktopTest, AFolderIsNotTakenAsShownWithoutAFileManager) {
  ASSERT_EQ(g_app_info_get_default_for_type("inode/directory", FALSE), nullptr)
      << "the test desktop offers no file manager";
  EXPECT_FALSE(gui::open_folder("/tmp"));
}

TEST_F(DesktopTest, ClipboardKeepsTheText) {
  gui::set_clipboard_text(L"到期 \u4e2d\u6587 reminder");
  EXPECT_EQ(gui::clipboard_text(), L"到期 \u4e2d\u6587 reminder");
}

}  // namespace
