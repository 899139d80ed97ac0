// The main window of the program: a borderless skinned window with the tab
// strip, the tray icon, the menus and the command channel.  A thin view: tabs
// and game windows live in navi_admin, commands in command_channel.
//
//   wdra::CMainDlg dlg(env, hooks);
//   if (dlg.create()) { dlg.show(); exit_code = loop.run(); }
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "corvel/background_hooks.h"
#include "corvel/command_channel.h"
#include "corvel/navi_admin.h"
#include "platform/gui/dialog.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"

class sys_env;
class wui_tray;

namespace wui_skin {
class main_dialog;
}

namespace wdra {

class run_env_impl;

// Command identifiers of the main window (buttons, menus, tray menu).
namespace main_cmd {
constexpr int cancel = 2, close = 1009, hide = 1014, maximize = 1015, main_menu = 1016, cleaner = 1034,
              clock = 1035, skin_menu = 1036;
constexpr int tray_open = 32781, tray_exit = 32782, menu_cleaner = 32785, menu_clock = 32786,
              check_upgrade = 32790, about = 32791, options = 32793;
constexpr int skin_blue = 50090, skin_pink = 50091;
}  // namespace main_cmd

// The skinned main dialog's table (its buttons are painted by the skin).
platform::gui::dialog_spec main_dialog_spec(const std::wstring& title);

class CMainDlg {
public:
    CMainDlg(sys_env& env, run_env_impl& run_env, navi_admin& admin, background_hooks hooks);
    ~CMainDlg();
    CMainDlg(const CMainDlg&) = delete;
    CMainDlg& operator=(const CMainDlg&) = delete;

    // Makes the window (hidden) and initialises it; false when it cannot be made.
    bool create();
    void show();
    platform::window_handle handle() const;
    platform::gui::window* window() const { return dlg_ ? dlg_->host() : nullptr; }
    platform::gui::dialog* dialog() const { return dlg_.get(); }
    const wui_tray* tray() const { return tray_.get(); }

    // The operations of the window's commands and messages.
    void bring_to_front();
    void hide_to_tray();
    void toggle_maximize();
    void start_cleaner();
    void start_clock();
    void CloseDialog(int id);

private:
    bool on_message(const platform::message& msg, int64_t& result);
    bool on_command(int id);
    void on_tray_notify(std::uint64_t icon_id, std::int64_t mouse_message);
    void show_main_menu();
    void show_skin_menu();
    void place_window();
    void load_skin();
    void make_tray(const std::wstring& skins);
    void defer(std::chrono::milliseconds delay, std::function<void()> f);
    std::unique_ptr<view_slot> make_slot();
    platform::gui::rect client_content() const;

    sys_env& env_;
    run_env_impl& run_env_;
    navi_admin& admin_;
    background_hooks hooks_;
    std::wstring title_;
    std::unique_ptr<platform::gui::dialog> dlg_;
    platform::gui::window* window_ = nullptr;  // the dialog's window
    std::unique_ptr<wui_tray> tray_;
    std::unique_ptr<command_channel> channel_;
    wui_skin::main_dialog* skin_ = nullptr;
    std::map<std::uint32_t, std::function<void()>> deferred_;
    std::uint32_t next_timer_ = 100;
    bool closed_ = false;
};

}  // namespace wdra
