// Short notices of the programs ("balloons"): a desktop notification where a notification server runs,
// else the tray icon's tip.
#pragma once

#include <functional>
#include <string>

namespace platform::gui {

class tray_icon;

enum class notice_shown { desktop, tray_tip, nowhere };

// Shows the notice; a click on a desktop notification calls on_click (on the window thread). Without a
// notification server the notice becomes the tray icon's tip (when one is given) until the next notice or
// tip. Answers which way it went.
notice_shown show_notice(const std::wstring& title, const std::wstring& text, tray_icon* tray = nullptr,
                         std::function<void()> on_click = nullptr, const std::string& app_name = "Wendra");
// Closes the notice shown last, if any.
void close_notice();
// True when a notification server answers on the session bus.
bool notification_server_running();

}  // namespace platform::gui
