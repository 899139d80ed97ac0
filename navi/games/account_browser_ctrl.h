// The account page: the product's own page in the main program's built-in
// account tab.  Its script signs the user in and out of the main program,
// lists, adds and removes the saved QQ accounts and opens game tabs; links to
// the forum's home open the forum tab instead.
#pragma once

#include <string>
#include <vector>

#include "base/account_def.h"
#include "navi/games/page_conf.h"
#include "navi/games/page_ctrl.h"

namespace wdra {

// A game_account or user_profile as a JSON text made by a JSON writer (texts
// from the page may hold any character).
std::wstring account_item_text(const game_account& account);
std::wstring profile_text(const user_profile& profile);

class account_browser_ctrl : public page_ctrl {
public:
    using page_ctrl::page_ctrl;

    // The proxy (local files only) when the "account" page settings ask for it.
    void start_browser_svc() override;
    // Documents on the account page (scheme, host, port, path prefix) get the
    // bridge and the fourteen commands.
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override;
    // The account site's home loads the account page instead (unless that is
    // the account page itself); the forum's home opens the forum tab.
    void OnNavigateBefore(bool* cancel, const std::wstring& address) override;
    // A new window towards the forum's home opens the forum tab instead.
    void OnNewWindow(bool* cancel, const std::wstring& address) override;
    // The game address "virtual_account_url".
    std::wstring main_url() override;
    void set_browser_bind() override { connect_events(true); }
    // The process's "account" page settings.
    virtual std::shared_ptr<const account_config> account_conf();
    wui::cmd_handler handler_of(const std::wstring& name) override;

    void cmd_set_current_user(std::vector<std::wstring>* args);
    void cmd_whereis(std::vector<std::wstring>* args);
    void cmd_logout(std::vector<std::wstring>* args);
    void cmd_list_accounts(std::vector<std::wstring>* args);
    void cmd_del_account(std::vector<std::wstring>* args);
    void cmd_add_account(std::vector<std::wstring>* args);
    void cmd_open_account(std::vector<std::wstring>* args);
    void cmd_get_version(std::vector<std::wstring>* args);
    void cmd_get_setting(std::vector<std::wstring>* args);

    // The forum tab's item, titled by `title`.
    static game_account forum_item(const std::wstring& title);
    static const std::vector<std::wstring>& command_names();
};

}  // namespace wdra
