/*
 * Checks the hot-key texts against tables of cases: parsing in any modifier order, case and
 * spacing; refusing texts that name no single key; writing modifiers in one order and reading each
 * written text back; and which keys a hot-key box takes when pressed with which modifiers.
 */
#include "platform/gui/hot_key_text.h"

#include "platform/gui/desktop.h"

#include <gtest/gtest.h>

namespace gui = platform::gui;

namespace {

TEST(hot_key_text, parses_modifiers_in_any_order_and_case) {
  struct row {
    const char* text;
    unsigned modifiers;
    unsigned key;
  };
  // Each row is a text with the modifier bits and virtual key it must give; F1 is 0x70 and F12 is
  // 0x7B.
  const row rows[] = {
      {"Alt+Q", gui::mod::alt, 'Q'},
      {"Ctrl+Shift+F1", gui::mod::control | gui::mod::shift, 0x70},
      {" shift + ctrl + a ", gui::mod::shift | gui::mod::control, 'A'},
      {"Control+Alt+9", gui::mod::control | gui::mod::alt, '9'},
      {"F12", 0, 0x7B},
      {"Alt+Esc", gui::mod::alt, 0x1B},
      {"Ctrl+PgDn", gui::mod::control, 0x22},
      {"Alt+Delete", gui::mod::alt, 0x2E},
      {"Shift+Space", gui::mod::shift, 0x20},
  };
  for (const row& r : rows) {
    std::optional<gui::hot_key_value> k = gui::parse_hot_key(r.text);
    // ASSERT leaves the test at the first text that fails to parse, before *k is read.
    ASSERT_TRUE(k.has_value()) << r.text;
    EXPECT_EQ(k->modifiers, r.modifiers) << r.text;
    EXPECT_EQ(k->virtual_key, r.key) << r.text;
  }
}

TEST(hot_key_text, refuses_what_names_no_single_key) {
  // "Q+Alt" fails because Q is no modifier; "Alt+中" is three bytes that name no key.
  for (const char* bad : {"", "Alt+", "Alt", "+", "Alt+Alt+Q", "Win+Q", "Q+Alt", "F13", "F0", "F01", "Alt+QQ",
                          "Ctrl++", "Alt+中"})
    EXPECT_FALSE(gui::parse_hot_key(bad).has_value()) << bad;
}

TEST(hot_key_text, writes_modifiers_in_one_order_and_reads_its_own_text_back) {
  EXPECT_EQ(gui::format_hot_key({gui::mod::alt, 'Q'}), "Alt+Q");
  // All three bits come out Shift, Ctrl, Alt, whatever order they were set in.
  EXPECT_EQ(gui::format_hot_key({gui::mod::alt | gui::mod::shift | gui::mod::control, 0x70}), "Shift+Ctrl+Alt+F1");
  EXPECT_EQ(gui::format_hot_key({0, 0x2E}), "Del");
  EXPECT_EQ(gui::format_hot_key({gui::mod::alt, 0x5B}), "") << "a key without a name";
  // Each key and modifier pair must come back unchanged from format then parse, compared with
  // hot_key_value's operator==.
  for (unsigned vk : {unsigned('A'), unsigned('7'), 0x70u, 0x7Bu, 0x08u, 0x0Du, 0x21u, 0x28u, 0x2Du})
    for (unsigned m : {0u, gui::mod::alt, gui::mod::control | gui::mod::shift}) {
      gui::hot_key_value k{m, vk};
      EXPECT_EQ(gui::parse_hot_key(gui::format_hot_key(k)), k) << gui::format_hot_key(k);
    }
}

// A hot-key box never holds a key that every program needs: a key pressed with neither Ctrl nor Alt takes
// Alt; Tab is the dialog's to move on with, Enter and Esc without Ctrl or Alt its buttons'.
TEST(hot_key_text, a_box_adds_alt_to_a_bare_key_and_leaves_tab_enter_and_esc_to_the_dialog) {
  const unsigned alt = gui::mod::alt, ctrl = gui::mod::control, shift = gui::mod::shift;
  struct row {
    unsigned key, held;
    const char* taken;  // "" when the box leaves the key alone
  };
  // Shift alone counts as bare, so F2 gains Alt; Ctrl takes Enter from the dialog; key 0 and 0x5B
  // have no name.
  const row rows[] = {
      {'Q', 0, "Alt+Q"},
      {0x71, shift, "Shift+Alt+F2"},
      {'K', ctrl | alt, "Ctrl+Alt+K"},
      {'K', ctrl, "Ctrl+K"},
      {'K', shift | ctrl, "Shift+Ctrl+K"},
      {'7', alt, "Alt+7"},
      {0x08, 0, "Alt+BkSp"},
      {0x20, 0, "Alt+Space"},
      {0x25, 0, "Alt+Left"},
      {0x09, 0, ""},
      {0x09, shift, ""},
      {0x09, ctrl | alt, ""},
      {0x0D, 0, ""},
      {0x1B, shift, ""},
      {0x0D, ctrl, "Ctrl+Enter"},
      {0x1B, ctrl | alt, "Ctrl+Alt+Esc"},
      {0, 0, ""},
      {0x5B, ctrl, ""},
  };
  for (const row& r : rows) {
    const std::optional<gui::hot_key_value> k = gui::hot_key_of_press(r.key, r.held);
    EXPECT_EQ(k ? gui::format_hot_key(*k) : std::string(), r.taken) << "key " << r.key << " with " << r.held;
  }
}

}  // namespace
