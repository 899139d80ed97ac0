/*
 * Builds the about box and the check-upgrade dialog from control lists, binds a message handler to
 * each, and runs each as a dialog owned by the given window. The about handler only fills in the
 * two version texts when the dialog opens. The check-upgrade handler connects to the hub's
 * version-check and game-data signals when the dialog opens and forwards each report to the dialog
 * as a posted message whose lParam says whether the service went unanswered. It then starts the
 * work through the optional background hooks. The connections live in a shared object held by both
 * the handler and the caller.
 */
#include "corvel/info_dialogs.h"

#include "corvel/dialog_table.h"

#include <boost/bind/bind.hpp>
#include <boost/signals2/connection.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/messages.h"

namespace wdra {

using namespace platform::gui;

namespace {

// The maker's address of the about box.
const wchar_t* const maker_address = L"https://wendra.example/";

}  // namespace

dialog_spec about_dialog_spec() {
    dialog_spec s;
    s.title = L"关于我们";
    s.cx = 241;
    s.cy = 131;
    using k = control_kind;
    // Labels use IDC_STATIC because the handler never addresses them; only the controls with
    // about_id values are changed later.
    add_control(s, IDC_STATIC, k::group_box, L"", {7, 7, 227, 96});
    add_control(s, IDC_STATIC, k::static_text, L"Wendra之窗：", {16, 18, 60, 10});
    add_control(s, about_id::version, k::static_text, L"1.0.0.0", {80, 18, 80, 10});
    add_control(s, IDC_STATIC, k::static_text, L"知识库版本：", {16, 32, 60, 10});
    add_control(s, about_id::knowledge_version, k::static_text, L"0.1.0.0", {80, 32, 80, 10});
    add_control(s, IDC_STATIC, k::static_text, L"QQ空间农场、牧场游戏的桌面伴侣。", {16, 50, 210, 10});
    add_control(s, IDC_STATIC, k::static_text, L"意见与建议请访问我们的网站。", {16, 64, 210, 10});
    // The hyperlink gets the address a second time, as its extra argument, next to its shown text.
    add_control(s, about_id::link, k::hyperlink, maker_address, {16, 80, 210, 10}, ctl_none, {maker_address});
    add_control(s, IDOK, k::push_button, L"确定", {184, 110, 50, 14}, ctl_default);
    return s;
}

void bind_about_dialog(dialog& dlg, const std::wstring& version, const std::wstring& knowledge_version) {
    // version and knowledge_version are captured by value, so the caller's strings need not
    // outlive the dialog. dlg is captured by reference and owns this handler.
    dlg.set_handler([&dlg, version, knowledge_version](const platform::message& msg, int64_t& result) -> bool {
        if (msg.id != wm::initdialog)
            return false;
        dlg.set_text(about_id::version, version);
        dlg.set_text(about_id::knowledge_version, knowledge_version);
        // Setting result to 1 and returning true marks wm::initdialog as handled; every other
        // message returns false and is left to the dialog.
        result = 1;
        return true;
    });
}

int show_about(platform::window_handle owner, sys_env& env) {
    dialog dlg(about_dialog_spec());
    bind_about_dialog(dlg, env.get_version(), env.get_knowledge_version());
    return dlg.run(owner);
}

dialog_spec check_upgrade_dialog_spec() {
    dialog_spec s;
    s.title = L"升级检测";
    s.cx = 262;
    s.cy = 253;
    using k = control_kind;
    add_control(s, IDC_STATIC, k::group_box, L"Wendra游戏知识库", {7, 7, 248, 44});
    add_control(s, IDC_STATIC, k::static_text, L"当前版本：", {16, 20, 50, 10});
    add_control(s, upgrade_id::knowledge_now, k::static_text, L"", {70, 20, 170, 10});
    add_control(s, IDC_STATIC, k::static_text, L"最新版本：", {16, 34, 50, 10});
    add_control(s, upgrade_id::knowledge_newest, k::static_text, L"", {70, 34, 170, 10});
    add_control(s, IDC_STATIC, k::group_box, L"Wendra小闹钟", {7, 56, 248, 44});
    add_control(s, IDC_STATIC, k::static_text, L"当前版本：", {16, 69, 50, 10});
    add_control(s, upgrade_id::clock_now, k::static_text, L"", {70, 69, 170, 10});
    add_control(s, IDC_STATIC, k::static_text, L"最新版本：", {16, 83, 50, 10});
    add_control(s, upgrade_id::clock_newest, k::static_text, L"", {70, 83, 170, 10});
    add_control(s, IDC_STATIC, k::group_box, L"更新农场/牧场作物库", {7, 105, 248, 70});
    add_control(s, IDC_STATIC, k::static_text, L"如果发现有新作物未及时更新，请手动更新", {16, 119, 230, 10});
    add_control(s, upgrade_id::manual_update, k::push_button, L"手动更新", {16, 136, 60, 16});
    add_control(s, IDC_STATIC, k::static_text, L"( 重启Wendra之窗才能生效 )", {84, 139, 160, 10});
    add_control(s, upgrade_id::hint, k::static_text, L"检测到有更新，请重启Wendra之窗完成升级！", {7, 190, 248, 20});
    add_control(s, IDOK, k::push_button, L"确定", {205, 230, 50, 16}, ctl_default);
    return s;
}

std::shared_ptr<void> bind_check_upgrade_dialog(dialog& dlg, sys_env& env, const background_hooks& hooks) {
    struct connections {
        boost::signals2::scoped_connection checked, updated;
    };
    auto conns = std::make_shared<connections>();
    // The handler holds a copy of conns, so the connections last as long as the handler does, even
    // if the returned pointer is dropped.
    dlg.set_handler([&dlg, &env, hooks, conns](const platform::message& msg, int64_t& result) -> bool {
        using namespace upgrade_id;
        switch (msg.id) {
        case wm::initdialog: {
            dlg.set_text(knowledge_now, env.get_knowledge_version());
            dlg.set_text(knowledge_newest, L"正在检测...");
            dlg.set_text(clock_now, env.get_cur_clock_version());
            dlg.set_text(clock_newest, L"正在检测...");
            // The signal callbacks keep only the window handle and post messages to it, so the
            // controls are changed only inside this handler.
            const neo_utls::window_handle self = dlg.handle();
            // lParam 1: the update service could not be reached.
            conns->checked = neo::ins()->sig_version_check_done.connect([self](int* unanswered) {
                neo_utls::post_message(self, platform::WM_VERSION_CHECKED, nullptr, unanswered && *unanswered ? 1 : 0);
            });
            conns->updated = neo::ins()->sig_gamedata_updated.connect([self](int* unanswered) {
                neo_utls::post_message(self, platform::WM_GAMEDATA_UPDATED, nullptr, unanswered && *unanswered ? 1 : 0);
            });
            // The signals are connected before check_versions runs, so a report that fires at once
            // is not missed. Either hook may be empty and is then skipped.
            if (hooks.check_versions)
                hooks.check_versions();
            result = 1;
            return true;
        }
        case platform::WM_VERSION_CHECKED: {
            // Without the service's answer nothing is known to be the newest.
            const bool unanswered = msg.lparam != 0;
            // Only an empty version with no answer shows "无法获取". An empty version from a service
            // that did answer stays empty, and a known version is shown as it is.
            const auto newest = [unanswered](const std::wstring& version) {
                return version.empty() && unanswered ? std::wstring(L"无法获取") : version;
            };
            dlg.set_text(knowledge_newest, newest(env.get_newest_knowledge_version()));
            dlg.set_text(clock_newest, newest(env.get_newest_clock_version()));
            // A needed upgrade takes precedence over an unreached service, which in turn takes
            // precedence over "all current".
            dlg.set_text(hint, env.is_need_upgrade() ? L"检测到有更新，请重启Wendra之窗完成升级！"
                               : unanswered      ? L"无法连接Wendra升级服务，请检查网络后再试！"
                                                 : L"当前所有组件都是最新版本,无须更新!");
            result = 1;
            return true;
        }
        case platform::WM_GAMEDATA_UPDATED:
            platform::message_box(msg.lparam != 0 ? "无法连接Wendra升级服务，农牧知识库未能更新，请稍后再试！"
                                                  : "农牧知识库已经升级完毕，请重启Wendra之窗",
                                  "提示", platform::box_buttons::ok, platform::box_icon::none, dlg.handle());
            // The button is enabled again when the refresh reports, whether or not it reached the
            // service.
            dlg.enable(manual_update, true);
            result = 1;
            return true;
        case wm::command:
            // Only the manual-update button is handled here; other commands, IDOK included, return
            // false and go to the dialog's own handling.
            if (command_id(msg.wparam) != manual_update)
                return false;
            if (hooks.refresh_gamedata)
                hooks.refresh_gamedata();
            // The button is disabled until WM_GAMEDATA_UPDATED arrives, so a second refresh cannot
            // start while one is running.
            dlg.enable(manual_update, false);
            result = 1;
            return true;
        default:
            return false;
        }
    });
    return conns;
}

int show_check_upgrade(platform::window_handle owner, sys_env& env, const background_hooks& hooks) {
    dialog dlg(check_upgrade_dialog_spec());
    // keep holds the connections at least until run returns.
    std::shared_ptr<void> keep = bind_check_upgrade_dialog(dlg, env, hooks);
    return dlg.run(owner);
}

}  // namespace wdra
