// The components of a theme: panels and texts that the dialog paints onto its own surface, and buttons,
// edits and statics that sit on the dialog as controls of their own. Every component keeps its theme
// place and follows the dialog's growth where its reset flags say so.
#pragma once

#include "platform/gui/canvas.h"
#include "platform/gui/dialog.h"
#include "platform/gui/window.h"

#include <jsoncpp/json/json.h>

#include <memory>
#include <string>

namespace wui_skin {

using platform::gui::rect;
class main_dialog;

class component_base {
 public:
  explicit component_base(main_dialog* parent = nullptr) : parent_(parent) {}
  virtual ~component_base() = default;
  component_base(const component_base&) = delete;
  component_base& operator=(const component_base&) = delete;

  // The place rule: a value whose reset flag is set follows the dialog's growth (its current size
  // minus its designed size): x and w with the width, y and h with the height.
  int x() const;
  int y() const;
  int w() const;
  int h() const;

  int id() const { return id_; }
  main_dialog* parent() const { return parent_; }

  // Theme values as written (before the place rule), for readers and tests.
  int theme_x = 0, theme_y = 0, theme_w = 0, theme_h = 0;
  int reset_x = 0, reset_y = 0, reset_w = 0, reset_h = 0;

 protected:
  // "id", "x", "y", "w", "h" and the four reset flags ("text" reads only reset_x and reset_y).
  void read_place(const Json::Value& v, bool size_resets = true);
  int id_ = 0;
  main_dialog* parent_;
};

// Painted by the dialog, in theme order.
class panel : public component_base {
 public:
  using component_base::component_base;
  virtual void draw(platform::gui::canvas& c) = 0;
};

// "panel_clr": a rectangle filled with one colour.
class panel_clr : public panel {
 public:
  panel_clr(main_dialog* parent, const Json::Value& v);
  void draw(platform::gui::canvas& c) override;
  std::string color;
};

// "panel_img": a picture stretched into its rectangle.
class panel_img : public panel {
 public:
  panel_img(main_dialog* parent, const Json::Value& v, const std::string& folder);
  void draw(platform::gui::canvas& c) override;
  std::string picture;
};

// "panel3": left and right end pictures at their own widths and a middle picture stretched between
// them. Its "w" is the right edge, not the width.
class panel_3pic : public panel {
 public:
  panel_3pic(main_dialog* parent, const Json::Value& v, const std::string& folder);
  void draw(platform::gui::canvas& c) override;
  // The three parts for pictures lw and rw wide: left, middle, right.
  struct parts {
    rect left, middle, right;
  };
  parts layout(int lw, int rw) const;
  std::string left_pic, middle_pic, right_pic;
};

// "text": one line starting at x, centred on y.
class text : public component_base {
 public:
  text(main_dialog* parent, const Json::Value& v);
  void draw(platform::gui::canvas& c);
  std::string font, color, content;
  int size = 0, style = 0;
};

// A control of the dialog placed by the skin ("edit", "static"); it moves only once attached.
class control_component : public component_base {
 public:
  using component_base::component_base;
  // Takes the dialog's control of the component's id; without one it stays unattached.
  void attach(platform::gui::dialog& dialog) {
    if (dialog.has(id_)) dialog_ = &dialog;
  }
  bool attached() const { return dialog_ != nullptr; }
  virtual rect layout_rect() const = 0;
  // Moves the control to layout_rect (nothing while unattached).
  void layout();

 protected:
  platform::gui::dialog* dialog_ = nullptr;
};

// "edit": at (x, y), w by h.
class edit_base : public control_component {
 public:
  edit_base(main_dialog* parent, const Json::Value& v);
  rect layout_rect() const override;
};

// "static": centred across the dialog's width; its "x" is read and not used.
class static_base : public control_component {
 public:
  static_base(main_dialog* parent, const Json::Value& v);
  rect layout_rect() const override;
};

// The colour of the ring a skinned button with the keyboard focus shows at its edge.
constexpr uint32_t focus_ring_rgb = 0xFFFFFF;

// "btn3": a push button drawn from a strip of "state" frames side by side; the button is one frame wide.
// It dresses the dialog's push button of its id: places it and paints it.
class stat_btn : public component_base {
 public:
  enum mouse_state { normal = 0, hover = 1, pressed = 2 };

  stat_btn(main_dialog* parent, const Json::Value& v, const std::string& folder);

  // The theme's frame count; 0 or less counts as 1.
  int frames() const { return frames_; }
  int frame_width() const { return w() / frames_; }
  // 2 frames: 1 pressed, else 0; 3 or 4 frames: the mouse state; any other count 0.
  int frame_index() const;
  // The part of the strip shown now.
  rect source_rect() const;
  // Where the button sits on the dialog.
  rect layout_rect() const;
  mouse_state state() const { return state_; }
  void set_state(mouse_state s) { state_ = s; }
  // The state a control's paint is told of; a button with the keyboard focus looks as under the pointer.
  static mouse_state state_of(const platform::gui::control_paint_state& s);

  // Dresses the dialog's control of the button's id; without such a control the button stays unattached.
  void attach(platform::gui::dialog& dialog);
  bool attached() const { return dialog_ != nullptr; }
  void layout();
  // Paints the current frame over what the dialog painted at the button's place. With the keyboard focus the
  // button also shows a ring at its edge, so the player sees what Space or Enter presses even while the pointer
  // lies on another button.
  void paint(platform::gui::canvas& c);

  std::string picture;

 private:
  int frames_ = 1;
  mouse_state state_ = normal;
  bool focused_ = false;
  platform::gui::dialog* dialog_ = nullptr;
};

}  // namespace wui_skin
