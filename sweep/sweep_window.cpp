/*
 * Builds the cleaner's window from window_spec() and routes every dialog message through handle().
 * create() must run before the window is shown: it fills the summary, makes the dialog, makes the
 * cleaning_thread bound to the dialog's handle, and may start the probe thread. Both threads reach
 * the window only by posting messages: msg_log_line and msg_cleaning_done from the cleaning,
 * msg_probe_done from the probe. _summary_shown and _log_empty decide whether the log area holds
 * the summary or a cleaning's lines. The destructor ends the dialog first, then waits for both
 * threads.
 */
#include "sweep/sweep_window.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/window.h"
#include "sweep/service_probe.h"

namespace sweep {

using namespace platform::gui;

namespace {

const wchar_t* const help_text =
    L"这是Wendra之窗为所有Wendra玩家提供的一款专业的垃圾文件清理工具。\n"
    L"能够清理:\n"
    L"1. Wendra之窗的临时数据: 各帐号的浏览器缓存和Flash数据, 临时下载和远程数据缓存;\n"
    L"2. 浏览器的缓存 (Cookie保留);\n"
    L"3. Wendra之窗的游戏资源缓存。\n"
    L"清理时正在运行的游戏窗口可能还在使用部分文件, 清理后重新打开游戏即可。";

// Moves the control onto page `page` of the id_pages tab control: page 0 is its first item, page 1
// its second.
control_spec on_page(control_spec c, int page) {
    c.tab_id = id_pages;
    c.page = page;
    return c;
}

}  // namespace

dialog_spec window_spec() {
    dialog_spec s;
    s.title = L"Wendra医生";
    s.units = {4, 8};  // the places below are pixels at the usual text size, and grow with a larger one
    s.cx = 469;
    s.cy = 330;
    s.center = true;
    s.minimize_box = true;
    // Each place is x, y, width and height in the units above; the help text covers both group
    // boxes' area but on page 1.
    s.controls = {
        {id_pages, control_kind::tab, L"", {6, 6, 457, 292}, ctl_none, {L"常用", L"帮助"}},
        on_page({IDC_STATIC, control_kind::group_box, L"本机环境概要", {14, 46, 441, 170}}, 0),
        on_page({id_log, control_kind::rich_text, L"", {22, 64, 425, 144}, ctl_auto_scroll}, 0),
        on_page({IDC_STATIC, control_kind::group_box, L"清理选项", {14, 222, 441, 70}}, 0),
        on_page({id_temp_data, control_kind::check_box, L"Wendra之窗临时数据", {26, 240, 170, 22}}, 0),
        on_page({id_browser_cache, control_kind::check_box, L"IE缓存", {206, 240, 100, 22}}, 0),
        on_page({id_game_cache, control_kind::check_box, L"Wendra之窗游戏缓存", {26, 264, 170, 22}}, 0),
        on_page({id_clean, control_kind::push_button, L"一键清理", {340, 246, 100, 30}, ctl_default}, 0),
        on_page({id_help, control_kind::rich_text, help_text, {14, 46, 441, 246}}, 1),
        {id_status, control_kind::status_bar, L"", {}},
    };
    return s;
}

sweep_window::sweep_window(window_config config)
    : _config(std::move(config)), _dialog(std::make_unique<platform::gui::dialog>(window_spec())) {
    // The handler returns true for a message it handled and puts the message's result in `result`.
    _dialog->set_handler([this](const platform::message& msg, int64_t& result) { return handle(msg, result); });
    _dialog->on_end([this](int) {
        if (_closed)
            _closed();
    });
}

sweep_window::~sweep_window() {
    // A window still up is ended with IDCANCEL before the threads that post to it are waited for.
    if (_dialog->exists())
        _dialog->end(IDCANCEL);
    if (_probe.joinable())
        _probe.join();
    _cleaning.reset();  // waits for a cleaning that still runs
}

bool sweep_window::create() {
    // Its own icon on the window (and on its message boxes) rather than the desktop's generic one.
    if (!_config.icon.empty())
        platform::gui::set_program_icon(_config.icon);
    // Without a host the probe line reads "not run" for good; otherwise probe_running stays until
    // msg_probe_done replaces it.
    _summary = read_summary(_config.browser_version,
                            _config.service_host.empty() ? probe_text(probe_result::not_run) : probe_running);
    if (!_dialog->create())
        return false;
    const platform::window_handle window = _dialog->handle();
    // Made only once the dialog exists, because the thread posts to its handle; handle() and
    // start_cleaning() rely on create() having succeeded.
    _cleaning = std::make_unique<cleaning_thread>(window);
    if (!_config.service_host.empty()) {
        // The probe waits up to its time-out: never on the window thread.
        _probe = std::thread([window, host = _config.service_host, timeout = _config.probe_timeout] {
            const std::string text = probe_text(probe_service(host, timeout));
            platform::post_message(window, msg_probe_done, 0, 0, std::any(text));
        });
    }
    return true;
}

bool sweep_window::handle(const platform::message& msg, int64_t& result) {
    // Every handled message answers 0 unless a case sets otherwise.
    result = 0;
    switch (msg.id) {
    case platform::gui::wm::initdialog:
        _dialog->check(id_temp_data, true);
        _dialog->check(id_browser_cache, true);
        _dialog->check(id_game_cache, false);
        _dialog->set_text(id_log, to_wide(summary_text(_summary)));
        // Part 0 gets each new log line (log_line), part 1 keeps the fixed name.
        _dialog->set_status_parts(id_status, {250, -1});
        _dialog->set_status_text(id_status, 1, L"Wendra之窗");
        _dialog->select_page(id_pages, 0);
        return true;
    case platform::gui::wm::command:
        // Only a click of id_clean is handled; any other command falls to the dialog's default
        // handling.
        if (command_id(msg.wparam) == id_clean && command_code(msg.wparam) == BN_CLICKED) {
            start_cleaning();
            return true;
        }
        return false;
    case msg_log_line:
        // The pointer form of any_cast gives null for a value that is not a string, so such a
        // message is dropped but still counts as handled.
        if (const std::string* line = std::any_cast<std::string>(&msg.value))
            log_line(*line);
        return true;
    case msg_cleaning_done:
        _cleaning->finished();
        _dialog->enable(id_clean, true);
        return true;
    case msg_probe_done:
        if (const std::string* text = std::any_cast<std::string>(&msg.value)) {
            _summary.service = *text;
            // After a cleaning has replaced the summary, a late answer only updates _summary and
            // leaves the log as it is.
            if (_summary_shown)
                _dialog->set_text(id_log, to_wide(summary_text(_summary)));
        }
        return true;
    default:
        return false;
    }
}

void sweep_window::start_cleaning() {
    clean_choices choices;
    choices.temp_data = _dialog->checked(id_temp_data);
    choices.browser_cache = _dialog->checked(id_browser_cache);
    choices.game_cache = _dialog->checked(id_game_cache);
    // Disabled before the thread starts, so one click starts one cleaning.
    _dialog->enable(id_clean, false);
    // Clearing the log and both flags keeps a late probe answer from overwriting the cleaning's
    // lines and keeps the first line from getting a leading newline.
    _dialog->set_text(id_log, L"");
    _summary_shown = false;
    _log_empty = true;
    // A refused start re-enables the button, so it never stays greyed.
    if (!_cleaning->start(choices, _config.targets))
        _dialog->enable(id_clean, true);
}

void sweep_window::log_line(const std::string& line) {
    const std::wstring text = to_wide(line);
    // Lines are joined by "\n" only between them: "a" then "b" gives "a\nb".
    _dialog->append_text(id_log, _log_empty ? text : L"\n" + text);
    _log_empty = false;
    _dialog->set_status_text(id_status, 0, text);
}

}  // namespace sweep
