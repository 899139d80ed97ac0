#include "platform/gui/notification.h"

#include "platform/gui/shell.h"

namespace platform::gui {
notice_shown show_notice(const std::wstring& title, const std::wstring& text, tray_icon* tray, std::function<void()>,
                         const std::string&) {
  if (!tray) return notice_shown::nowhere;
  tray->show_balloon(title, text);
  return notice_shown::tray_tip;
}
void close_notice() {}
bool notification_server_running() { return false; }
}  // namespace platform::gui
