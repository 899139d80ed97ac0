// The main program's icon in the notification area. It watches the owner window's messages ahead of the
// owner (window_chain.h): ticks of the blink timer swap the two icons, a left-button release on the icon
// stops the blinking and shows the first icon, and every icon notification then reaches the owner's own
// handler unchanged. The platform's tray icon docks again by itself when the tray restarts; the first
// icon shows then. The icon leaves the tray when the tray object is destroyed or its owner window is.
#pragma once

#include "corvel/skin/window_chain.h"
#include "platform/gui/canvas.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::gui {
class tray_icon;
}

// The icons of the program, by the ids the main program knows them by.
namespace wui_icons {
constexpr int main_icon = 128;   // the program's icon, also the tray icon
constexpr int blink_icon = 202;  // the tray's alternate icon
// The file of an icon id below the skins folder (which ends with "/"): "common/wendra.png" for the main
// icon, "common/wendra_blink.png" for the blink icon, "" for an unknown id.
std::string file(const std::wstring& skins_path, int icon_id);
}  // namespace wui_icons

// The routing of the owner's messages, apart from the icon itself.
class tray_router {
 public:
  class icon_ops {
   public:
    virtual ~icon_ops() = default;
    virtual void show_icon(int which) = 0;  // 0 the first icon, 1 the second
    virtual void kill_blink_timer() = 0;
  };
  static constexpr uint32_t callback_message = 1126;
  static constexpr uint32_t blink_timer = 1011;

  tray_router(int first_id, int second_id) : first_(first_id), second_(second_id) {}
  // Acts on a message of the owner; never stops it (the owner still sees it).
  void route(const platform::message& msg, icon_ops& ops);
  // The tray came back (or the icon docked again): the first icon shows.
  void docked_again(icon_ops& ops) { ops.show_icon(0); }
  // Which icon the next blink tick shows: non-zero the second.
  int blink() const { return blink_; }

 private:
  int first_, second_;
  int blink_ = 1;
};

class wui_tray : private tray_router::icon_ops {
 public:
  // The tip is cut to 127 characters.
  wui_tray(const wui_skin::message_target& owner, const std::wstring& tip, int first_icon, int second_icon,
           const std::string& first_file, const std::string& second_file);
  ~wui_tray() override;
  wui_tray(const wui_tray&) = delete;
  wui_tray& operator=(const wui_tray&) = delete;

  bool embedded() const;
  unsigned long native_id() const;
  // Where the icon shows on the screen, empty while no tray shows it.
  std::optional<platform::gui::rect> screen_place() const;
  const tray_router& router() const { return router_; }
  // Takes the icon out of the tray and stops watching the owner (also done when the owner is destroyed).
  void remove();

 private:
  void show_icon(int which) override;
  void kill_blink_timer() override;

  wui_skin::message_target owner_;
  int filter_token_ = 0;
  std::string files_[2];
  tray_router router_;
  std::unique_ptr<platform::gui::tray_icon> icon_;
};
