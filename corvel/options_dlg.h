// The options dialog (template 211): the clock at start, game acceleration,
// separate browser caches, the upstream proxy, and where the QQ accounts are
// kept.  It edits a copy of the user's options; only OK stores them (and makes
// them the environment's), so Cancel leaves the file and the running program
// as they were.
#pragma once

#include <string>

#include "base/conf_def.h"
#include "platform/endpoint.h"
#include "platform/gui/dialog.h"

class sys_env;

namespace wdra {

namespace options_id {
constexpr int start_clock = 1028, game_opti = 1029, hook_iecache = 1013, open_proxy = 1032;
constexpr int address = 1003, port = 1033, accounts_folder = 1030;
}  // namespace options_id

// A proxy setting the dialog accepts: with the proxy on, an address and a port;
// a port given at all lies in 1-65535 (digits only).
bool proxy_setting_ok(bool open_proxy, const std::wstring& address, const std::wstring& port);

platform::gui::dialog_spec options_dialog_spec();

// Wires the dialog to the environment's options; the dialog must outlive nothing
// but this call's result.
void bind_options_dialog(platform::gui::dialog& dlg, sys_env& env);

// Runs the dialog modally over the owner; answers the closing id.
int show_options(platform::window_handle owner, sys_env& env);

}  // namespace wdra
