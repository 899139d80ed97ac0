/*
 * Maps icon ids to files, routes the owner's messages through tray_router, and wraps the platform
 * tray icon in wui_tray. The wui_tray constructor adds a filter on the owner before creating the
 * icon. That filter passes the destroy message to remove() and every other message to the router.
 * The router calls back show_icon and kill_blink_timer on the wui_tray through icon_ops. The
 * filter always answers false, so the owner still handles each message.
 */
#include "corvel/skin/wui_tray.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/shell.h"

namespace gui = platform::gui;

std::string wui_icons::file(const std::wstring& skins_path, int icon_id) {
  const char* name = icon_id == main_icon ? "common/wendra.png" : icon_id == blink_icon ? "common/wendra_blink.png" : nullptr;
  if (!name) return std::string();
  std::string folder = gui::to_utf8(skins_path);
  // Adds the separator only when missing: "skins" becomes "skins/common/wendra.png", while an
  // empty path gives the bare "common/wendra.png".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name;
}

void tray_router::route(const platform::message& msg, icon_ops& ops) {
  if (msg.id == gui::wm::timer && msg.wparam == blink_timer) {
    // Shows the icon blink_ names, then flips it. blink_ starts at 1, so the first tick shows the
    // second icon and the next tick the first.
    ops.show_icon(blink_ ? 1 : 0);
    blink_ = blink_ ? 0 : 1;
  } else if (msg.id == callback_message) {
    // A left click on the icon stops the blinking; the blink value stays where it was.
    const bool ours = msg.wparam == uint64_t(first_) || msg.wparam == uint64_t(second_);
    // The icon's id arrives in wparam and the mouse event in lparam.
    if (ours && msg.lparam == int64_t(gui::wm::lbuttonup)) {
      ops.kill_blink_timer();
      ops.show_icon(0);
    }
  }
}

wui_tray::wui_tray(const wui_skin::message_target& owner, const std::wstring& tip, int first_icon, int second_icon,
                   const std::string& first_file, const std::string& second_file)
    : owner_(owner), files_{first_file, second_file}, router_(first_icon, second_icon) {
  // The filter captures this, so it must be taken out before the object goes; remove() in the
  // destructor does that.
  filter_token_ = wui_skin::add_filter(owner_, [this](const platform::message& m, int64_t&) {
    // The icon leaves before its owner window goes away.
    if (m.id == gui::wm::destroy)
      remove();
    else
      router_.route(m, *this);
    return false;  // the owner's own handler sees every message
  });
  // substr keeps at most 127 characters; a shorter tip is kept whole.
  icon_ = std::make_unique<gui::tray_icon>(owner_.handle(), tip.substr(0, 127), first_file, uint32_t(first_icon),
                                           tray_router::callback_message);
  // A tray that starts (again) shows the first icon, as an icon added anew would.
  icon_->on_embedded([this](bool docked) {
    if (docked) router_.docked_again(*this);
  });
}

wui_tray::~wui_tray() { remove(); }

void wui_tray::remove() {
  // A zero token means the filter is already gone (tokens start at 1), so calling remove() again
  // only resets an empty icon.
  if (filter_token_) wui_skin::remove_filter(owner_, filter_token_);
  filter_token_ = 0;
  icon_.reset();
}

bool wui_tray::embedded() const { return icon_ && icon_->embedded(); }

unsigned long wui_tray::native_id() const { return icon_ ? icon_->native_id() : 0; }

std::optional<platform::gui::rect> wui_tray::screen_place() const {
  return icon_ ? icon_->screen_place() : std::nullopt;
}

void wui_tray::show_icon(int which) {
  // Any non-zero value picks the second file.
  if (icon_) icon_->set_icon(files_[which ? 1 : 0]);
}

void wui_tray::kill_blink_timer() {
  // Skipped when the owner has no window, as with a dialog that has no display.
  if (gui::window* w = owner_.window()) w->kill_timer(tray_router::blink_timer);
}
