// The about box (template 100) and the check-upgrade dialog (template 210).
//
// The check-upgrade dialog shows the installed and the newest versions of the
// knowledge data and the clock; it starts both version checks when it opens and
// fills the newest versions when a check reports (2041), and offers a manual
// game-data refresh (button 1036, enabled again when the refresh reports, 2042).
#pragma once

#include <string>

#include "corvel/background_hooks.h"
#include "platform/endpoint.h"
#include "platform/gui/dialog.h"

class sys_env;

namespace wdra {

namespace about_id {
constexpr int version = 1022, knowledge_version = 1023, link = 1024;
}
namespace upgrade_id {
constexpr int knowledge_now = 1025, knowledge_newest = 1027, clock_now = 1026, clock_newest = 1028;
constexpr int manual_update = 1036, hint = 1031;
}  // namespace upgrade_id

platform::gui::dialog_spec about_dialog_spec();
void bind_about_dialog(platform::gui::dialog& dlg, const std::wstring& version, const std::wstring& knowledge_version);
int show_about(platform::window_handle owner, sys_env& env);

platform::gui::dialog_spec check_upgrade_dialog_spec();
// The returned object keeps the dialog's connections to the signal hub; they
// end with it.
std::shared_ptr<void> bind_check_upgrade_dialog(platform::gui::dialog& dlg, sys_env& env,
                                                const background_hooks& hooks);
int show_check_upgrade(platform::window_handle owner, sys_env& env, const background_hooks& hooks);

}  // namespace wdra
