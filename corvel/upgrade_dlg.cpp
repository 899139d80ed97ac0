/*
 * Builds and runs the component upgrade dialog. create() builds the dialog from upgrade_dlg_spec,
 * routes its messages to on_message and shows it. On WM_INITDIALOG the dialog subscribes to neo's
 * upgrade signals and queues an upgrade_task; each signal from the worker becomes a message posted
 * to the dialog. A result hides the dialog, shows a box and closes it. Cancel asks first while the
 * task runs, then disconnects, destroys the dialog and posts a quit carrying the button id, which
 * ends the loop in run_upgrade_dialog.
 */
#include "corvel/upgrade_dlg.h"

#include <boost/make_shared.hpp>
#include <boost/filesystem.hpp>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "corvel/upgrade_task.h"
#include "platform/message_box.h"
#include "platform/messages.h"

namespace wdra {

namespace gui = platform::gui;

gui::dialog_spec upgrade_dlg_spec(const std::wstring& icon_file) {
    gui::dialog_spec spec;
    spec.title = L"Wendra之窗组件升级";
    spec.cx = 320;
    spec.cy = 87;
    gui::control_spec cancel;
    cancel.id = upgrade_dlg::cancel_button;
    cancel.kind = gui::control_kind::push_button;
    cancel.text = L"取消";
    cancel.place = {138, 59, 50, 14};
    cancel.style = gui::ctl_default;
    gui::control_spec text;
    text.id = upgrade_dlg::text_label;
    text.kind = gui::control_kind::static_text;
    text.text = L"Wendra之窗组件升级中,请稍等 ... ...";
    text.place = {116, 30, 156, 10};  // one line of the dialog font, beside the icon's middle
    gui::control_spec icon;
    icon.kind = gui::control_kind::picture;
    icon.text = icon_file;
    icon.place = {82, 26, 20, 20};
    spec.controls = {cancel, text, icon};
    return spec;
}

upgrade_dlg::upgrade_dlg(const update_env& env, version_info* rec) : env_(env), rec_(rec) {}

upgrade_dlg::~upgrade_dlg() = default;

bool upgrade_dlg::create() {
    // The icon path is the skins folder with "common/wendra.png" appended directly, so skins_path
    // is expected to end with a separator.
    dlg_.reset(new gui::dialog(upgrade_dlg_spec(env_.sys().get_main_conf()->skins_path() + L"common/wendra.png")));
    // The handler is set before create() so that WM_INITDIALOG already reaches on_message.
    dlg_->set_handler([this](const platform::message& m, std::int64_t& result) { return on_message(m, result); });
    if (!dlg_->create())
        return false;
    dlg_->show();
    return true;
}

bool upgrade_dlg::on_message(const platform::message& m, std::int64_t& result) {
    switch (m.id) {
    case platform::WM_INITDIALOG:
        on_init();
        result = 1;
        return true;
    case platform::WM_UPGRADE_DONE:
    case platform::WM_UPGRADE_FAILED:
        on_result(m.id == platform::WM_UPGRADE_DONE);
        result = 1;
        return true;
    case platform::WM_COMMAND: {
        // Only clicks of IDOK, IDCANCEL or the cancel button are taken; any other command returns
        // false and gets the dialog's default handling.
        const int id = gui::command_id(m.wparam);
        if (gui::command_code(m.wparam) != gui::BN_CLICKED ||
            (id != gui::IDOK && id != gui::IDCANCEL && id != cancel_button))
            return false;
        on_cancel(id);
        result = 0;
        return true;
    }
    default:
        return false;
    }
}

void upgrade_dlg::on_init() {
    // The task reports from its worker; the result reaches this thread as a posted message.
    const platform::window_handle self = dlg_->handle();
    // The connections are kept in done_ and failed_ so on_cancel can cut them. The slots capture
    // only the window handle, not this, and post rather than call, so the dialog is touched only
    // on its own thread.
    done_ = neo::ins()->sig_upgrade_done.connect(
        [self](int*) { platform::post_message(self, platform::WM_UPGRADE_DONE, 0, 0); });
    failed_ = neo::ins()->sig_upgrade_failed.connect(
        [self](int*) { platform::post_message(self, platform::WM_UPGRADE_FAILED, 0, 0); });
    neo::ins()->sig_task(boost::make_shared<upgrade_task>(env_, rec_), task_def::realtime);
    running_ = true;
}

void upgrade_dlg::on_cancel(int id) {
    // The question is asked only while the task runs. After a result running_ is false, so the
    // WM_CLOSE from on_result ends the dialog without asking.
    if (running_ &&
        platform::message_box("确定取消更新吗？", "警告", platform::box_buttons::ok_cancel,
                              platform::box_icon::question, dlg_->handle()) != platform::box_answer::ok)
        return;
    // The task is not stopped: it finishes in the background, and its result
    // no longer reaches anyone.
    done_.disconnect();
    failed_.disconnect();
    dlg_->destroy();
    // The clicked id goes into the quit message, which ends the loop that run_upgrade_dialog runs.
    platform::post_quit_message(id);
}

void upgrade_dlg::on_result(bool ok) {
    // A result posted before cancel cut the connections may still come in; it is dropped once the
    // dialog no longer exists.
    if (!dlg_->exists())
        return;
    // The dialog is hidden before the box so only the box shows; running_ is cleared so the coming
    // close is not questioned.
    dlg_->hide();
    running_ = false;
    if (ok)
        platform::message_box("升级完毕,请继续使用!", "提示", platform::box_buttons::ok,
                              platform::box_icon::question, dlg_->handle());
    else
        platform::message_box("升级失败,请稍候再试!（升级失败不妨碍继续使用）", "提示",
                              platform::box_buttons::ok, platform::box_icon::error, dlg_->handle());
    // Closing turns into IDCANCEL, which ends the dialog without asking now.
    dlg_->deliver(platform::WM_CLOSE);
}

int run_upgrade_dialog(platform::message_loop& loop, const update_env& env) {
    // The dialog lives on this stack frame for as long as the loop runs; a failed create() gives
    // -1 without entering the loop.
    upgrade_dlg dlg(env);
    if (!dlg.create())
        return -1;
    return loop.run();
}

}  // namespace wdra
