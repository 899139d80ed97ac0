// The upgrade dialog (208): shown at start-up while an update waits, before the
// main dialog.  It queues one upgrade_task and waits for its result; the
// program's message loop runs until the dialog ends it.
//
//   if (sys_env::ins()->is_need_upgrade() && wdra::run_upgrade_dialog(loop) < 0)
//       return 1;   // the dialog could not be made
//
// Cancel asks first while the task runs; a confirmed cancel ends the dialog and
// the loop at once, and the task runs on to its end in the background.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "corvel/update_env.h"
#include "platform/gui/dialog.h"
#include "platform/message_loop.h"

class version_info;

namespace wdra {

// The dialog's table; the picture shows `icon_file`.
platform::gui::dialog_spec upgrade_dlg_spec(const std::wstring& icon_file);

class upgrade_dlg {
public:
    static constexpr int cancel_button = 1020;
    static constexpr int text_label = 1021;

    // `rec` null: the process's version record.
    explicit upgrade_dlg(const update_env& env = update_env(), version_info* rec = nullptr);
    ~upgrade_dlg();
    upgrade_dlg(const upgrade_dlg&) = delete;
    upgrade_dlg& operator=(const upgrade_dlg&) = delete;

    // Makes the dialog (which queues the upgrade through neo::sig_task) and
    // shows it.  False when it cannot be made.
    bool create();
    platform::gui::dialog& form() { return *dlg_; }
    bool running() const { return running_; }

private:
    bool on_message(const platform::message& msg, std::int64_t& result);
    void on_init();
    void on_cancel(int id);
    void on_result(bool ok);

    update_env env_;
    version_info* rec_;
    std::unique_ptr<platform::gui::dialog> dlg_;
    boost::signals2::scoped_connection done_, failed_;
    bool running_ = false;
};

// Shows the upgrade dialog and runs `loop` until the dialog ends it; answers the
// loop's exit code (the id of the command that ended the dialog), or -1 when the
// dialog cannot be made.
int run_upgrade_dialog(platform::message_loop& loop, const update_env& env = update_env());

}  // namespace wdra
