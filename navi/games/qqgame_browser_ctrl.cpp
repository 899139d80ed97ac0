/*
 * Implements the QQ game pages: the family base, which builds the start address from the game name
 * and sets up account folders and the proxy, and the plain page control, whose settings come from
 * a fixed table. start_browser_svc prepares the account folders and then starts the proxy; with
 * the proxy off, the start page is released at once. The base answers the "get_account" and
 * "update_account" page commands and passes every other command name to page_ctrl. A plain page
 * binds its plug-in and command list only to the main document.
 */
#include "navi/games/qqgame_browser_ctrl.h"

#include <boost/make_shared.hpp>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/account_env.h"
#include "navi/encypt.h"
#include "navi/games/account_store.h"
#include "navi/games/page_conf.h"
#include "navi/http/cache_kinds.h"
#include "navi/navi_env.h"
#include "unilog/err_def.h"

namespace wdra {

qqgame_browser_ctrl::qqgame_browser_ctrl(browser_signals* signals, const std::wstring& game)
    : page_ctrl(signals), game(game) {}

void qqgame_browser_ctrl::start_browser_svc() {
    init_account_env();
    start_proxy();
}

// Navigation is never cancelled, and a null cancel pointer is ignored.
void qqgame_browser_ctrl::OnNavigateBefore(bool* cancel, const std::wstring&) {
    if (cancel)
        *cancel = false;
}

void qqgame_browser_ctrl::OnNewWindow(bool* cancel, const std::wstring&) {
    if (cancel)
        *cancel = false;
}

std::wstring qqgame_browser_ctrl::main_url() {
    sys_env* env = sys_env::ins();
    // For game "rose" the address is virtual_qq_url + "rose.html?" + the QZone arguments +
    // "&wdversion=" + the version.
    return urls()->virtual_qq_url + game + L".html?" + env->get_qzone_env_args() + L"&wdversion=" +
           env->get_version();
}

wui::cmd_handler qqgame_browser_ctrl::handler_of(const std::wstring& name) {
    if (name == L"get_account")
        return [this](std::vector<std::wstring>* a) { cmd_get_account(a); };
    if (name == L"update_account")
        return [this](std::vector<std::wstring>* a) { cmd_update_account(a); };
    return page_ctrl::handler_of(name);
}

std::shared_ptr<const qqfarm_conf> qqgame_browser_ctrl::farm_conf() { return qqfarm_conf_holder::ins(); }

void qqgame_browser_ctrl::init_account_env() { init_account_folders(true); }

void qqgame_browser_ctrl::start_proxy() {
    // With open_proxy off, no proxy starts and the start page is released directly.
    if (!farm_conf()->is_on("open_proxy")) {
        release_start_page();
        return;
    }
    // Captured traffic is passed to http::not_record.
    start_window_proxy(game_caches(), boost::make_shared<http::not_record>());
}

http::caches_ctrl_ptr qqgame_browser_ctrl::game_caches() {
    navi_env* env = navi_env::ins();
    // The user option game_opti picks the power caches; otherwise the no-cache control is used,
    // over the same two folders.
    if (sys_env::ins()->get_user_options()->game_opti)
        return boost::make_shared<qq_game_power_caches_ctrl>(env->game_cache_path(), env->res_data_path());
    return boost::make_shared<qqgame_no_caches_ctrl>(env->game_cache_path(), env->res_data_path());
}

void qqgame_browser_ctrl::cmd_get_account(std::vector<std::wstring>*) {
    // The store is loaded afresh on each call, so it sees records written by update_account.
    account_store store;  // loads the file
    account_store::info_ptr info = store.find(navi_env::ins()->account().username);
    // A password that cannot be decoded is logged and cleared. The page still gets the record and
    // "true", just with an empty password.
    if (!info->pwd.empty()) {
        try {
            info->pwd = encypt().decode(info->pwd);
        } catch (const std::exception& e) {
            UNILOG(log_def::asp_main, log_def::error)
                << "[err: wdra::qqgame_browser_ctrl::cmd_get_account] : " << "password not readable: " << e.what();
            info->pwd.clear();
        }
    }
    invoid_js({L"get_account", L"true", info->to_json()});
}

void qqgame_browser_ctrl::cmd_update_account(std::vector<std::wstring>* args) {
    // A null argument list, fewer than two arguments or a first argument that is no QQ number
    // answers "false" and stores nothing.
    if (!args || args->size() < 2 || !is_qq_number((*args)[0])) {
        invoid_js({L"update_account", L"false"});
        return;
    }
    account_store store;  // loads the file
    account_store::info_ptr info = store.find((*args)[0]);
    // The record is looked up and keyed by the given QQ number.
    info->qq = (*args)[0];
    bool ok = true;
    try {
        // An encoding exception or a failed upsert both answer "false".
        info->pwd = encypt().encode((*args)[1]);
        ok = store.upsert(info);
    } catch (const std::exception& e) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::qqgame_browser_ctrl::cmd_update_account] : " << "not stored: " << e.what();
        ok = false;
    }
    invoid_js({L"update_account", ok ? L"true" : L"false"});
}

// ---- the six plain game pages

const qqgame_page_ctrl::row* qqgame_page_ctrl::row_of(const std::wstring& game) {
    // The three lists hold the same commands in different orders; the qzone list has no
    // "open_qzone".
    static const std::vector<std::wstring> cmds_a = {L"new_blank_navi", L"update_account", L"get_account", L"open_wdtv",
                                                     L"open_ddt",       L"open_wdfm",      L"open_qzone"};
    static const std::vector<std::wstring> cmds_b = {L"update_account", L"get_account", L"new_blank_navi", L"open_wdtv",
                                                     L"open_ddt",       L"open_wdfm",   L"open_qzone"};
    static const std::vector<std::wstring> cmds_qzone = {L"update_account", L"get_account", L"new_blank_navi",
                                                         L"open_wdtv",      L"open_ddt",    L"open_wdfm"};
    // Columns are game name, scroll bar, extend plug-in and command list. The array is static, so
    // the row references kept by page controls stay valid.
    static const row rows[] = {
        {L"qqpark", true, true, cmds_a},      {L"rose", false, true, cmds_b},  {L"restaurant", false, true, cmds_a},
        {L"kaka", true, true, cmds_b},        {L"skyscraper", false, true, cmds_b},
        {L"qzone", true, false, cmds_qzone},
    };
    for (const row& r : rows) {
        if (game == r.game)
            return &r;
    }
    return nullptr;
}

void qqgame_page_ctrl::OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) {
    // Documents at any other address, such as frames, are left unbound.
    if (!same_address(address, main_url()))
        return;
    std::shared_ptr<wui::op_support_plugin> plugin;
    // The extend plug-in is used when the row asks for it; otherwise the bbs plug-in.
    if (_row.extend_plugin)
        plugin = std::make_shared<wui::ie_extend_plugin>();
    else
        plugin = std::make_shared<wui::bbs_ie_plugin>();
    bind_document(doc, plugin, _row.commands);
}

}  // namespace wdra
