// A dialog's controls in less room than its table asks for: what gives way, what moves, what stays.
#include "platform/gui/dialog_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace gui = platform::gui;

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
      {button, false}, {search, false}, {accounts, true}, {list, true}, {status, false}};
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
      // The accounts' list keeps its least, 48: it gives 362, and the window's bottom is cut by the rest.
      {"shorter than the lists can give", 633, 100,
       {button, search, {4, 96, 144, 144}, {148, 68, 629, 144}, {0, 151, 633, 173}}},
  };
  for (const row& r : rows) {
    const std::vector<gui::rect> got = gui::fit_places(window, 633, 535, r.width, r.height, 48);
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
      {tab, false}, {help, true}, {log, true}, {options, false}, {ok, false}};
  const std::vector<gui::rect> got = gui::fit_places(window, 469, 330, 469, 310, 48);
  const std::vector<gui::rect> want = {{6, 6, 463, 278}, {14, 46, 455, 272}, log, options, {380, 284, 460, 306}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "control " << i << " at " << text_of(got[i]);

  // Nothing that gives: the table's places stand, cut by the window's edge.
  const std::vector<gui::fit_control> fixed = {{tab, false}, {options, false}, {ok, false}};
  const std::vector<gui::rect> stand = gui::fit_places(fixed, 469, 330, 400, 200, 48);
  EXPECT_EQ(stand, (std::vector<gui::rect>{tab, options, ok}));
}

}  // namespace
