// A dialog's controls in less room than its table asks for: what gives way, what moves, what stays.
#include "platform/gui/dialog_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace gui = platform::gui;
using K = gui::control_kind;

namespace {

std::string text_of(const gui::rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A list window: a row of buttons, a search box over a list of accounts beside a list, a status bar below.
const gui::rect button{4, 34, 74, 62}, search{4, 68, 144, 92}, accounts{4, 96, 144, 506}, list{148, 68, 629, 506},
    status{0, 513, 633, 535};

TEST(fit_places, the_list_gives_way_and_what_lies_beyond_it_keeps_its_distance_from_the_edge) {
  const std::vector<gui::fit_control> window = {
      {button, K::push_button}, {search, K::edit}, {accounts, K::list_box}, {list, K::list_view}, {status, K::status_bar}};
  struct row {
    const char* what;
    int width, height;
    std::vector<gui::rect> places;
  };
  const row rows[] = {
      {"as asked", 633, 535, {button, search, accounts, list, status}},
      {"more room", 700, 600, {button, search, accounts, list, status}},
      {"34 shorter: both lists end 34 higher, the status bar moves up",
       633, 501, {button, search, {4, 96, 144, 472}, {148, 68, 629, 472}, {0, 479, 633, 501}}},
      {"33 narrower: the list and the status bar along it end 33 sooner",
       600, 535, {button, search, accounts, {148, 68, 596, 506}, {0, 513, 600, 535}}},
      {"both", 600, 501, {button, search, {4, 96, 144, 472}, {148, 68, 596, 472}, {0, 479, 600, 501}}},
      // The accounts' list keeps its least, three rows (65): it gives 345, and the window's bottom is cut by
      // the rest.
      {"shorter than the lists can give", 633, 100,
       {button, search, {4, 96, 144, 161}, {148, 68, 629, 161}, {0, 168, 633, 190}}},
  };
  for (const row& r : rows) {
    const std::vector<gui::rect> got = gui::fit_places(window, 633, 535, r.width, r.height, 1.0);
    ASSERT_EQ(got.size(), r.places.size()) << r.what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], r.places[i]) << r.what << ": control " << i << " at " << text_of(got[i]) << ", not "
                                     << text_of(r.places[i]);
  }
}

TEST(fit_places, only_the_controls_around_the_farthest_giving_edge_follow_it) {
  // A tab with a box of text on one page, reaching its bottom, and on another a text box that ends higher
  // above a group of options; an OK button below the tab.
  const gui::rect tab{6, 6, 463, 298}, help{14, 46, 455, 292}, log{22, 64, 447, 208}, options{14, 222, 455, 292},
      ok{380, 304, 460, 326};
  const std::vector<gui::fit_control> window = {
      {tab, K::tab}, {help, K::rich_text}, {log, K::edit, gui::ctl_multiline}, {options, K::group_box},
      {ok, K::push_button}};
  const std::vector<gui::rect> got = gui::fit_places(window, 469, 330, 469, 310, 1.0);
  const std::vector<gui::rect> want = {{6, 6, 463, 278}, {14, 46, 455, 272}, log, options, {380, 284, 460, 306}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "control " << i << " at " << text_of(got[i]);

  // Nothing that gives: the table's places stand, cut by the window's edge.
  const std::vector<gui::fit_control> fixed = {{tab, K::tab}, {options, K::group_box}, {ok, K::push_button}};
  const std::vector<gui::rect> stand = gui::fit_places(fixed, 469, 330, 400, 200, 1.0);
  EXPECT_EQ(stand, (std::vector<gui::rect>{tab, options, ok}));
}

// What gives way, and the room it keeps, by the kind of control and the dialog's text size: a box 280 pixels
// wide and 200 high in a group, with an OK button below the group, in a dialog made shorter (or narrower) by
// `loss`. The least room holds across as well as down.
TEST(fit_places, the_room_a_giving_control_keeps_grows_with_the_text) {
  const gui::rect group{4, 4, 296, 246}, box{10, 40, 290, 240}, ok{200, 250, 280, 278};
  struct row {
    const char* what;
    K kind;
    unsigned style;
    double text_scale;
    int loss, kept;  // the box's height after (its width, across)
    bool across = false;
  };
  const unsigned multiline = gui::ctl_multiline | gui::ctl_vscroll;
  const row rows[] = {
      {"a multi-line edit gives the loss", K::edit, multiline, 1.0, 40, 160},
      {"a one-line edit gives nothing", K::edit, gui::ctl_none, 1.0, 40, 200},
      {"rich text gives the loss", K::rich_text, gui::ctl_none, 1.0, 40, 160},
      {"a multi-line edit keeps 48", K::edit, multiline, 1.0, 200, 48},
      {"... of larger text", K::edit, multiline, 1.5, 200, 72},
      {"a list box keeps three rows of 21 in its frame", K::list_box, gui::ctl_none, 1.0, 200, 65},
      {"... of rows 1.5 times as high", K::list_box, gui::ctl_none, 1.5, 200, 98},
      {"a list view keeps its titles too", K::list_view, gui::ctl_none, 1.0, 200, 83},
      {"... at text 1.5", K::list_view, gui::ctl_none, 1.5, 200, 125},
      {"... and at text 2", K::list_view, gui::ctl_none, 2.0, 200, 166},
      {"a list view without titles keeps the rows", K::list_view, gui::ctl_no_header, 1.5, 200, 98},
      {"a box already smaller than its least gives nothing", K::list_box, gui::ctl_none, 4.0, 200, 200},
      {"narrower: a multi-line edit gives the loss", K::edit, multiline, 1.0, 40, 240, true},
      {"... and keeps 48 across at the usual text", K::edit, multiline, 1.0, 270, 48, true},
      {"... 72 across of larger text", K::edit, multiline, 1.5, 270, 72, true},
      {"a list box keeps its 65 across", K::list_box, gui::ctl_none, 1.0, 270, 65, true},
      {"... 98 across at text 1.5", K::list_box, gui::ctl_none, 1.5, 270, 98, true},
      {"a list view keeps 83 across", K::list_view, gui::ctl_none, 1.0, 270, 83, true},
      {"... 166 across at text 2", K::list_view, gui::ctl_none, 2.0, 270, 166, true},
      {"a list view without titles keeps 65 across", K::list_view, gui::ctl_no_header, 1.0, 270, 65, true},
      {"rich text keeps 72 across at text 1.5", K::rich_text, gui::ctl_none, 1.5, 270, 72, true},
  };
  for (const row& r : rows) {
    const std::vector<gui::fit_control> dialog = {
        {group, K::group_box}, {box, r.kind, r.style}, {ok, K::push_button}};
    const int width = r.across ? 300 - r.loss : 300, height = r.across ? 290 : 290 - r.loss;
    const std::vector<gui::rect> got = gui::fit_places(dialog, 300, 290, width, height, r.text_scale);
    // Across, the box and the group around it end sooner; the OK button starts before the box ends and stays.
    const int given = (r.across ? 280 : 200) - r.kept;
    const std::vector<gui::rect> want =
        r.across ? std::vector<gui::rect>{{4, 4, 296 - given, 246}, {10, 40, 290 - given, 240}, ok}
                 : std::vector<gui::rect>{
                       {4, 4, 296, 246 - given}, {10, 40, 290, 240 - given}, {200, 250 - given, 280, 278 - given}};
    ASSERT_EQ(got.size(), want.size()) << r.what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << r.what << ": control " << i << " at " << text_of(got[i]) << ", not "
                                 << text_of(want[i]);
  }
}

}  // namespace
