/*
 * Implements the tab strip. It reads its sizes, fonts, colours and eight picture paths from the
 * theme's "subtab" object and keeps the tabs as tab_item records in items_, laid out left to right
 * along the strip's top edge. Adding, selecting, closing and clicking update current_id_ and the
 * items' states, call the matching tab_def hooks with the content rectangle, then lay the tabs out
 * again and ask the host to redraw. Pictures appear only after load_pictures, and redraws and
 * screen offsets happen only after attach.
 */
#include "corvel/skin/tab_list.h"

#include "corvel/skin/theme_value.h"
#include "platform/gui/gui_text.h"

#include <algorithm>

namespace wui_skin {

namespace gui = platform::gui;

namespace {
// The order matches the enum below, and paint_tab relies on each left, middle and right triple
// being consecutive.
const char* const picture_keys[8] = {"tab_l",     "tab_m",     "tab_r",     "tab_sel_l",
                                     "tab_sel_m", "tab_sel_r", "tab_close", "tab_sel_close"};
enum { tab_l, tab_m, tab_r, tab_sel_l, tab_sel_m, tab_sel_r, tab_close, tab_sel_close };
}  // namespace

// ---- tab_def ----

tab_def::tab_def(const std::wstring& title, const std::wstring& icon_path, bool closable)
    : closable_(closable), title_(title), icon_path_(icon_path),
      icon_(gui::image::load(gui::to_utf8(icon_path))) {}

tab_def::~tab_def() = default;

// ---- fitting titles ----

fitted_title fit_title(const std::wstring& title, int room, const std::function<int(const std::wstring&)>& width) {
  // Widens the prefix one character at a time and stops at the first candidate whose width reaches
  // the room, returning the one before it. Example: with room 40 and widths "A.." 20, "Ab.." 35
  // and "Abc.." 45, the result is "Ab.." at 35.
  const int whole = width(title);
  if (whole <= room) return {title, whole};
  fitted_title before;
  for (size_t n = 1; n <= title.size(); ++n) {
    std::wstring candidate = title.substr(0, n) + L"..";
    const int cw = width(candidate);
    if (cw >= room) {
      // Even one character plus ".." reaches the room, so the width is 0 and paint_tab starts that
      // text at the centre of the title area.
      if (n == 1) return {candidate, 0};
      return before;
    }
    before = {candidate, cw};
  }
  // Reached only when every prefix plus ".." stays below the room although the whole title does
  // not, so the whole title is drawn at its own width.
  return {title, whole};
}

// ---- the strip ----

tab_list::tab_list(main_dialog* parent, const Json::Value& v, const std::string& folder) : component_base(parent) {
  read_place(v);
  const Json::Value& sub = theme_member(v, "subtab");
  // A "subtab" that is not an object keeps every default.
  if (!sub.isObject()) return;
  // An absent member reads as 0 or empty, the same as the field defaults.
  tab_w = member_int(sub, "w");
  tab_h = member_int(sub, "h");
  split = member_int(sub, "split");
  max_count = member_int(sub, "max_count");
  min_width = member_int(sub, "min_width");
  font = member_wstring(sub, "font");
  font_size = member_int(sub, "size");
  color = member_wstring(sub, "color");
  sel_color = member_wstring(sub, "sel_color");
  close_w = member_int(sub, "close_w");
  close_h = member_int(sub, "close_h");
  logo_w = member_int(sub, "logo_w");
  logo_h = member_int(sub, "logo_h");
  const std::wstring wide_folder = gui::to_wide(folder);
  // Each path is the folder followed by the theme value, so an absent key leaves just the folder
  // path.
  for (int i = 0; i < 8; ++i) picture_paths[i] = wide_folder + member_wstring(sub, picture_keys[i]);
}

tab_list::~tab_list() = default;

void tab_list::load_pictures() {
  // Replaces all eight pictures; paint_tab skips any null entry and counts its width as 0.
  for (int i = 0; i < 8; ++i) pictures_[i] = gui::image::load(gui::to_utf8(picture_paths[i]));
}

tab_item* tab_list::find(int id) {
  for (auto& item : items_)
    if (item->id == id) return item.get();
  return nullptr;
}

int tab_list::next_tab_id() const {
  // The next id is one above the highest open id, so with tabs 0 and 3 open it is 4, and closing
  // every tab restarts at 0. A max_count of 0 refuses every tab.
  if (int(items_.size()) >= max_count) return -1;
  int highest = -1;
  for (auto& item : items_) highest = std::max(highest, item->id);
  return highest + 1;
}

// The area below the tabs: 1 pixel in from the left, 3 from the right and 4 from the bottom of the
// component's place.
rect tab_list::client_content_rect() const { return rect{x() + 1, y() + tab_h, x() + w() - 3, y() + h() - 4}; }

rect tab_list::content_rect() const {
  rect r = client_content_rect();
  if (host_)
    if (auto origin = host_->screen_origin()) {
      r.left += origin->first;
      r.right += origin->first;
      r.top += origin->second;
      r.bottom += origin->second;
    }
  return r;
}

int tab_list::tab_width() const {
  const int n = int(items_.size());
  if (n == 0) return tab_w;
  // Tabs that do not fit share the strip's width; no lower bound.
  if (n * tab_w + (n - 1) * split > w()) return (w() - (n - 1) * split) / n;
  return tab_w;
}

void tab_list::layout_tabs() {
  const int width = tab_width();
  for (size_t i = 0; i < items_.size(); ++i) {
    tab_item& item = *items_[i];
    // Tab i starts i steps of tab width plus split from the left. The close box is inset 5 from
    // the top right, and the icon sits 5 from the left, centred vertically.
    const int L = x() + int(i) * (width + split), T = y(), R = L + width, B = T + tab_h;
    item.tab = rect{L, T, R, B};
    item.close = rect{R - close_w - 5, T + 5, R - 5, T + 5 + close_h};
    const int icon_top = T + (tab_h - logo_h) / 2;
    item.icon = rect{L + 5, icon_top, L + 5 + logo_w, icon_top + logo_h};
  }
}

void tab_list::redraw() {
  if (host_) host_->redraw();
}

int tab_list::add(tab_def* tab) {
  if (!tab) return -1;
  // The id is stored on the tab even when it is -1, so a refused tab reads id -1 and is neither
  // opened nor kept.
  const int id = next_tab_id();
  tab->set_id(id);
  if (id == -1) return -1;
  auto item = std::make_unique<tab_item>();
  item->id = id;
  item->def = tab;
  tab_item* added = item.get();
  items_.push_back(std::move(item));
  // Unlike select_item, this leaves the other items' states unchanged and sends them no hidden
  // call.
  tab->open(content_rect());
  added->state = 0;
  current_id_ = id;
  layout_tabs();
  redraw();
  return id;
}

void tab_list::select_item(tab_item* item) {
  // Exactly one item ends with state 0; every other tab gets hidden, even one already hidden.
  current_id_ = item->id;
  item->def->shown(content_rect());
  item->state = 0;
  for (auto& other : items_)
    if (other.get() != item) {
      other->def->hidden();
      other->state = 1;
    }
}

void tab_list::select(int id) {
  if (tab_item* item = find(id)) {
    select_item(item);
    redraw();
  }
}

void tab_list::remove_tab(tab_item* item) {
  auto at = std::find_if(items_.begin(), items_.end(), [item](auto& p) { return p.get() == item; });
  if (at == items_.end()) return;
  // The neighbour is selected whether or not the closed tab was the selected one.
  if (items_.size() > 1) select_item(at == items_.begin() ? (at + 1)->get() : (at - 1)->get());
  // The def pointer is taken first because erase destroys the tab_item, not the tab_def. With a
  // single tab nothing is selected, and current_id_ keeps the closed id until another tab is
  // added.
  tab_def* def = item->def;
  items_.erase(std::find_if(items_.begin(), items_.end(), [item](auto& p) { return p.get() == item; }));
  def->close();
}

void tab_list::close(int id) {
  if (tab_item* item = find(id)) {
    remove_tab(item);
    layout_tabs();
    redraw();
  }
}

void tab_list::deactivate(int id) {
  if (tab_item* item = find(id)) {
    // current_id_ still names this tab, so notify_resized and notify_moved keep sending it
    // resized.
    item->def->hidden();
    item->state = 1;
    redraw();
  }
}

void tab_list::notify_resized() {
  tab_item* item = find(current_id_);
  if (!item) return;
  // Only the selected tab hears of the resize; with none selected, layout and redraw are skipped
  // too.
  item->def->resized(content_rect());
  layout_tabs();
  redraw();
}

void tab_list::notify_moved() {
  // A move changes only screen coordinates, so the tabs are neither laid out again nor redrawn.
  if (tab_item* item = find(current_id_)) item->def->resized(content_rect());
}

tab_list::hit tab_list::hit_test(int px, int py) {
  for (auto& item : items_)
    if (item->tab.contains(px, py)) return hit{item.get(), item->close.contains(px, py)};
  return hit{};
}

void tab_list::on_click(int px, int py) {
  hit h = hit_test(px, py);
  if (!h.item) return;
  if (h.close_box) {
    // The close box of a tab that may not close does nothing, not even select it.
    if (!h.item->def->closable()) return;
    remove_tab(h.item);
    layout_tabs();
  } else {
    select_item(h.item);
  }
  redraw();
}

void tab_list::on_middle_click(int px, int py) {
  hit h = hit_test(px, py);
  // A middle click anywhere on a closable tab closes it; on other tabs it does nothing.
  if (!h.item || !h.item->def->closable()) return;
  remove_tab(h.item);
  layout_tabs();
  redraw();
}

// ---- painting ----

void tab_list::paint(gui::canvas& c) {
  // Only the content area is filled white; each tab's background comes from its pictures.
  c.fill(client_content_rect(), gui::rgb(255, 255, 255));
  for (auto& item : items_) paint_tab(c, *item);
}

void tab_list::paint_tab(gui::canvas& c, const tab_item& item) {
  auto pic = [this](int i) -> const gui::image* { return pictures_[i] ? pictures_[i].get() : nullptr; };
  auto width_of = [&](int i) { return pic(i) ? pic(i)->width() : 0; };
  const rect& t = item.tab;
  const int L = t.left, T = t.top, R = t.right, W = t.width(), H = t.height();
  // End widths come from the pictures, not the theme, and a missing picture counts as 0.
  const int lw = width_of(tab_l), rw = width_of(tab_r), slw = width_of(tab_sel_l), srw = width_of(tab_sel_r);
  const bool selected = item.state == 0;

  // Background: left end, stretched middle, right end.
  const int base = selected ? tab_sel_l : tab_l;
  // base + 1 and base + 2 pick the middle and right pictures of the same triple; both states use
  // the unselected ends' widths.
  if (auto* p = pic(base)) c.draw(*p, rect{L, T, L + lw, T + H});
  // The middle picture stretches between the ends and is skipped when they leave it no width.
  if (auto* p = pic(base + 1); p && W - lw - rw > 0) c.draw(*p, rect{L + lw, T, R - rw, T + H});
  if (auto* p = pic(base + 2)) c.draw(*p, rect{R - rw, T, R, T + H});

  // Title, shortened to its room; left out where the tab leaves it no room at all.
  const int room = W - slw - srw - logo_w - close_w - 10;
  const std::string family = gui::to_utf8(font);
  if (room > 0 && font_size > 0) {
    fitted_title title = fit_title(item.def->title(), room, [&](const std::wstring& s) {
      return c.measure(s, family, font_size, gui::font_regular).width;
    });
    // Centres the fitted title between the selected pictures' ends at the tab's vertical middle.
    const int tx = L + slw + (W - slw - srw - title.width) / 2;
    const uint32_t argb = color_argb(gui::to_utf8(selected ? sel_color : color));
    c.text(title.text, family, font_size, gui::font_regular, argb, tx, T + H / 2);
  }

  // The top-left close_w by close_h part of the close picture is drawn into the item's close box.
  if (item.def->closable())
    if (auto* p = pic(selected ? tab_sel_close : tab_close))
      c.draw(*p, rect{0, 0, close_w, close_h}, item.close);

  // A tab whose icon is null or empty draws none.
  if (const auto& icon = item.def->icon(); icon && !icon->empty()) c.draw(*icon, item.icon);
}

}  // namespace wui_skin
