#include "corvel/skin/main_dialog.h"

#include "corvel/skin/theme_value.h"

#include <array>

namespace wui_skin {

namespace gui = platform::gui;
namespace ht = platform::gui::ht;

namespace {
struct edge {
  rect r;
  int code;
};
using edge_list = std::array<edge, 8>;

// In this order: the first that holds the point answers. The right and bottom borders stop where the grip begins.
edge_list edges_of(int W, int H) {
  return {{
      {{3, 0, W - 3, 3}, ht::top},          {{0, 3, 3, H - 3}, ht::left},
      {{W - 3, 3, W, H - 10}, ht::right},   {{3, H - 3, W - 10, H}, ht::bottom},
      {{0, 0, 3, 3}, ht::topleft},          {{W - 3, 0, W, 3}, ht::topright},
      {{0, H - 3, 3, H}, ht::bottomleft},   {{W - 10, H - 10, W, H}, ht::bottomright},
  }};
}
}  // namespace

int edge_hit_test(int px, int py, int W, int H) {
  for (const edge& e : edges_of(W, H))
    if (e.r.contains(px, py)) return e.code;
  return ht::nowhere;
}

main_dialog::main_dialog() = default;
// The dialog may be gone by now (the manager lives until process exit): only the filter table is touched.
main_dialog::~main_dialog() { detach(); }

void main_dialog::load(const Json::Value& mainfrm, const std::string& folder) {
  if (!mainfrm.isObject()) return;
  // JsonCpp keeps members in the byte order of their names: that is the order of painting and attaching.
  for (auto it = mainfrm.begin(); it != mainfrm.end(); ++it) {
    const Json::Value& v = *it;
    const std::string name = it.name();
    if (v.isNull()) continue;
    if (!v.isObject()) {
      log_theme_fault(name, "is not an object; the component is left out");
      continue;
    }
    const Json::Value& type_value = theme_member(v, "type");
    if (type_value.isNull()) continue;
    if (!type_value.isString()) {
      log_theme_fault(name + ".type", "is not a text; the component is left out");
      continue;
    }
    const std::string type = type_value.asString();
    if (type == "dialog") {
      id = member_int(v, "id");
      design_w = member_int(v, "w");
      design_h = member_int(v, "h");
      alpha = member_int(v, "alpha");
      need_size = member_int(v, "need_size");
    } else if (type == "btn3") {
      buttons.push_back(std::make_unique<stat_btn>(this, v, folder));
    } else if (type == "panel3") {
      panels.push_back(std::make_unique<panel_3pic>(this, v, folder));
    } else if (type == "panel_clr") {
      panels.push_back(std::make_unique<panel_clr>(this, v));
    } else if (type == "panel_img") {
      panels.push_back(std::make_unique<panel_img>(this, v, folder));
    } else if (type == "text") {
      texts.push_back(std::make_unique<text>(this, v));
    } else if (type == "edit") {
      edits.push_back(std::make_unique<edit_base>(this, v));
    } else if (type == "tab") {
      tabs = std::make_unique<tab_list>(this, v, folder);
      tabs->load_pictures();
    } else if (type == "static") {
      statics.push_back(std::make_unique<static_base>(this, v));
    }
  }
}

rect main_dialog::centered(int screen_w, int screen_h) const {
  // Halving rounds down, so an odd negative difference goes one pixel further left or up.
  auto half = [](int d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
  const int left = half(screen_w - design_w), top = half(screen_h - design_h);
  return rect{left, top, left + design_w, top + design_h};
}

void main_dialog::attach(const message_target& dialog) {
  detach();
  target_ = dialog;
  filter_token_ = add_filter(dialog, [this](const platform::message& m, int64_t& r) { return on_message(m, r); });
  window_ = dialog.window();
  make_layered();
}

void main_dialog::make_layered() {
  if (!window_) return;
  window_->set_paint([this](gui::canvas& c) { paint(c); });
  window_->set_color_key(color_key);
  window_->set_opacity(static_cast<uint8_t>(alpha & 0xFF));
  // The primary monitor (its work area: panels and docks left out), not the span of all monitors.
  const rect screen = gui::screen_work_area();
  const rect r = centered(screen.width(), screen.height());
  window_rect_ = rect{screen.left + r.left, screen.top + r.top, screen.left + r.right, screen.top + r.bottom};
  window_->move(window_rect_);
  keep_edges();
}

void main_dialog::keep_edges() {
  // A game window shown over an edge (the page area reaches into the grip) must not take the press that sizes.
  if (!window_) return;
  std::vector<rect> areas;
  if (need_size)
    for (const edge& e : edges_of(window_rect_.width(), window_rect_.height())) areas.push_back(e.r);
  window_->set_frame_areas(std::move(areas));
}

void main_dialog::attach_buttons(gui::dialog& dialog) {
  for (auto& b : buttons) b->attach(dialog);
}

tab_list_def* main_dialog::attach_tab_list(const message_target&) {
  if (!tabs) return nullptr;
  tabs->attach(this);
  return tabs.get();
}

void main_dialog::detach() {
  if (!target_) return;
  remove_filter(*target_, filter_token_);
  target_.reset();
  window_ = nullptr;
}

void main_dialog::redraw() {
  if (window_) window_->invalidate();
}

std::optional<std::pair<int, int>> main_dialog::screen_origin() const {
  if (!window_ || window_->kind() == gui::window_kind::child) return std::nullopt;
  const rect r = window_->window_rect();
  return std::make_pair(r.left, r.top);
}

void main_dialog::paint(gui::canvas& c) {
  for (auto& p : panels) p->draw(c);
  for (auto& t : texts) t->draw(c);
  if (tabs && tabs->attached()) tabs->paint(c);
}

void main_dialog::on_size() {
  if (window_) window_rect_ = window_->window_rect();
  keep_edges();
  if (tabs && tabs->attached()) tabs->notify_resized();
  for (auto& b : buttons) b->layout();
  for (auto& e : edits) e->layout();
  for (auto& s : statics) s->layout();
  redraw();
}

bool main_dialog::on_message(const platform::message& msg, int64_t& result) {
  const int px = gui::lparam_x(msg.lparam), py = gui::lparam_y(msg.lparam);
  switch (msg.id) {
    case gui::wm::size:
      on_size();
      return false;
    case gui::wm::move:
      if (window_) window_rect_ = window_->window_rect();
      if (tabs && tabs->attached()) tabs->notify_moved();
      return false;
    case gui::wm::lbuttondown:
      // The tab is handled first; holding the button then drags the window as its caption would, once the
      // pointer moves: a click, or a double click on the caption, starts no move of the window manager's.
      if (tabs && tabs->attached()) tabs->on_click(px, py);
      if (window_) {
        const rect r = window_->window_rect();
        pressed_at_ = std::make_pair(r.left + px, r.top + py);
      }
      return false;
    case gui::wm::mousemove:
      if (pressed_at_ && window_ && (msg.wparam & gui::mk::lbutton)) {
        const rect r = window_->window_rect();
        const int dx = r.left + px - pressed_at_->first, dy = r.top + py - pressed_at_->second;
        if (dx * dx + dy * dy >= drag_threshold * drag_threshold) {
          pressed_at_.reset();
          window_->begin_drag(ht::caption);
        }
      } else {
        pressed_at_.reset();
      }
      return false;
    case gui::wm::lbuttonup:
      pressed_at_.reset();
      return false;
    case gui::wm::mbuttondown:
      if (tabs && tabs->attached()) tabs->on_middle_click(px, py);
      result = 1;
      return true;
    case gui::wm::nchittest: {
      if (!need_size) return false;
      // Screen point, relative to the window's top-left corner as last measured.
      const int code = edge_hit_test(px - window_rect_.left, py - window_rect_.top, window_rect_.width(),
                                     window_rect_.height());
      if (code == ht::nowhere) return false;
      result = code;
      return true;
    }
    case gui::wm::lbuttondblclk:
      pressed_at_.reset();
      // A borderless window's client area starts at its top edge.
      if (window_ && py >= 0 && py < caption_band) {
        if (window_->maximized())
          window_->restore();
        else
          window_->maximize();
      }
      return false;
    default:
      return false;
  }
}

}  // namespace wui_skin
