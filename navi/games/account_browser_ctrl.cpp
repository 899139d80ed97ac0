/*
 * Connects the account page's script to the main program and to the saved accounts. handler_of
 * maps each command name to a cmd_ method. The method answers the script through invoid_js and
 * tells the main program through send_main, with "OPEN_NEW_ITEM@", "USER_LOGIN@" or "USER_LOGOUT@"
 * followed by a compact JSON text. Each account command builds its own account_store, so it reads
 * the file as it stands then. A password is enciphered with encypt before it is stored, and it is
 * blanked before any list reaches the page.
 */
#include "navi/games/account_browser_ctrl.h"

#include <cstdlib>

#include <boost/make_shared.hpp>
#include <jsoncpp/json/json.h>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/encypt.h"
#include "navi/games/account_store.h"
#include "navi/games/page_conf.h"
#include "navi/games/page_factory.h"
#include "navi/http/cache_kinds.h"
#include "navi/navi_env.h"
#include "unilog/err_def.h"

// func is pasted beside string literals, so it must itself be a string literal such as
// "cmd_logout".
#define ACCOUNT_LOG(func) \
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::account_browser_ctrl::" func "] : "

namespace wdra {

namespace {

// All JSON strings pass through these UTF-8 conversions, because jsoncpp holds its text as UTF-8
// bytes.
std::string utf8(const std::wstring& text) { return wide_to_mb(text, cp_utf8); }
std::wstring wide(const std::string& text) { return mb_to_wide(text, cp_utf8); }

// FastWriter ends its text with a newline. The newline is dropped so the JSON is the last thing in
// a message after its "@" prefix.
std::wstring compact(const Json::Value& v) {
    Json::FastWriter writer;
    std::string text = writer.write(v);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return wide(text);
}

std::wstring home_of(const std::wstring& host) { return host.empty() ? std::wstring() : L"http://" + host + L"/"; }

// The same members and JSON names that account_store writes. cmd_list_accounts overwrites "pwd"
// afterwards.
Json::Value record_value(const account_info& info) {
    Json::Value v(Json::objectValue);
    v["qq"] = utf8(info.qq);
    v["uid"] = info.uid;
    v["pwd"] = utf8(info.pwd);
    v["name"] = utf8(info.name);
    v["headpic"] = utf8(info.headpic);
    v["lasttime"] = info.lasttime;
    return v;
}

}  // namespace

// Building the text with a JSON writer escapes quotes and control characters that come from the
// page, so they cannot break the object.
std::wstring account_item_text(const game_account& a) {
    Json::Value v(Json::objectValue);
    v["isp"] = utf8(a.isp);
    v["game"] = utf8(a.game);
    v["service"] = utf8(a.service);
    v["username"] = utf8(a.username);
    v["nickname"] = utf8(a.nickname);
    v["defaulturl"] = utf8(a.defaulturl);
    v["password"] = utf8(a.password);
    return compact(v);
}

std::wstring profile_text(const user_profile& p) {
    Json::Value v(Json::objectValue);
    v["id"] = p.id;
    v["username"] = utf8(p.username);
    v["email"] = utf8(p.email);
    v["create"] = utf8(p.create);
    v["password"] = utf8(p.password);
    return compact(v);
}

// These fourteen names are bound to the document. handler_of has its own methods for nine of them,
// and the other five are resolved by page_ctrl::handler_of.
const std::vector<std::wstring>& account_browser_ctrl::command_names() {
    static const std::vector<std::wstring> names = {
        L"set_current_user", L"whereis",  L"logout",    L"list_accounts", L"del_account",
        L"add_account",      L"open_account", L"get_version", L"get_setting", L"open_wdtv",
        L"open_ddt",         L"open_wdfm", L"new_blank_navi", L"open_qzone"};
    return names;
}

// The title is carried Base64-encoded over UTF-8, the same form cmd_open_account uses for a game
// tab's nickname.
game_account account_browser_ctrl::forum_item(const std::wstring& title) {
    game_account item;
    item.isp = L"wendra";
    item.game = L"bbs";
    item.service = L"def";
    item.username = L"navi";
    item.nickname = wide(base64_encode_text(utf8(title)));
    return item;
}

std::shared_ptr<const account_config> account_browser_ctrl::account_conf() { return account_config_holder::ins(); }

// With "open_proxy" off, only the start page is released and no proxy runs. Otherwise the proxy
// serves the game cache and resource folders without caching or recording.
void account_browser_ctrl::start_browser_svc() {
    if (!account_conf()->is_on("open_proxy")) {
        release_start_page();
        return;
    }
    navi_env* env = navi_env::ins();
    start_window_proxy(boost::make_shared<navi_no_caches_ctrl>(env->game_cache_path(), env->res_data_path()),
                       boost::make_shared<http::not_record>());
}

std::wstring account_browser_ctrl::main_url() { return urls()->virtual_account_url; }

// Only addresses that on_page matches against main_url get the bridge. Other documents in the tab
// stay unbound.
void account_browser_ctrl::OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) {
    if (!on_page(address, main_url()))
        return;
    ACCOUNT_LOG("OnDocumentComplete") << "  BBS OnDocumentComplete Url: " << utf8(address);
    bind_document(doc, std::make_shared<wui::bbs_ie_plugin>(), command_names());
}

// At most one branch applies. stop tells the browser to drop the original navigation because a
// replacement was started.
void account_browser_ctrl::OnNavigateBefore(bool* cancel, const std::wstring& address) {
    auto u = urls();
    const std::wstring account_home = home_of(u->online_account_domain);
    const std::wstring main = main_url();
    bool stop = false;
    // Going back to the account page when the account page is the site's home
    // would come here again and again.
    if (!account_home.empty() && address == account_home && account_home != main) {
        stop = true;
        navigate(main);
    } else if (!home_of(u->bbs_domain).empty() && address == home_of(u->bbs_domain)) {
        send_main(L"OPEN_NEW_ITEM@" + account_item_text(forum_item(L"Wendra社区")));
        stop = true;
    }
    // A null cancel is allowed, and the redirect or tab message is still sent.
    if (cancel)
        *cancel = stop;
}

// The same forum test as OnNavigateBefore, but with a shorter title for the tab.
void account_browser_ctrl::OnNewWindow(bool* cancel, const std::wstring& address) {
    const std::wstring forum = home_of(urls()->bbs_domain);
    const bool stop = !forum.empty() && address == forum;
    if (stop)
        send_main(L"OPEN_NEW_ITEM@" + account_item_text(forum_item(L"社区")));
    if (cancel)
        *cancel = stop;
}

// The table is searched in order, and the first equal name wins. The returned handler captures
// this, so it may only be called while this controller lives.
wui::cmd_handler account_browser_ctrl::handler_of(const std::wstring& name) {
    typedef void (account_browser_ctrl::*cmd)(std::vector<std::wstring>*);
    static const std::pair<const wchar_t*, cmd> own[] = {
        {L"set_current_user", &account_browser_ctrl::cmd_set_current_user},
        {L"whereis", &account_browser_ctrl::cmd_whereis},
        {L"logout", &account_browser_ctrl::cmd_logout},
        {L"list_accounts", &account_browser_ctrl::cmd_list_accounts},
        {L"del_account", &account_browser_ctrl::cmd_del_account},
        {L"add_account", &account_browser_ctrl::cmd_add_account},
        {L"open_account", &account_browser_ctrl::cmd_open_account},
        {L"get_version", &account_browser_ctrl::cmd_get_version},
        {L"get_setting", &account_browser_ctrl::cmd_get_setting},
    };
    for (const auto& item : own) {
        if (name == item.first) {
            cmd f = item.second;
            return [this, f](std::vector<std::wstring>* a) { (this->*f)(a); };
        }
    }
    return page_ctrl::handler_of(name);
}

// args[0] is the user id and args[1] the name. atoi reads the leading digits, so "42abc" gives 42
// and "abc" gives 0. The profile is set in navi_env before USER_LOGIN is sent, and the reply
// echoes the page's id text unchanged.
void account_browser_ctrl::cmd_set_current_user(std::vector<std::wstring>* args) {
    ACCOUNT_LOG("cmd_set_current_user") << "  [BBS_BROWSER] set_current_user === Begin === ";
    if (!args || args->size() < 2) {
        invoid_js({L"set_current_user", L"false"});
        return;
    }
    user_profile profile;
    profile.id = std::atoi(utf8((*args)[0]).c_str());
    profile.username = (*args)[1];
    const std::wstring text = profile_text(profile);
    navi_env::ins()->set_user_profile(profile);
    send_main(L"USER_LOGIN@" + text);
    invoid_js({L"set_current_user", L"true", (*args)[0]});
    ACCOUNT_LOG("cmd_set_current_user") << "  [BBS_BROWSER] set_current_user CMD:" << "USER_LOGIN@" << utf8(text);
}

void account_browser_ctrl::cmd_whereis(std::vector<std::wstring>*) {
    ACCOUNT_LOG("cmd_whereis") << " ======= ask whereis =======";
    invoid_js({L"whereis", L"wendra"});
}

void account_browser_ctrl::cmd_logout(std::vector<std::wstring>*) {
    ACCOUNT_LOG("cmd_logout") << "  [BBS_BROWSER] cmd_logout === Begin === ";
    send_main(L"USER_LOGOUT@logout");
    invoid_js({L"logout", L"true"});
    ACCOUNT_LOG("cmd_logout") << "  [BBS_BROWSER] cmd_logout CMD:" << "USER_LOGOUT@logout";
}

void account_browser_ctrl::cmd_list_accounts(std::vector<std::wstring>*) {
    ACCOUNT_LOG("cmd_list_accounts") << "  [BBS_BROWSER] list_account === Begin === ";
    account_store store;
    // The page learns which accounts there are, never their passwords.
    Json::Value list(Json::arrayValue);
    for (const account_store::info_ptr& r : store.records()) {
        Json::Value v = record_value(*r);
        v["pwd"] = "";
        list.append(v);
    }
    // An empty list is answered as exactly "[]". A non-empty list is styled JSON with line breaks.
    const std::wstring text = list.empty() ? L"[]" : wide(Json::StyledWriter().write(list));
    invoid_js({L"list_accounts", L"true", text});
    ACCOUNT_LOG("cmd_list_accounts") << "  [BBS_BROWSER] list_account accounts_str:" << utf8(text);
}

void account_browser_ctrl::cmd_del_account(std::vector<std::wstring>* args) {
    ACCOUNT_LOG("cmd_del_account") << "  [BBS_BROWSER] del_account === Begin === ";
    // Numbers that fail is_qq_number never reach the store.
    if (!args || args->empty() || !is_qq_number((*args)[0])) {
        invoid_js({L"del_account", L"false"});
        return;
    }
    account_store store;
    // remove saves even when no record has that number. A number that is not stored still answers
    // "true" when the file write succeeds.
    const bool ok = store.remove((*args)[0]);
    invoid_js({L"del_account", ok ? L"true" : L"false", (*args)[0]});
    ACCOUNT_LOG("cmd_del_account") << "  [BBS_BROWSER] del_account  QQ:" << utf8((*args)[0]);
}

void account_browser_ctrl::cmd_add_account(std::vector<std::wstring>* args) {
    ACCOUNT_LOG("cmd_add_account") << "  [BBS_BROWSER] add_account === Begin === ";
    if (!args || args->empty()) {
        invoid_js({L"add_account", L"false"});
        return;
    }
    const std::wstring& text = (*args)[0];
    auto info = boost::make_shared<account_info>();
    // from_json leaves the record unchanged on unreadable text, so qq stays empty and the qq check
    // decides what happens next.
    info->from_json(text);
    // A record without a proper QQ number would be a nameless entry in the
    // saved accounts and a bad folder name later: nothing is stored.
    bool ok = is_qq_number(info->qq);
    if (ok) {
        try {
            // Enciphering happens before upsert, so the file only receives cipher text. encypt
            // throws sys_err while no pass phrase is set, and the catch below turns that into a
            // "false" reply with nothing stored.
            info->pwd = encypt().encode(info->pwd);
            account_store store;
            ok = store.upsert(info);
        } catch (const std::exception& e) {
            UNILOG(log_def::asp_main, log_def::error)
                << "[err: wdra::account_browser_ctrl::cmd_add_account] : " << "not stored: " << e.what();
            ok = false;
        }
    }
    // The reply echoes the text the page sent, not the stored record.
    invoid_js({L"add_account", ok ? L"true" : L"false", text});
    ACCOUNT_LOG("cmd_add_account") << "  [BBS_BROWSER] account_str :" << "qq " << utf8(info->qq);
}

void account_browser_ctrl::cmd_open_account(std::vector<std::wstring>* args) {
    ACCOUNT_LOG("cmd_open_account") << "  [BBS_BROWSER] open_account === Begin === ";
    if (!args || args->size() < 2 || !is_qq_number((*args)[0]) || !is_page_game((*args)[1])) {
        invoid_js({L"open_account", L"false"});
        return;
    }
    account_store store;
    // find always returns a new record, which is empty for an unknown number, so info is never
    // null here. An unknown number opens the tab with an empty nickname.
    account_store::info_ptr info = store.find((*args)[0]);
    game_account item;
    item.isp = L"Tencent";
    item.game = (*args)[1];
    item.service = L"qzone";
    item.username = (*args)[0];
    // A tab account's nickname is Base64 of UTF-8 (the main program decodes it for the tab's title, the
    // reminders for their "act"); the saved record keeps the name as plain text.
    item.nickname = info->name.empty() ? std::wstring() : wide(base64_encode_text(utf8(info->name)));
    const std::wstring text = L"OPEN_NEW_ITEM@" + account_item_text(item);
    send_main(text);
    invoid_js({L"open_account", L"true"});
    ACCOUNT_LOG("cmd_open_account") << "  [BBS_BROWSER] open_account  cmd:" << utf8(text);
}

void account_browser_ctrl::cmd_get_version(std::vector<std::wstring>*) {
    invoid_js({L"get_version", L"true", sys_env::ins()->get_version()});
}

// Unlike the other commands, the settings are converted through the local code page (cp_acp) in
// both directions.
void account_browser_ctrl::cmd_get_setting(std::vector<std::wstring>*) {
    auto setting = sys_env::ins()->get_sys_setting_conf();
    Json::Value v(Json::objectValue);
    v["version"] = wide_to_mb(setting->version, cp_acp);
    v["single_win"] = wide_to_mb(setting->single_win, cp_acp);
    invoid_js({L"get_setting", L"true", mb_to_wide(Json::StyledWriter().write(v), cp_acp)});
}

}  // namespace wdra
