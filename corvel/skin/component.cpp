/*
 * Implements the skin's components. Each constructor reads its place and its own keys from a theme
 * object. The place rule in x(), y(), w() and h() adds the parent dialog's growth to each value
 * whose reset flag is set. Panels and texts draw onto the canvas they are handed. Edits, statics
 * and buttons instead move the dialog's control of their id once attached, using layout_rect.
 * Buttons also hook that control's paint to show a frame of their picture strip chosen by mouse
 * state, plus a ring while focused; pictures are loaded by path on each draw.
 */
#include "corvel/skin/component.h"

#include "corvel/skin/main_dialog.h"
#include "corvel/skin/theme_value.h"
#include "platform/gui/gui_text.h"
#include "platform/messages.h"

namespace wui_skin {

namespace gui = platform::gui;

// ---- place rule ----

int component_base::x() const { return reset_x && parent_ ? parent_->grow_w() + theme_x : theme_x; }
// With no parent a reset value falls back to the theme value. For example, theme_x 988 with
// reset_x set, on a dialog designed 1020 wide and now 1120 wide, gives 988 + 100 = 1088.
int component_base::y() const { return reset_y && parent_ ? parent_->grow_h() + theme_y : theme_y; }
int component_base::w() const { return reset_w && parent_ ? parent_->grow_w() + theme_w : theme_w; }
int component_base::h() const { return reset_h && parent_ ? parent_->grow_h() + theme_h : theme_h; }

void component_base::read_place(const Json::Value& v, bool size_resets) {
  id_ = member_int(v, "id");
  theme_x = member_int(v, "x");
  theme_y = member_int(v, "y");
  theme_w = member_int(v, "w");
  theme_h = member_int(v, "h");
  reset_x = member_int(v, "reset_x");
  reset_y = member_int(v, "reset_y");
  // Texts pass false, so their reset_w and reset_h stay 0 and their w() and h() are always the
  // theme's.
  if (size_resets) {
    reset_w = member_int(v, "reset_w");
    reset_h = member_int(v, "reset_h");
  }
}

// ---- panels and texts ----

panel_clr::panel_clr(main_dialog* parent, const Json::Value& v) : panel(parent) {
  read_place(v);
  color = member_string(v, "color");
}

void panel_clr::draw(gui::canvas& c) { c.fill(rect{x(), y(), x() + w(), y() + h()}, color_rgb(color)); }

panel_img::panel_img(main_dialog* parent, const Json::Value& v, const std::string& folder) : panel(parent) {
  read_place(v);
  picture = folder + member_string(v, "img");
}

void panel_img::draw(gui::canvas& c) {
  auto pic = gui::image::load(picture);
  c.draw(*pic, rect{x(), y(), x() + w(), y() + h()});
}

panel_3pic::panel_3pic(main_dialog* parent, const Json::Value& v, const std::string& folder) : panel(parent) {
  read_place(v);
  left_pic = folder + member_string(v, "l_pic");
  middle_pic = folder + member_string(v, "m_pic");
  right_pic = folder + member_string(v, "r_pic");
}

panel_3pic::parts panel_3pic::layout(int lw, int rw) const {
  // right is w() itself, the right edge, not x() + w(). With x 0, w 1020 and ends 10 wide, the
  // middle spans 10 to 1010.
  const int left = x(), top = y(), right = w(), bottom = y() + h();
  return parts{rect{left, top, left + lw, bottom}, rect{left + lw, top, right - rw, bottom},
               rect{right - rw, top, right, bottom}};
}

void panel_3pic::draw(gui::canvas& c) {
  auto l = gui::image::load(left_pic), m = gui::image::load(middle_pic), r = gui::image::load(right_pic);
  parts p = layout(l->width(), r->width());
  // The ends are copied at their own width and the panel's height, unscaled.
  c.draw(*l, rect{0, 0, l->width(), p.left.height()}, p.left);
  c.draw(*r, rect{0, 0, r->width(), p.right.height()}, p.right);
  // When the two ends meet or overlap, the middle has no width and is skipped.
  if (p.middle.width() > 0) c.draw(*m, p.middle);
}

text::text(main_dialog* parent, const Json::Value& v) : component_base(parent) {
  read_place(v, false);
  content = member_string(v, "text");
  font = member_string(v, "font");
  size = member_int(v, "size");
  style = member_int(v, "style");
  color = member_string(v, "color");
}

void text::draw(gui::canvas& c) {
  if (size <= 0) return;  // a size of 0 draws nothing
  c.text(gui::to_wide(content), font, size, style, color_argb(color), x(), y());
}

// ---- controls ----

void control_component::layout() {
  if (dialog_) dialog_->move(id_, layout_rect());
}

edit_base::edit_base(main_dialog* parent, const Json::Value& v) : control_component(parent) { read_place(v); }

rect edit_base::layout_rect() const { return rect{x(), y(), x() + w(), y() + h()}; }

static_base::static_base(main_dialog* parent, const Json::Value& v) : control_component(parent) { read_place(v); }

rect static_base::layout_rect() const {
  // Without a parent the width counts as 0, so the static centres on x 0. On a dialog 1020 wide, a
  // w of 200 gives left 510 - 100 = 410.
  const int dialog_w = parent_ ? parent_->window_rect().width() : 0;
  const int left = dialog_w / 2 - w() / 2;
  return rect{left, y(), left + w(), y() + h()};
}

// ---- buttons ----

stat_btn::stat_btn(main_dialog* parent, const Json::Value& v, const std::string& folder)
    : component_base(parent) {
  read_place(v);
  frames_ = member_int(v, "state");
  if (frames_ <= 0) frames_ = 1;  // a strip of no frames would divide by zero
  picture = folder + member_string(v, "btn_pic");
}

int stat_btn::frame_index() const {
  switch (frames_) {
    // With two frames, normal and hover share frame 0.
    case 2: return state_ == pressed ? 1 : 0;
    case 3:
    // normal, hover and pressed pick frames 0, 1 and 2, so a fourth frame is never shown.
    case 4: return state_;
    default: return 0;
  }
}

rect stat_btn::source_rect() const {
  const int fw = frame_width();
  // Frames are w() / frames_ wide, rounded down. With frames 26 wide, hover shows strip x 26 to 52
  // at the button's full height.
  return rect{fw * frame_index(), 0, fw * frame_index() + fw, h()};
}

rect stat_btn::layout_rect() const { return rect{x(), y(), x() + frame_width(), y() + h()}; }

stat_btn::mouse_state stat_btn::state_of(const gui::control_paint_state& s) {
  return s.pressed ? pressed : s.hover || s.focused ? hover : normal;
}

void stat_btn::attach(gui::dialog& dialog) {
  // A theme button without a matching control stays unattached, so its layout does nothing and no
  // paint hook is set.
  if (!dialog.has(id_)) return;
  dialog_ = &dialog;
  dialog.set_paint(id_, [this](gui::canvas& c, const gui::control_paint_state& s) {
    // The paint state is stored before paint, so frame_index and the focus ring reflect this
    // paint's state.
    state_ = state_of(s);
    focused_ = s.focused;
    paint(c);
  });
  layout();
}

void stat_btn::layout() {
  if (dialog_) dialog_->move(id_, layout_rect());
}

void stat_btn::paint(gui::canvas& c) {
  const rect here = layout_rect();
  const rect whole{0, 0, here.width(), here.height()};
  // The button starts from what the dialog painted under it.
  if (gui::window* host = dialog_ ? dialog_->host() : nullptr)
    if (auto under = host->snapshot()) c.copy(*under, here.left, here.top, whole);
  auto strip = gui::image::load(picture);
  c.draw(*strip, source_rect(), whole);
  if (focused_) {
    const int w = whole.width(), h = whole.height();
    // The ring is four one-pixel strips along the top, bottom, left and right edges of the button.
    for (const rect& edge : {rect{0, 0, w, 1}, rect{0, h - 1, w, h}, rect{0, 0, 1, h}, rect{w - 1, 0, w, h}})
      c.fill(edge, focus_ring_rgb);
  }
}

}  // namespace wui_skin
