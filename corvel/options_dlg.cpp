/*
 * Builds the options dialog's layout, checks the proxy fields and wires the dialog's messages to
 * the environment's user options. On initdialog the handler copies the environment's options into
 * shared state and fills the controls from that copy. Toggling the proxy box re-reads the checks
 * and switches the address and port edits between editable and read-only. On OK the checks and
 * edits are read back, and the proxy pair is tested with proxy_setting_ok. Only a valid copy is
 * handed to update_user_options before the dialog ends with IDOK, and show_options ties these
 * steps together for one modal run.
 */
#include "corvel/options_dlg.h"

#include "corvel/dialog_table.h"

#include <boost/make_shared.hpp>

#include "base/sys_env.h"
#include "platform/gui/window.h"
#include "text/text_utls.h"
#include "platform/gui/desktop.h"
#include "platform/message_box.h"
#include "unilog/log_def.h"

namespace wdra {

using namespace platform::gui;

// The checks run in order. A proxy that is switched on needs both fields. After that, an empty
// port passes even when an address is given. Otherwise the port must be at most five digits, which
// keeps std::stol from overflowing or seeing a sign. Example: "65536" passes the digit test but
// yields 65536 > 65535, so false; "080" yields 80 and passes.
bool proxy_setting_ok(bool open_proxy, const std::wstring& address, const std::wstring& port) {
    if (open_proxy && (address.empty() || port.empty()))
        return false;
    if (port.empty())
        return true;
    if (port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    const long value = std::stol(port);
    return value >= 1 && value <= 65535;
}

dialog_spec options_dialog_spec() {
    dialog_spec s;
    s.title = L"选项";
    s.cx = 254;
    s.cy = 324;
    using k = control_kind;
    add_control(s, IDC_STATIC, k::group_box, L"闹钟设置", {7, 7, 240, 32});
    add_control(s, options_id::start_clock, k::check_box, L"随Wendra之窗启动", {16, 20, 200, 12});
    add_control(s, IDC_STATIC, k::group_box, L"游戏加速", {7, 44, 240, 32});
    add_control(s, options_id::game_opti, k::check_box, L"启动游戏加速  (实验功能)", {16, 57, 200, 12});
    add_control(s, IDC_STATIC, k::group_box, L"缓存设置", {7, 81, 240, 46});
    add_control(s, options_id::hook_iecache, k::check_box, L"分离缓存数据 (经常串号者,推荐使用)", {16, 94, 220, 12});
    add_control(s, IDC_STATIC, k::static_text, L"注：打开该设置，第一次进游戏会慢，请耐心等待", {16, 110, 225, 10});
    add_control(s, IDC_STATIC, k::group_box, L"代理服务器", {7, 132, 240, 58});
    add_control(s, options_id::open_proxy, k::check_box, L"使用代理服务器 (实验功能)", {16, 145, 200, 12});
    add_control(s, IDC_STATIC, k::static_text, L"地址：", {16, 166, 26, 10});
    add_control(s, options_id::address, k::edit, L"", {44, 164, 110, 14});
    add_control(s, IDC_STATIC, k::static_text, L"端口：", {162, 166, 26, 10});
    add_control(s, options_id::port, k::edit, L"", {190, 164, 48, 14});
    add_control(s, IDC_STATIC, k::group_box, L"QQ账号管理", {7, 195, 240, 56});
    add_control(s, IDC_STATIC, k::static_text, L"存储位置：", {16, 212, 42, 10});
    add_control(s, options_id::accounts_folder, k::edit, L"", {60, 210, 178, 14}, ctl_readonly);
    add_control(s, IDC_STATIC, k::static_text, L"注：您的QQ账户信息保存在该目录中", {16, 232, 220, 10});
    add_control(s, IDC_STATIC, k::static_text, L"小提示：修改成功后，需要重启Wendra之窗才能生效。", {7, 262, 240, 10});
    add_control(s, IDOK, k::push_button, L"确定", {138, 300, 50, 16}, ctl_default);
    add_control(s, IDCANCEL, k::push_button, L"取消", {196, 300, 50, 16});
    return s;
}

namespace {

struct options_state {
    boost::shared_ptr<user_options> options;  // the copy being edited
};

void read_checks(dialog& d, user_options& o) {
    o.game_opti = d.checked(options_id::game_opti);
    o.start_clock = d.checked(options_id::start_clock);
    o.hook_iecache = d.checked(options_id::hook_iecache);
    o.open_proxy = d.checked(options_id::open_proxy);
}

void set_proxy_edits(dialog& d, bool writable) {
    d.set_read_only(options_id::address, !writable);
    d.set_read_only(options_id::port, !writable);
}

}  // namespace

void bind_options_dialog(dialog& dlg, sys_env& env) {
    // The state is held by shared_ptr and captured by value, so the edited copy lives as long as
    // the handler. dlg and env are captured by reference and must outlive every message the dialog
    // handles.
    auto state = std::make_shared<options_state>();
    dlg.set_handler([&dlg, &env, state](const platform::message& msg, int64_t& result) -> bool {
        if (msg.id == wm::initdialog) {
            state->options = boost::make_shared<user_options>(*env.get_user_options());
            const user_options& o = *state->options;
            dlg.set_text(options_id::accounts_folder, normalize_path(env.get_main_conf()->appdata_path + L"_userconf//"));
            set_proxy_edits(dlg, o.open_proxy);
            dlg.check(options_id::game_opti, o.game_opti);
            dlg.check(options_id::start_clock, o.start_clock);
            dlg.check(options_id::hook_iecache, o.hook_iecache);
            dlg.check(options_id::open_proxy, o.open_proxy);
            // A port stored without an address is not shown.
            dlg.set_text(options_id::address, o.proxy_address.empty() ? L"" : o.proxy_address);
            dlg.set_text(options_id::port, o.proxy_address.empty() ? L"" : o.proxy_port);
            result = 1;
            return true;
        }
        if (msg.id != wm::command)
            return false;
        const int id = command_id(msg.wparam);
        // Ticking or clearing the proxy box refreshes the whole copy from the four boxes, then
        // makes the address and port edits follow the new proxy flag.
        if (id == options_id::open_proxy) {
            read_checks(dlg, *state->options);
            set_proxy_edits(dlg, state->options->open_proxy);
            result = 1;
            return true;
        }
        // Cancel and any other command fall through with false, so nothing reaches env from this
        // handler.
        if (id != IDOK)
            return false;
        user_options& o = *state->options;
        read_checks(dlg, o);
        const std::wstring address = dlg.text(options_id::address);
        const std::wstring port = dlg.text(options_id::port);
        // An invalid pair shows an error box and returns without calling end, so the dialog stays
        // open for another try.
        if (!proxy_setting_ok(o.open_proxy, address, port)) {
            platform::message_box("代理设置不正确,请重新设置！", "错误", platform::box_buttons::ok,
                                  platform::box_icon::error, dlg.handle());
            result = 1;
            return true;
        }
        o.proxy_address = address;
        o.proxy_port = port;
        // A failed write is only logged; the dialog still ends with IDOK.
        if (!env.update_user_options(boost::make_shared<user_options>(o))) {
            UNILOG(log_def::asp_main, log_def::error)
                << "[err: wdra::options_dlg::on_ok] : the options file could not be written";
        }
        dlg.end(IDOK);
        result = 1;
        return true;
    });
}

int show_options(platform::window_handle owner, sys_env& env) {
    dialog dlg(options_dialog_spec());
    bind_options_dialog(dlg, env);
    return dlg.run(owner);
}

}  // namespace wdra
