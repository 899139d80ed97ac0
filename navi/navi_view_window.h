// The game window on screen: a plug made before any socket, shown inside the
// main program's tab once the tab adopts it, holding the browser over its
// whole area.  The decisions are navi_window_logic's; this class does them
// with the window host and the browser host of the platform layer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "navi/navi_window.h"
#include "platform/gui/navi_browser.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"

namespace wdra {

class architect;

// The address that shows our page file for a load of `failed` that did not succeed: the file's URL with the
// failed address, percent-encoded, as its fragment.
std::wstring failed_page_address(const std::wstring& page_file, const std::wstring& failed);

class NaviWindow : public navi_view_ops, public platform::idle_handler {
public:
    // signals and arch: the process's, not owned; they outlive the window.
    NaviWindow(browser_signals* signals, architect* arch, pid_t main_pid, window_state* state,
               const trim_settings& trim);
    ~NaviWindow() override;

    // The placement rectangle in the main window's coordinates.
    void set_placement(int left, int top, int right, int bottom) { _logic.set_placement(left, top, right, bottom); }
    void set_browser(const browser_ctrl_ptr& ctrl);

    // Makes the window and runs its creation: hosts the browser on
    // "about:blank", joins the thread's loop, turns the hub's notice and
    // start-page signals into 50000 and 50001, tells the main window (11035),
    // and opens the start page when the network was ready before.  False when
    // the window cannot be made.
    bool create(platform::window_handle main_window);
    void show_window();
    platform::window_handle handle() const;
    // The X id of the plug (what the tab adopts).
    unsigned long plug_id() const;
    navi_window_logic& logic() { return _logic; }

    // navi_view_ops
    void show() override;
    void hide() override;
    void move(int left, int top, int width, int height) override;
    void size_browser(int width, int height) override;
    void navigate(const std::wstring& address) override;
    void quit() override;

    bool on_idle() override { return _logic.on_idle(); }

private:
    void init_complete_notice(platform::window_handle main_window);
    void detach();

    browser_signals* _signals;
    architect* _arch;
    navi_window_logic _logic;
    browser_ctrl_ptr _ctrl;
    navi_browser _browser;
    std::unique_ptr<platform::gui::window> _window;
    platform::message_loop* _loop = nullptr;
    boost::signals2::scoped_connection _notice_slot;
    boost::signals2::scoped_connection _start_slot;
};

}  // namespace wdra
