// The QQ game site's pages: the family base (start address from the game
// name, per-account folders, the proxy under the "qqfarm" page settings, the
// two account commands) and the six plain game pages.  The farm control
// derives from the same base (qqfarm_browser_ctrl.h).
#pragma once

#include <string>
#include <vector>

#include "navi/games/page_conf.h"
#include "navi/games/page_ctrl.h"

namespace wdra {

class qqgame_browser_ctrl : public page_ctrl {
public:
    qqgame_browser_ctrl(browser_signals* signals, const std::wstring& game);

    // init_account_env, then start_proxy.
    void start_browser_svc() override;
    // Neither cancels.
    void OnNavigateBefore(bool* cancel, const std::wstring& address) override;
    void OnNewWindow(bool* cancel, const std::wstring& address) override;
    // virtual_qq_url + game + ".html?" + the QZone arguments + "&wdversion=" + version.
    std::wstring main_url() override;
    wui::cmd_handler handler_of(const std::wstring& name) override;

    // The process's "qqfarm" page settings.
    virtual std::shared_ptr<const qqfarm_conf> farm_conf();

    // Cookies, site data and (by the user option) the cache of the account.
    virtual void init_account_env();
    // The proxy when the page settings' open_proxy is "true" (caches by the
    // user option "game_opti", nothing captured); else the page opens at once.
    virtual void start_proxy();

    // "get_account": the saved record of this window's QQ number, with its
    // clear password.
    void cmd_get_account(std::vector<std::wstring>* args);
    // "update_account" [QQ number, password]: stores the password enciphered;
    // "false" for a text that is no QQ number or too few arguments.
    void cmd_update_account(std::vector<std::wstring>* args);

    const std::wstring game;

protected:
    // The family's caches over the game's cache and resource folders: with the
    // file and memory caches when the user option "game_opti" is on.
    static http::caches_ctrl_ptr game_caches();
};

// One of the six plain game pages: its scroll bar, plug-in kind and command
// list come from the row of its game name.
class qqgame_page_ctrl : public qqgame_browser_ctrl {
public:
    struct row {
        const wchar_t* game;
        bool scroll;
        bool extend_plugin;  // no context menu; else the browser's menu
        std::vector<std::wstring> commands;
    };
    // The rows of "qqpark", "rose", "restaurant", "kaka", "skyscraper", "qzone";
    // null for another name.
    static const row* row_of(const std::wstring& game);

    qqgame_page_ctrl(browser_signals* signals, const row& r) : qqgame_browser_ctrl(signals, r.game), _row(r) {}

    bool need_scroll() override { return _row.scroll; }
    // The main document (its address equal to main_url) gets the bridge and the row's commands.
    void OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) override;
    void set_browser_bind() override { connect_events(true); }

private:
    const row& _row;
};

}  // namespace wdra
