/*
 * Implements the event handlers of the forum, recharge-aware game, radio and blank-page tab
 * controls. start_browser_svc prepares each tab, either with a proxy and a cache choice or with
 * the per-account Flash folders and the start page. main_url names the page whose completed
 * document gets a plugin and a command list through bind_document. OnNavigateBefore and
 * OnNewWindow decide by address whether the browser's own navigation or window goes ahead. The
 * handlers report that decision only through the optional cancel pointer, so a null pointer still
 * lets their side effects run.
 */
#include "navi/games/site_browser_ctrls.h"

#include <boost/make_shared.hpp>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/account_env.h"
#include "navi/games/page_conf.h"
#include "navi/http/cache_kinds.h"
#include "navi/navi_env.h"
#include "platform/gui/desktop.h"
#include "platform/message_box.h"
#include "unilog/err_def.h"

namespace wdra {

namespace {

std::string utf8(const std::wstring& text) { return wide_to_mb(text, cp_utf8); }

// g_open_cmds serves the recharge-aware game. g_tab_cmds adds "new_blank_navi" for the radio and
// blank pages.
const std::vector<std::wstring> g_open_cmds = {L"open_wdtv", L"open_ddt", L"open_wdfm"};
const std::vector<std::wstring> g_tab_cmds = {L"new_blank_navi", L"open_wdtv", L"open_ddt", L"open_wdfm"};

}  // namespace

// ---- forum

const std::wstring& bbs_browser_ctrl::account_item() {
    // A function-local static, so the JSON item is built once on first use; it is sent after the
    // "OPEN_NEW_ITEM@" prefix.
    static const std::wstring item =
        L"{ \"isp\":\"wendra\",\"game\":\"account\",\"service\":\"default\",\"username\":\"navi\","
        L"\"nickname\":\"account\",\"password\":\"welcome\",\"defaulturl\":\"about:blank\" }";
    return item;
}

std::wstring bbs_browser_ctrl::main_url() { return L"http://" + urls()->bbs_domain + L"/"; }

void bbs_browser_ctrl::start_proxy() {
    navi_env* env = navi_env::ins();
    http::caches_ctrl_ptr caches;
    // The user's game_opti option picks the forum's caching control. Otherwise a no-cache control
    // is used, on the same two paths.
    if (sys_env::ins()->get_user_options()->game_opti)
        caches = boost::make_shared<bbs_caches_ctrl>(env->game_cache_path(), env->res_data_path());
    else
        caches = boost::make_shared<navi_no_caches_ctrl>(env->game_cache_path(), env->res_data_path());
    start_window_proxy(caches, boost::make_shared<http::not_record>());
}

void bbs_browser_ctrl::OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) {
    // on_page compares the address with main_url, so documents off the forum get no plugin and no
    // log line.
    if (!on_page(address, main_url()))
        return;
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::bbs_browser_ctrl::OnDocumentComplete] : "
                                              << "  BBS OnDocumentComplete Url: " << utf8(address);
    bind_document(doc, std::make_shared<wui::bbs_ie_plugin>(), {L"new_blank_navi"});
}

void bbs_browser_ctrl::OnNavigateBefore(bool* cancel, const std::wstring& address) {
    const std::wstring host = urls()->online_account_domain;
    const bool stop = !host.empty() && address == L"http://" + host + L"/";
    if (stop) {
        send_main(L"OPEN_NEW_ITEM@" + account_item());
        UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::bbs_browser_ctrl::OnNavigateBefore] : "
                                                  << " BBS REFUSE URL :  " << utf8(address);
    } else {
        UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::bbs_browser_ctrl::OnNavigateBefore] : "
                                                  << " BBS NAVIGATE URL :  " << utf8(address);
    }
    if (cancel)
        *cancel = stop;
}

void bbs_browser_ctrl::OnNewWindow(bool* cancel, const std::wstring& address) {
    const std::wstring domain = urls()->bbs_domain;
    // This is a substring test, so any pop-up whose address contains the forum domain loads in
    // this tab and its new window is cancelled. Other pop-ups open as windows.
    const bool here = !domain.empty() && address.find(domain) != std::wstring::npos;
    if (here)
        navigate(address);
    if (cancel)
        *cancel = here;
}

// ---- per-account Flash folder

void init_flash_account_env() { init_account_folders(false); }

// ---- recharge-aware game

void ddt_browser_ctrl::start_browser_svc() {
    // The account folders are prepared before the start page is released; init_account_env is
    // virtual, so a test can replace it.
    init_account_env();
    release_start_page();
}

std::wstring ddt_browser_ctrl::main_url() { return urls()->ddt_url; }

void ddt_browser_ctrl::OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) {
    if (same_address(address, main_url()))
        bind_document(doc, std::make_shared<wui::bbs_ie_plugin>(), g_open_cmds);
}

void ddt_browser_ctrl::OnNavigateBefore(bool* cancel, const std::wstring& address) {
    // Any navigation whose address contains the return piece is cancelled; all others go ahead.
    const bool stop = contains_piece(address, urls()->ddt_return);
    if (cancel)
        *cancel = stop;
}

void ddt_browser_ctrl::OnNewWindow(bool* cancel, const std::wstring& address) {
    auto u = urls();
    // An unset pay address marks nothing as recharge.
    if (!u->ddt_pay.empty() && address.find(u->ddt_pay) != std::wstring::npos) {
        // Only an OK answer opens the separate pay address in the user's browser; with either
        // answer, the game's own pay window is cancelled.
        if (platform::message_box(utf8(L"为了充值安全,Wendra将打开浏览器,请在浏览器中重新进入游戏完成你的充值。"),
                                  utf8(L"提示"), platform::box_buttons::ok_cancel) == platform::box_answer::ok)
            open_outside(u->ddt_pay_url);
        if (cancel)
            *cancel = true;
        return;
    }
    // Pop-ups matching the blank piece are allowed to open as real windows.
    if (contains_piece(address, u->ddt_blank)) {
        if (cancel)
            *cancel = false;
        return;
    }
    // Every other pop-up is loaded in this tab instead, and its window is cancelled.
    navigate(address);
    if (cancel)
        *cancel = true;
}

void ddt_browser_ctrl::open_outside(const std::wstring& address) { platform::gui::open_uri(utf8(address)); }

// ---- radio

void fm_browser_ctrl::start_browser_svc() {
    // The account folders come first, then a proxy that never caches, with exchanges handed a
    // not_record.
    init_flash_account_env();
    navi_env* env = navi_env::ins();
    start_window_proxy(boost::make_shared<navi_no_caches_ctrl>(env->game_cache_path(), env->res_data_path()),
                       boost::make_shared<http::not_record>());
}

std::shared_ptr<const fm_config> fm_browser_ctrl::fm_conf() { return fm_config_holder::ins(); }

// music_host is read from the process-wide "wdfm" settings on each call, so main_url follows any
// change to them.
std::wstring fm_browser_ctrl::main_url() { return L"http://" + fm_conf()->get("music_host") + L"/index.html"; }

void fm_browser_ctrl::OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) {
    if (same_address(address, main_url()))
        bind_document(doc, std::make_shared<wui::ie_extend_plugin>(), g_tab_cmds);
}

void fm_browser_ctrl::OnNewWindow(bool* cancel, const std::wstring& address) {
    const std::wstring domain = fm_conf()->get("music_domain");
    // An unset domain suppresses nothing.
    const bool stop = !domain.empty() && address.find(domain) != std::wstring::npos;
    if (cancel)
        *cancel = stop;
}

// ---- blank page

bool blank_browser_ctrl::need_scroll() { return navi_env::ins()->account().service != L"fix"; }

void blank_browser_ctrl::start_browser_svc() {
    init_flash_account_env();
    release_start_page();
}

std::wstring blank_browser_ctrl::main_url() {
    // An empty defaulturl falls back to about:blank, so main_url never returns an empty address.
    const std::wstring address = navi_env::ins()->account().defaulturl;
    return address.empty() ? L"about:blank" : address;
}

void blank_browser_ctrl::OnDocumentComplete(const doc_ptr& doc, const std::wstring& address) {
    if (same_address(address, main_url()))
        bind_document(doc, std::make_shared<wui::bbs_ie_plugin>(), g_tab_cmds);
}

}  // namespace wdra
