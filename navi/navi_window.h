// The game window's message handling, without a display.
//
// The game window is shown inside the main program's tab (a plug adopted by
// the tab's socket) and follows the main program's messages: show (1524),
// hide (1525, 1528), trim the memory (1526), the active flag (2038), the
// layout record (WM_COPYDATA kind 1), navigate (kind 2) and close
// (WM_DESTROY).  Its own signal connections post the workers' notices (50000)
// and the start page's release (50001).  navi_window_logic decides; the view
// (navi_view_ops) does it on screen, so tests drive the logic with a fake view.
//
// Senders: messages that change the window come only from the main program's
// process (or from inside this one); 50000 and 50001 only from inside.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navi/browser_ctrl.h"
#include "navi/msg_policy.h"
#include "platform/endpoint.h"

namespace wdra {

// What the window does on screen.
class navi_view_ops {
public:
    virtual ~navi_view_ops() = default;
    virtual void show() = 0;
    virtual void hide() = 0;  // to the bottom, hidden
    // The window at left, top (the main window's coordinates) with that size.
    virtual void move(int left, int top, int width, int height) = 0;
    // The browser's area: 0, 0, width, height of the window.
    virtual void size_browser(int width, int height) = 0;
    virtual void navigate(const std::wstring& address) = 0;
    // The window goes: its filter and idle handler leave the loop, which ends with 0.
    virtual void quit() = 0;
};

// The memory settings of the window (from the system settings).
struct trim_settings {
    bool optimize_mem = false;  // "optimize_mem" is "true"
    int mem_limit_size = 200;   // MiB
    int mem_restore_size = 50;  // MiB
    int mem_min_size = 10;      // MiB
};

// The process's services the logic uses; tests give their own.
struct navi_services {
    std::function<std::uint64_t()> steady_ms;                     // a steady clock, ms
    std::function<void(int megabytes)> trim_memory;               // trims to at most n MiB
    std::function<std::optional<std::size_t>()> resident_bytes;   // empty when unknown
};
navi_services process_services();

class navi_window_logic {
public:
    // main_pid: the main program's process; state: the process's window flags.
    navi_window_logic(navi_view_ops& view, pid_t main_pid, window_state* state, const trim_settings& trim,
                      navi_services services = process_services());

    void set_browser(const std::shared_ptr<ibrowser>& browser) { _browser = browser; }
    // The placement rectangle in the main window's coordinates (set before creation).
    void set_placement(int left, int top, int right, int bottom);
    int left() const { return _left; }
    int top() const { return _top; }
    int width() const { return _right - _left; }
    int height() const { return _bottom - _top; }

    // Handles a message; false for messages it leaves to the default treatment.
    bool handle(const platform::message& msg, std::int64_t& result);
    // The idle trim; always false (no further idle call until the next message).
    bool on_idle();

    // The window's own operations.
    void set_wnd_size(int width, int height);
    void navigate(const std::wstring& text);  // "http://" + text
    bool destroyed() const { return _destroyed; }

private:
    bool from_main(const platform::message& msg) const;
    void on_copy_data(const platform::copy_data& data);
    void on_trim_memory(std::int64_t wparam, std::int64_t lparam);
    void hide(bool deep);
    void stamp();

    navi_view_ops& _view;
    pid_t _main_pid;
    window_state* _state;
    trim_settings _trim;
    navi_services _services;
    std::shared_ptr<ibrowser> _browser;
    std::uint64_t _change_stamp = 0;
    bool _destroyed = false;
    int _left = 0, _top = 0, _right = 0, _bottom = 0;
};

}  // namespace wdra
