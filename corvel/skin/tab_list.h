// The tab strip: a row of tabs at the top of an area of the main dialog and the content area below,
// where the selected tab shows its own window. The strip paints itself onto the dialog, lays its tabs
// out (narrowing them when they do not fit), shortens long titles, and answers the clicks that the dialog
// hands it. The main program's tabs implement tab_def and hold the strip through tab_list_def.
#pragma once

#include "corvel/skin/component.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wui_skin {

// One tab as the strip sees it. The main program owns it and keeps it alive while it is in the strip.
class tab_def {
 public:
  tab_def(const std::wstring& title, const std::wstring& icon_path, bool closable);
  virtual ~tab_def();
  tab_def(const tab_def&) = delete;
  tab_def& operator=(const tab_def&) = delete;

  std::wstring title() const { return title_; }
  const std::shared_ptr<platform::gui::image>& icon() const { return icon_; }
  bool closable() const { return closable_; }
  int id() const { return id_; }
  void set_id(int id) { id_ = id; }

  // Rectangles are the content area: screen coordinates when the dialog is a window of its own,
  // the dialog's client coordinates when it is a child window.
  virtual void open(rect content) = 0;    // added to the strip
  virtual void close() = 0;               // being removed from the strip
  virtual void shown(rect content) = 0;   // became the selected tab
  virtual void hidden() = 0;              // no longer selected, or deactivated
  virtual void resized(rect content) = 0; // the strip was resized or the window moved while selected

 private:
  int id_ = -1;
  bool closable_;
  std::wstring title_;
  std::wstring icon_path_;
  std::shared_ptr<platform::gui::image> icon_;
};

// The strip as the main program holds it.
class tab_list_def {
 public:
  virtual ~tab_list_def() = default;
  // The tab's new id, or -1 when the strip is full (the tab is then not opened).
  virtual int add(tab_def* tab) { return current_id_; }
  virtual void close(int id) {}
  virtual void select(int id) {}
  virtual void deactivate(int id) {}
  int current_id() const { return current_id_; }

 protected:
  int current_id_ = -1;
};

struct tab_item {
  int id = 0;
  int state = 0;  // 0 drawn selected, 1 drawn unselected
  rect icon, tab, close;  // dialog client coordinates
  tab_def* def = nullptr;
};

// What the strip needs of the dialog it lies on.
class tab_host {
 public:
  virtual ~tab_host() = default;
  virtual void redraw() = 0;
  // Where the dialog's client area lies on the screen; nothing for a child window (rectangles then stay
  // in client coordinates).
  virtual std::optional<std::pair<int, int>> screen_origin() const = 0;
};

// A title fitted into its room: the text to draw and its width.
struct fitted_title {
  std::wstring text;
  int width = 0;
};
// The whole title when it fits the room; else the longest prefix followed by ".." that stays below the
// room (width 0 when even one character and ".." reach it).
fitted_title fit_title(const std::wstring& title, int room, const std::function<int(const std::wstring&)>& width);

class tab_list : public tab_list_def, public component_base {
 public:
  tab_list(main_dialog* parent, const Json::Value& v, const std::string& folder);
  ~tab_list() override;

  int add(tab_def* tab) override;
  void close(int id) override;
  void select(int id) override;
  void deactivate(int id) override;

  // Remembers the dialog; until then nothing redraws and the dialog forwards nothing.
  void attach(tab_host* host) { host_ = host; }
  bool attached() const { return host_ != nullptr; }
  void load_pictures();

  void paint(platform::gui::canvas& c);
  void notify_resized();
  void notify_moved();
  void on_click(int x, int y);
  void on_middle_click(int x, int y);

  // The content area (see tab_def) and in the dialog's client coordinates.
  rect content_rect() const;
  rect client_content_rect() const;
  // The item under a client point and whether the point lies in its close box.
  struct hit {
    tab_item* item = nullptr;
    bool close_box = false;
  };
  hit hit_test(int x, int y);
  const std::vector<std::unique_ptr<tab_item>>& items() const { return items_; }
  int tab_width() const;  // the width every tab has now

  // Subtab values of the theme.
  int close_w = 0, close_h = 0, logo_w = 0, logo_h = 0, max_count = 0, split = 0, tab_w = 0, tab_h = 0,
      min_width = 0, font_size = 0;
  std::wstring font, color, sel_color;
  // tab_l, tab_m, tab_r, tab_sel_l, tab_sel_m, tab_sel_r, tab_close, tab_sel_close
  std::wstring picture_paths[8];

 private:
  int next_tab_id() const;
  void layout_tabs();
  void select_item(tab_item* item);
  void remove_tab(tab_item* item);
  void redraw();
  void paint_tab(platform::gui::canvas& c, const tab_item& item);
  tab_item* find(int id);

  tab_host* host_ = nullptr;
  std::shared_ptr<platform::gui::image> pictures_[8];
  std::vector<std::unique_ptr<tab_item>> items_;
};

}  // namespace wui_skin
