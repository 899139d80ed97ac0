// The skin of the main dialog: the theme's "dialog" entry and every component of the theme. Attached to
// the dialog's window it makes the window borderless and see-through where it paints the colour key,
// gives it the theme's opacity, centres it at its designed size, paints the panels, texts and tab strip,
// lets the window be dragged from any point of its surface and sized from its edges when the theme says
// so, and hands clicks to the tab strip.
#pragma once

#include "corvel/skin/component.h"
#include "corvel/skin/tab_list.h"
#include "corvel/skin/window_chain.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wui_skin {

// Pixels painted in this colour are see-through and click-through.
constexpr uint32_t color_key = 0xFF00FF;
// A double click this close to the window's top maximises or restores it.
constexpr int caption_band = 31;
// How far (pixels) a held left button moves the pointer before the window follows it.
constexpr int drag_threshold = 4;

// The sizing border under a point (window coordinates) of a window W by H: ht::top, left, right, bottom,
// the corners, or ht::nowhere. Borders are 3 pixels; the bottom-right grip is 10 by 10.
int edge_hit_test(int px, int py, int W, int H);

class main_dialog : public tab_host {
 public:
  main_dialog();
  ~main_dialog() override;
  main_dialog(const main_dialog&) = delete;
  main_dialog& operator=(const main_dialog&) = delete;

  // Reads the theme's "mainfrm" object: its members in name order; "dialog" fills this object (a later
  // one overwrites), every other known type makes a component; a later "tab" replaces an earlier one.
  void load(const Json::Value& mainfrm, const std::string& folder);

  // Dresses the dialog (or a plain window): the skin's filter goes in front of its handler (the owner
  // gives its own handler through wui_skin::set_window_proc), and its window, which the owner makes
  // without decorations, becomes colour-keyed, of the theme's opacity, painted by the skin and centred at
  // its designed size.
  void attach(const message_target& dialog);
  // Dresses the dialog's push buttons with the theme's "btn3" entries (by id).
  void attach_buttons(platform::gui::dialog& dialog);
  // The tab strip, attached to the dialog; null when the theme has none.
  tab_list_def* attach_tab_list(const message_target& dialog);
  // Takes the skin's filter off the dialog.
  void detach();
  bool attached() const { return target_.has_value(); }

  // The messages of the dialog window, before its own handler sees them.
  bool on_message(const platform::message& msg, int64_t& result);
  // The dialog's surface: panels, texts, then the tab strip.
  void paint(platform::gui::canvas& c);

  // The designed place centred on a screen of that size.
  rect centered(int screen_w, int screen_h) const;
  // The window rectangle as last measured (set by centring, size and move).
  const rect& window_rect() const { return window_rect_; }
  void set_window_rect(const rect& r) { window_rect_ = r; }
  // How far the window has grown beyond its designed size.
  int grow_w() const { return window_rect_.width() - design_w; }
  int grow_h() const { return window_rect_.height() - design_h; }

  // tab_host
  void redraw() override;
  std::optional<std::pair<int, int>> screen_origin() const override;

  int id = 0;
  int design_w = 0, design_h = 0;
  int alpha = 0;
  int need_size = 0;

  std::vector<std::unique_ptr<panel>> panels;
  std::vector<std::unique_ptr<stat_btn>> buttons;
  std::vector<std::unique_ptr<text>> texts;
  std::vector<std::unique_ptr<edit_base>> edits;
  std::vector<std::unique_ptr<static_base>> statics;
  std::unique_ptr<tab_list> tabs;

  platform::gui::window* window() const { return window_; }

 private:
  void on_size();
  void make_layered();
  // The sizing edges stay the window's own where another program's window lies over them.
  void keep_edges();
  std::optional<message_target> target_;
  platform::gui::window* window_ = nullptr;
  int filter_token_ = 0;
  rect window_rect_;
  // Where (screen) the left button went down on the surface, until it moves the window or comes up.
  std::optional<std::pair<int, int>> pressed_at_;
};

}  // namespace wui_skin
