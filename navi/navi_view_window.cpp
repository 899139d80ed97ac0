/*
 * Puts the game window on screen as a plug, hosts the browser in it, and hands every window
 * message to navi_window_logic, which calls back here through navi_view_ops. create reads the
 * logic's placement and the browser control, so set_placement and set_browser come first. create
 * also links the hub's signals and the thread's idle loop to this window. detach undoes those
 * links and runs from both quit and the destructor.
 */
#include "navi/navi_view_window.h"

#include <atomic>

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/architect.h"
#include "platform/messages.h"

namespace wdra {

namespace {

// 11035 goes to the main window once per process.
std::atomic<bool> g_created_sent{false};

}  // namespace

// Both texts are converted to UTF-8 before percent-encoding and back afterwards; the page path is
// encoded with "/" as an extra argument, the failed address without it.
std::wstring failed_page_address(const std::wstring& page_file, const std::wstring& failed) {
    // The failed address is outside input: the page takes it from the fragment as text.
    return L"file://" + mb_to_wide(percent_encode(wide_to_mb(page_file, cp_utf8), "/"), cp_utf8) + L"#" +
           mb_to_wide(percent_encode(wide_to_mb(failed, cp_utf8)), cp_utf8);
}

NaviWindow::NaviWindow(browser_signals* signals, architect* arch, pid_t main_pid, window_state* state,
                       const trim_settings& trim)
    : _signals(signals), _arch(arch), _logic(*this, main_pid, state, trim), _browser(signals) {}

// Detaching first stops signal posts and idle calls from reaching a half-torn-down window. The
// logic then drops its browser before the control and the window are released.
NaviWindow::~NaviWindow() {
    detach();
    _logic.set_browser(nullptr);
    _ctrl.reset();
    _window.reset();
}

void NaviWindow::set_browser(const browser_ctrl_ptr& ctrl) {
    _ctrl = ctrl;
    _logic.set_browser(ctrl);
}

bool NaviWindow::create(platform::window_handle main_window) {
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::NaviWindow::OnCreate] : " << " === Navi MainDlg Begin === ";
    platform::gui::window_style style;
    style.kind = platform::gui::window_kind::plug;
    style.title = L"WD";
    style.place = {_logic.left(), _logic.top(), _logic.left() + _logic.width(), _logic.top() + _logic.height()};
    style.decorated = false;
    style.taskbar = false;
    style.accept_focus = true;
    // The plug is made with no socket id; the main program's tab adopts it afterwards through the
    // id sent in the created notice.
    style.socket_id = 0;  // made first; the tab adopts it
    _window = platform::gui::window::create(style);
    if (!_window)
        return false;
    // The handler captures this, which is safe to call only while this object owns _window; the
    // destructor resets _window.
    _window->set_handler([this](const platform::message& msg, std::int64_t& result) {
        return _logic.handle(msg, result);
    });

    const platform::gui::rect area{0, 0, _logic.width(), _logic.height()};
    // The browser control is published to the signals only when hosting succeeded; scrolling is on
    // only when a control exists and asks for it.
    if (_browser.create(*_window, area, _ctrl && _ctrl->need_scroll()))
        _signals->browser = _browser.control();
    // Returns empty text when the page file is not a regular file, so no failed-load address is
    // given.
    _browser.set_failed_load_page([](const std::wstring& failed) {
        const std::wstring page = sys_env::ins()->get_main_conf()->res_path() + L"pages/load_failed.html";
        boost::system::error_code ec;
        if (!boost::filesystem::is_regular_file(wide_to_mb(page, cp_utf8), ec))
            return std::wstring();
        UNILOG(log_def::asp_main, log_def::info)
            << "[info : wdra::NaviWindow::load_failed] : " << "not loaded: " << wide_to_mb(failed, cp_utf8);
        return failed_page_address(page, failed);
    });

    // Without a current loop there is no idle handler, so the idle memory trim never runs.
    _loop = platform::message_loop::current();
    if (_loop)
        _loop->add_idle_handler(this);

    const platform::window_handle own = _window->handle();
    // Signals are turned into messages posted to this window, so the work happens in handle() on
    // the window's thread; handle() acts on them only when their sender pid is 0.
    _notice_slot = neo::ins()->sig_notice.connect(
        boost::bind(&neo_utls::post_notice, own, platform::WM_NAVI_NOTICE, boost::placeholders::_1, 0L));
    _start_slot = neo::ins()->sig_start_page.connect(
        boost::bind(&neo_utls::post_message, own, platform::WM_NAVI_NET_READY, nullptr, 0L));

    _window->set_title(L"WENDRA_NAVI");
    init_complete_notice(main_window);

    // When the network was ready before this window existed, its start-page signal has already
    // fired, so the browser is released directly.
    if (_arch && _arch->net_ready && _ctrl) {
        UNILOG(log_def::asp_main, log_def::info) << "[info : wdra::NaviWindow::OnCreate] : " << "  wnet have ready! ";
        _ctrl->browser_ready();
    }
    return true;
}

void NaviWindow::init_complete_notice(platform::window_handle main_window) {
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::NaviWindow::InitCompleteNotice] : "
                                              << " === Navi InitCompleteNotice Begin === ";
    // exchange returns the earlier value, so only the first caller goes on to send.
    if (g_created_sent.exchange(true))
        return;
    platform::send_message(main_window, platform::WM_NAVI_CREATED, _window->handle(),
                           static_cast<std::int64_t>(_window->native_id()));
}

void NaviWindow::show_window() {
    if (_window)
        _window->show();
}

// Gives 0 before create or when window creation failed; plug_id does the same.
platform::window_handle NaviWindow::handle() const { return _window ? _window->handle() : 0; }

unsigned long NaviWindow::plug_id() const { return _window ? _window->native_id() : 0; }

void NaviWindow::show() {
    if (_window)
        _window->show();
}

void NaviWindow::hide() {
    if (_window)
        _window->hide();
}

void NaviWindow::move(int left, int top, int width, int height) {
    if (_window)
        _window->move({left, top, left + width, top + height});
}

void NaviWindow::size_browser(int width, int height) {
    if (_browser.created())
        _browser.move({0, 0, width, height});
}

void NaviWindow::navigate(const std::wstring& address) {
    // _signals->browser is set only when the browser was hosted, so this does nothing otherwise.
    if (_signals->browser)
        _signals->browser->navigate(address);
}

void NaviWindow::detach() {
    _notice_slot.disconnect();
    _start_slot.disconnect();
    if (_loop) {
        _loop->remove_idle_handler(this);
        _loop = nullptr;
    }
}

// Detaching before the quit message keeps notices and idle calls from arriving after the loop
// ends.
void NaviWindow::quit() {
    detach();
    platform::post_quit_message(0);
}

}  // namespace wdra
