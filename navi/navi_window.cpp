/*
 * Decides what the game window does for each message. handle filters by id, refuses changes not
 * sent by the main program or this process, updates the shared window_state flags, stamps the
 * change time and calls the view. on_idle reads that stamp and the active flag to trim memory
 * after a quiet spell. process_services supplies the real clock, trimmer and resident size; tests
 * pass their own.
 */
#include "navi/navi_window.h"

#include <chrono>
#include <cstring>

#include <boost/any.hpp>

#include "base/layout_record.h"
#include "navi/shell_utls.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "unilog/log_def.h"

namespace wdra {

namespace {

// Little-endian: bytes 05 00 00 00 read as 5.
std::int32_t read_i32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                     std::uint32_t(p[3]) << 24);
}

// The notice a 50000 carries: the owned copy the hub's poster hands over.
notice_data* notice_of(const platform::message& msg) {
    // The value must hold a boost::any inside a std::any holding a shared_ptr; any mismatch gives
    // nullptr. The pointer is valid only while msg lives.
    const boost::any* any = std::any_cast<boost::any>(&msg.value);
    if (!any)
        return nullptr;
    const boost::shared_ptr<notice_data>* notice = boost::any_cast<boost::shared_ptr<notice_data>>(any);
    return notice ? notice->get() : nullptr;
}

}  // namespace

navi_services process_services() {
    navi_services s;
    s.steady_ms = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    s.trim_memory = [](int megabytes) { ::trim_memory(megabytes); };
    s.resident_bytes = [] { return platform::resident_memory_bytes(); };
    return s;
}

navi_window_logic::navi_window_logic(navi_view_ops& view, pid_t main_pid, window_state* state,
                                     const trim_settings& trim, navi_services services)
    : _view(view), _main_pid(main_pid), _state(state), _trim(trim), _services(std::move(services)) {
    // Stamping at construction makes the idle trim wait 6 seconds from the start.
    stamp();
}

void navi_window_logic::set_placement(int left, int top, int right, int bottom) {
    _left = left;
    _top = top;
    _right = right;
    _bottom = bottom;
}

void navi_window_logic::stamp() { _change_stamp = _services.steady_ms(); }

bool navi_window_logic::from_main(const platform::message& msg) const {
    // Sender pid 0 means this process; when main_pid is not positive, only messages from inside
    // are accepted.
    return msg.sender_pid == 0 || (_main_pid > 0 && msg.sender_pid == _main_pid);
}

bool navi_window_logic::handle(const platform::message& msg, std::int64_t& result) {
    using namespace platform;
    switch (msg.id) {
    case WM_SIZE:
    case WM_ERASEBKGND:
        // These are claimed with result 1 and no work; the window's size changes only through
        // layout records.
        result = 1;
        return true;
    case WM_NAVI_NOTICE:
    case WM_NAVI_NET_READY:
        result = 1;
        // Notices from another process, or arriving before a browser is set, are swallowed with
        // result 1.
        if (msg.sender_pid != 0 || !_browser)
            return true;
        if (msg.id == WM_NAVI_NET_READY)
            _browser->browser_ready();
        else if (notice_data* n = notice_of(msg))
            _browser->on_notice(n);
        return true;
    case WM_DESTROY:
    case WM_COPYDATA:
    case WM_NAVI_SHOW:
    case WM_NAVI_HIDE:
    case WM_NAVI_TRIM_MEMORY:
    case WM_NAVI_HIDE_DEEP:
    case WM_NAVI_SET_ACTIVE:
        break;
    default:
        return false;
    }
    // The result is set before the sender check, so refused messages report the same result as
    // accepted ones.
    result = msg.id == WM_DESTROY ? 0 : 1;
    if (!from_main(msg)) {
        UNILOG(log_def::asp_main, log_def::info) << "[info : wdra::NaviWindow::ProcessWindowMessage] : "
                                                 << "message " << msg.id << " of process " << msg.sender_pid
                                                 << " refused";
        return true;
    }
    switch (msg.id) {
    case WM_DESTROY:
        // The flag keeps a second WM_DESTROY from quitting again.
        if (!_destroyed) {
            _destroyed = true;
            _view.quit();
        }
        break;
    case WM_COPYDATA:
        if (msg.copydata)
            on_copy_data(*msg.copydata);
        break;
    case WM_NAVI_SHOW:
        _view.show();
        // Showing clears both hidden flags and marks the window active.
        _state->hidden = false;
        _state->hidden_deep = false;
        _state->active = true;
        stamp();
        break;
    case WM_NAVI_HIDE:
        // A repeated plain hide is skipped; a deep hide after a plain one still runs because it
        // checks hidden_deep.
        if (!_state->hidden)
            hide(false);
        break;
    case WM_NAVI_HIDE_DEEP:
        if (!_state->hidden_deep)
            hide(true);
        break;
    case WM_NAVI_TRIM_MEMORY:
        on_trim_memory(static_cast<std::int64_t>(msg.wparam), msg.lparam);
        break;
    case WM_NAVI_SET_ACTIVE:
        _state->active = msg.wparam != 0;
        stamp();
        break;
    }
    return true;
}

void navi_window_logic::hide(bool deep) {
    _view.hide();
    _state->hidden = true;
    _state->active = false;
    if (deep)
        _state->hidden_deep = true;
    stamp();
}

void navi_window_logic::on_copy_data(const platform::copy_data& data) {
    const std::uint8_t* bytes = data.bytes.data();
    const std::size_t size = data.bytes.size();
    if (data.kind == layout_record_kind) {
        boost::optional<layout_record> r = decode_layout_record(bytes, size);
        if (!r)
            return;
        set_wnd_size(r->width, r->height);
        UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::NaviWindow::OnCopyData] : "
                                                  << " recive copydata :  set dlgsize ";
    } else if (data.kind == 2) {
        if (size < layout_head_size)
            return;
        // The text length sits at byte 16 and counts UTF-16 units; e.g. 5 units need
        // layout_head_size + 10 bytes, else the record is dropped.
        const std::int32_t text_len = read_i32(bytes + 16);
        if (text_len < 0 || size < layout_head_size + 2 * std::size_t(text_len))
            return;
        // The text is cut to layout_text_units even when the record carries more.
        const std::size_t units = std::min<std::size_t>(std::size_t(text_len), layout_text_units);
        navigate(from_utf16le(bytes + layout_head_size, 2 * units));
        UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::NaviWindow::OnCopyData] : "
                                                  << " recive copydata :  navigate ";
    }
}

void navi_window_logic::set_wnd_size(int width, int height) {
    // Left and top stay; right and bottom follow the new size before the view is moved and the
    // browser resized.
    _right = _left + width;
    _bottom = _top + height;
    UNILOG(log_def::asp_main, log_def::info) << "[info : wdra::NaviWindow::SetWndSize] : " << "  diff : " << 0;
    _view.move(_left, _top, width, height);
    _view.size_browser(width, height);
}

void navi_window_logic::navigate(const std::wstring& text) { _view.navigate(L"http://" + text); }

void navi_window_logic::on_trim_memory(std::int64_t wparam, std::int64_t lparam) {
    if (!_trim.optimize_mem)
        return;
    // A positive lparam picks the minimum size (10 MiB by default), otherwise the restore size (50
    // MiB).
    const int size = lparam > 0 ? _trim.mem_min_size : _trim.mem_restore_size;
    // A positive wparam forces the trim; without it a hidden window is not trimmed.
    if (wparam > 0 || !_state->hidden)
        _services.trim_memory(size);
}

bool navi_window_logic::on_idle() {
    if (!_trim.optimize_mem || _state->active)
        return false;
    // Integer seconds: 5999 ms since the last change counts as 5, so nothing happens until a full
    // 6 seconds pass.
    if ((_services.steady_ms() - _change_stamp) / 1000 < 6)
        return false;
    const std::optional<std::size_t> resident = _services.resident_bytes();
    if (!resident)
        return false;
    // With the default limit of 200 MiB (209,715,200 bytes), any larger resident size is trimmed
    // to the restore size.
    if (*resident > std::size_t(_trim.mem_limit_size) * 1024 * 1024)
        _services.trim_memory(_trim.mem_restore_size);
    return false;
}

}  // namespace wdra
