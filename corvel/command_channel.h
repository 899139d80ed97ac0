// The command channel of the main window.  Game windows and the alarm clock
// send WM_COPYDATA; the main window copies each payload into the queue, answers
// at once and posts itself 1530; each 1530 carries out one queued command, in
// the order of arrival:
//
//   "OPEN_NEW_ITEM@"   + account JSON  open a tab (or select the open one)
//   "WORK_ACTIVE_TAB@" + tab key       select a tab, or open a saved farm account
//   "USER_LOGIN@"      + profile JSON  sign a user in (when nobody is)
//   "USER_LOGOUT@logout"               close the user's tabs, sign out
//
// A command that does not parse is logged and dropped; it never ends the program.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "corvel/ipc_command.h"

namespace wdra {

class navi_admin;
class run_env_impl;

struct channel_env {
    // The game addresses' "can_repeat" list.
    std::function<std::wstring()> can_repeat;
    std::wstring res_data_path;  // the knowledge data folder
    std::wstring skins_path;
    std::function<bool(const std::wstring&)> file_exists;
    // Asks the main window to run one queued command later (posts 1530).
    std::function<void()> post_command;
};

class command_channel {
public:
    command_channel(navi_admin* admin, run_env_impl* env, channel_env channel);

    // Queues a received payload and asks for its turn.
    void on_copydata(ipc_copydata_ptr copy);
    // Carries out the first queued command, if any.
    void on_ipc_command();
    std::size_t pending() const { return commands_.size(); }

    // Opens the farm tab of a saved QQ account of the signed-in user, by sending
    // the main window "OPEN_NEW_ITEM@"; nothing for another game or nobody signed in.
    void open_account_tab(const std::wstring& key);

private:
    void run(const ipc_command& cmd);
    void open_new_item(const std::string& payload);
    void work_active_tab(const std::string& payload);
    void user_login(const std::string& payload);
    void user_logout();

    navi_admin* admin_;
    run_env_impl* env_;
    channel_env channel_;
    std::deque<ipc_copydata_ptr> commands_;
};

}  // namespace wdra
