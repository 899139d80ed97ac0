/*
 * Implements the shared page-control base. browser_ready reads main_url, quiets the hosted
 * browser, connects the event slots once and loads the start page. The page commands that
 * add_base_cmds registers each build a game_account, turn it into an "OPEN_NEW_ITEM@" text and
 * pass it to send_main. By default send_main finds the main window by the settings' title and
 * sends the text as UTF-16LE through WM_COPYDATA; the command then answers the page's js_callback
 * through invoid_js. split_site normalises scheme, host and port so that same_site and host_of can
 * compare addresses, and two process-wide values live here: the atomic main window handle and the
 * mutex-guarded saved-name reader.
 */
#include "navi/browser_ctrl.h"

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <mutex>

#include <boost/filesystem.hpp>

#include "base/layout_record.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/http/proxy_svc.h"
#include "navi/navi_env.h"
#include "platform/gui/page_bridge.h"
#include "unilog/err_def.h"

namespace wdra {

namespace {

// Atomic, so set_main_window_handle and main_window_handle need no lock; the value is 0 until a
// handle is stored.
std::atomic<platform::window_handle> g_main_window{0};

// Guards g_saved_name_reader, because set_saved_name_reader may replace the reader while
// cmd_open_qzone is calling it.
std::mutex g_reader_mutex;
browser_ctrl::saved_name_reader g_saved_name_reader;

// 65001 is the UTF-8 code page, so the result is the UTF-8 bytes of the wide text.
std::string utf8(const std::wstring& text) { return wide_to_mb(text, 65001); }

// Base64 of the UTF-8 bytes, returned as a wide string; for example L"ab" gives L"YWI=". Tab
// titles travel in this form.
std::wstring base64_of(const std::wstring& text) { return mb_to_wide(base64_encode_text(utf8(text)), 65001); }

// Scheme, host and port of an address, lower-case; false when it has no
// scheme or no host.
bool split_site(const std::wstring& address, std::wstring& scheme, std::wstring& host, std::wstring& port) {
    // The first "://" ends the scheme. An address that starts with it has an empty scheme and is
    // rejected, and "about:blank" has no "://" at all, so it fails too.
    const std::size_t colon = address.find(L"://");
    if (colon == std::wstring::npos || colon == 0)
        return false;
    scheme = address.substr(0, colon);
    for (wchar_t& c : scheme) {
        if (!(std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.'))
            return false;
        c = std::towlower(c);
    }
    const std::size_t start = colon + 3;
    std::size_t end = address.find_first_of(L"/?#\\", start);
    if (end == std::wstring::npos)
        end = address.size();
    std::wstring authority = address.substr(start, end - start);
    const std::size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos)
        authority = authority.substr(at + 1);
    std::size_t host_end = authority.size();
    // A bracketed IPv6 literal keeps its colons: the host runs through ']' and only ':' may follow
    // it. For example "[::1]:8000" gives the host "[::1]" and the port "8000".
    if (!authority.empty() && authority[0] == L'[') {
        const std::size_t close = authority.find(L']');
        if (close == std::wstring::npos)
            return false;
        host_end = close + 1;
        if (host_end < authority.size() && authority[host_end] != L':')
            return false;
    } else {
        // Otherwise the last ':' separates the port; with no ':' the whole authority is the host.
        const std::size_t c = authority.rfind(L':');
        if (c != std::wstring::npos)
            host_end = c;
    }
    host = authority.substr(0, host_end);
    // host_end + 1 skips the ':'. When host_end equals the size, there is no port and it stays
    // empty.
    port = host_end < authority.size() ? authority.substr(host_end + 1) : std::wstring();
    // Any non-digit in the port rejects the address.
    for (wchar_t c : port) {
        if (!std::iswdigit(c))
            return false;
    }
    // Leading zeros are dropped but one digit is kept, so ":080" and ":80" compare equal and ":0"
    // stays "0".
    while (port.size() > 1 && port[0] == L'0')
        port.erase(0, 1);
    if (port.empty()) {
        if (scheme == L"http")
            port = L"80";
        else if (scheme == L"https")
            port = L"443";
    }
    for (wchar_t& c : host)
        c = std::towlower(c);
    // One trailing dot is dropped, so "game.example." equals "game.example". A host that is empty
    // afterwards makes the whole split fail.
    if (!host.empty() && host.back() == L'.')
        host.pop_back();
    return !host.empty();
}

// The main window's command for a new tab: "OPEN_NEW_ITEM@" + the account's JSON text.
std::wstring open_item_text(const game_account& account) {
    game_account copy = account;
    // The account's JSON text is UTF-8 and is widened before the prefix is put in front.
    return L"OPEN_NEW_ITEM@" + mb_to_wide(copy.to_string(), 65001);
}

// The base of every tab account: a fixed isp, no password and about:blank as the page. Callers
// overwrite defaulturl or isp where they need to.
game_account new_item(const std::wstring& game, const std::wstring& service, const std::wstring& username,
                      const std::wstring& nickname) {
    game_account acc;
    acc.isp = L"wendra";
    acc.game = game;
    acc.service = service;
    acc.username = username;
    acc.nickname = nickname;
    acc.password.clear();
    acc.defaulturl = L"about:blank";
    return acc;
}

}  // namespace

platform::window_handle main_window_handle() { return g_main_window.load(); }
void set_main_window_handle(platform::window_handle handle) { g_main_window.store(handle); }

browser_ctrl::browser_ctrl(browser_signals* signals) : _signals(signals) {}

browser_ctrl::~browser_ctrl() = default;

void browser_ctrl::start() { start_browser_svc(); }

void browser_ctrl::stop() { stop_browser_svc(); }

void browser_ctrl::browser_ready() {
    // Stored before navigating, so main_address() already holds the start page when documents from
    // this navigation complete.
    main_addr = main_url();
    // Without signals or a browser these settings are skipped, but binding and navigate still run,
    // and navigate then goes nowhere.
    if (_signals && _signals->browser) {
        _signals->browser->put_silent(true);
        _signals->browser->put_register_as_drop_target(false);
    }
    // The start signal may come twice (before the window existed and once more on its message):
    // the handlers are connected once, or each event would be handled twice.
    if (!_bound) {
        _bound = true;
        set_browser_bind();
    }
    navigate(main_addr);
}

bool browser_ctrl::navigate(const std::wstring& address) {
    if (_signals && _signals->browser)
        _signals->browser->navigate(address);
    return true;
}

void browser_ctrl::stop_browser_svc() {
    // The proxy is closed only when its service object was made, so stopping a control whose start
    // made no proxy does nothing.
    proxy_admin* admin = proxy_admin::ins();
    if (admin->service_made())
        admin->close();
}

// A null cancel is tolerated, and the navigation is never vetoed here.
void browser_ctrl::OnNavigateBefore(bool* cancel, const std::wstring& address) {
    if (cancel)
        *cancel = false;
}

void browser_ctrl::OnNewWindow(bool* cancel, const std::wstring& address) {
    // The configured domain is lower-cased to match host_of, which lower-cases too. The comparison
    // is exact, so subdomains and an empty setting leave the new window alone.
    std::wstring own = sys_env::ins()->get_game_urls()->online_account_domain;
    for (wchar_t& c : own)
        c = std::towlower(c);
    if (own.empty() || host_of(address) != own)
        return;
    // The address loads in this control and the new window is cancelled.
    navigate(address);
    if (cancel)
        *cancel = true;
}

void browser_ctrl::invoid_js(const std::vector<std::wstring>& texts) {
    if (!doc_bridge)
        return;
    // Every exception from the bridge is caught here. The log shows only the first text, which is
    // the reply's command name.
    try {
        doc_bridge->invoid_js(L"js_callback", &texts);
    } catch (...) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::browser_ctrl::invoid_js] : " << " === invoid_js error === "
            << (texts.empty() ? std::string() : utf8(texts[0]));
    }
}

void browser_ctrl::open_new_item(const std::wstring& title, const std::wstring& username,
                                 const std::wstring& service, const std::wstring& address) {
    // The title becomes the Base64 nickname under game "blank", and the page's address replaces
    // about:blank.
    game_account acc = new_item(L"blank", service, username, base64_of(title));
    acc.defaulturl = address;
    send_main(open_item_text(acc));
}

void browser_ctrl::cmd_new_blank_navi(std::vector<std::wstring>* args) {
    // The arguments are title, username, service and address, in that order. With fewer than four
    // the command returns without answering the page.
    if (!args || args->size() < 4)
        return;
    open_new_item((*args)[0], (*args)[1], (*args)[2], (*args)[3]);
    // The page is told "true" whatever send_main returned.
    invoid_js({L"new_blank_navi", L"true"});
}

void browser_ctrl::cmd_open_ddt(std::vector<std::wstring>* args) {
    navi_env* env = navi_env::ins();
    // The tab account carries the signed-in user's id as its username and that user's name as its
    // title.
    send_main(open_item_text(new_item(L"ddt", L"def", std::to_wstring(env->user_id()), base64_of(env->user_name()))));
    invoid_js({L"cmd_open_ddt", L"true"});
}

void browser_ctrl::cmd_open_wdfm(std::vector<std::wstring>* args) {
    send_main(open_item_text(new_item(L"wdfm", L"def", L"0", base64_of(L"Wendra电台"))));
    invoid_js({L"open_wdfm", L"true"});
}

void browser_ctrl::cmd_open_wdtv(std::vector<std::wstring>* args) {
    // The address comes from the game URL settings rather than from the page.
    open_new_item(L"Wendra电视", L"wdtv", L"fix", sys_env::ins()->get_game_urls()->tv_url);
    invoid_js({L"open_wdtv", L"true"});
}

void browser_ctrl::cmd_open_qzone(std::vector<std::wstring>* args) {
    if (!args || args->empty())
        return;
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::browser_ctrl::cmd_open_qzone] : "
                                              << "  [ACCOUNT_BROWSER] open_qzone === Begin === ";
    // Only the first argument is read; any further arguments are ignored.
    const std::wstring qq = (*args)[0];
    std::wstring name;
    {
        // The reader runs under the lock, so a concurrent set_saved_name_reader waits until this
        // read ends.
        std::lock_guard<std::mutex> lock(g_reader_mutex);
        if (g_saved_name_reader)
            name = g_saved_name_reader(qq);
    }
    // No saved name: no title, as for a saved account without one.
    game_account acc = new_item(L"qzone", L"qzone", qq, name.empty() ? std::wstring() : base64_of(name));
    // isp is set after new_item because these tabs use a different isp from new_item's default.
    acc.isp = L"Tencent";
    send_main(open_item_text(acc));
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::browser_ctrl::cmd_open_qzone] : "
                                              << "  [BBS_BROWSER] open_account  cmd:" << "OPEN_NEW_ITEM@"
                                              << acc.to_string();
    invoid_js({L"open_qzone", L"true"});
}

// Each handler captures this, so the socket must not call the handlers after the control is
// destroyed.
void browser_ctrl::add_base_cmds(wui::ie_cmd_socket* socket) {
    if (!socket)
        return;
    socket->add_cmd(L"new_blank_navi", [this](std::vector<std::wstring>* a) { cmd_new_blank_navi(a); });
    socket->add_cmd(L"open_ddt", [this](std::vector<std::wstring>* a) { cmd_open_ddt(a); });
    socket->add_cmd(L"open_wdfm", [this](std::vector<std::wstring>* a) { cmd_open_wdfm(a); });
    socket->add_cmd(L"open_wdtv", [this](std::vector<std::wstring>* a) { cmd_open_wdtv(a); });
    socket->add_cmd(L"open_qzone", [this](std::vector<std::wstring>* a) { cmd_open_qzone(a); });
}

void browser_ctrl::give_bridge(const doc_ptr& doc, const std::shared_ptr<wui::op_support_plugin>& plugin) {
    if (!plugin)
        return;
    // Failures of commands run through the plugin's external object are logged with the command
    // name instead of reaching the page.
    plugin->get_external()->set_error_handler([](const std::wstring& name, const std::string& what) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::browser_ctrl::give_bridge] : " << "command " << utf8(name) << " failed: " << what;
    });
    auto bridge = std::make_shared<wui::html_doc_cooperate>(doc, plugin);
    // Failing script calls through the bridge are logged here, under the same tag that invoid_js
    // uses for exceptions.
    bridge->set_error_handler([](const wdra_err& e) {
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::browser_ctrl::invoid_js] : "
                                                  << " === invoid_js error === " << utf8(e.message());
    });
    // Assigning replaces the previous document's bridge, so invoid_js always talks to the most
    // recently given document.
    doc_bridge = bridge;
}

bool browser_ctrl::same_site(const std::wstring& address, const std::wstring& site) {
    std::wstring s1, h1, p1, s2, h2, p2;
    if (!split_site(address, s1, h1, p1) || !split_site(site, s2, h2, p2))
        return false;
    return s1 == s2 && h1 == h2 && p1 == p2;
}

std::wstring browser_ctrl::host_of(const std::wstring& address) {
    std::wstring scheme, host, port;
    return split_site(address, scheme, host, port) ? host : std::wstring();
}

bool browser_ctrl::send_main_command(const std::wstring& text) {
    const std::wstring title = sys_env::ins()->get_sys_setting_conf()->title;
    // An empty title leaves nothing to search for, so nothing is sent.
    if (title.empty())
        return false;
    const platform::window_handle main = platform::find_window(utf8(title));
    if (!main)
        return false;
    std::string bytes = to_utf16le(text);
    // Two zero bytes add one NUL UTF-16 unit, so L"A" is sent as the four bytes 41 00 00 00.
    bytes.append(2, '\0');
    // The result is true only when the send returned a value; a window that cannot be reached
    // gives false.
    return platform::send_copydata(main, 0, 0, bytes.data(), bytes.size()).has_value();
}

void browser_ctrl::set_saved_name_reader(saved_name_reader reader) {
    std::lock_guard<std::mutex> lock(g_reader_mutex);
    g_saved_name_reader = std::move(reader);
}

void init_flash_settings() {
    navi_env* env = navi_env::ins();
    // The strings are joined directly, so res_path must end with a separator for the template to
    // be found.
    init_flash_settings(env->flash_cookies_path(), env->main_conf()->res_path() + L"sols/settings.sol");
}

void init_flash_settings(const std::wstring& flash_dir, const std::wstring& template_file) {
    namespace fs = boost::filesystem;
    // Where the player keeps its global settings, below the account's Flash folder.
    const fs::path dir =
        fs::path(flash_dir) / "Macromedia" / "Flash Player" / "macromedia.com" / "support" / "flashplayer" / "sys";
    const fs::path target = dir / "settings.sol";
    // An existing file is kept, whether it was copied earlier or written by the player.
    if (fs::exists(target))
        return;
    // The folder is made even when no template exists.
    navi_env::ensure_dir(dir.wstring() + L"/");
    // No player runs here to give the template; without one there is nothing to copy.
    if (!fs::exists(fs::path(template_file)))
        return;
    // Boost's copy fails between two kinds of file system (EXDEV); the standard one copies.
    std::filesystem::copy_file(fs::path(template_file).string(), target.string());
}

}  // namespace wdra
