#include "navi/games/page_ctrl.h"

#include <cwctype>
#include <exception>

#include "base/neo.h"
#include "base/sys_env.h"
#include "base/text_utls.h"
#include "navi/http/proxy_svc.h"
#include "unilog/err_def.h"

namespace wdra {

namespace {

// The path of an address (from the first "/" after the authority, without
// query or fragment); "/" when it has none.
std::wstring path_of(const std::wstring& address) {
    const std::size_t colon = address.find(L"://");
    if (colon == std::wstring::npos)
        return std::wstring();
    const std::size_t start = address.find_first_of(L"/?#", colon + 3);
    if (start == std::wstring::npos || address[start] != L'/')
        return L"/";
    const std::size_t end = address.find_first_of(L"?#", start);
    return address.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

}  // namespace

boost::shared_ptr<game_urls> page_ctrl::urls() { return sys_env::ins()->get_game_urls(); }

wui::cmd_handler page_ctrl::handler_of(const std::wstring& name) {
    if (name == L"new_blank_navi")
        return [this](std::vector<std::wstring>* a) { cmd_new_blank_navi(a); };
    if (name == L"open_ddt")
        return [this](std::vector<std::wstring>* a) { cmd_open_ddt(a); };
    if (name == L"open_wdfm")
        return [this](std::vector<std::wstring>* a) { cmd_open_wdfm(a); };
    if (name == L"open_wdtv")
        return [this](std::vector<std::wstring>* a) { cmd_open_wdtv(a); };
    if (name == L"open_qzone")
        return [this](std::vector<std::wstring>* a) {
            // The number goes into a command line and a folder name.
            if (!a || a->empty() || !is_qq_number((*a)[0])) {
                invoid_js({L"open_qzone", L"false"});
                return;
            }
            cmd_open_qzone(a);
        };
    return wui::cmd_handler();
}

std::vector<std::wstring> page_ctrl::registered_commands() const {
    std::vector<std::wstring> names;
    if (_plugin) {
        for (const wui::cmd_item& item : _plugin->get_external()->commands())
            names.push_back(item.name);
    }
    return names;
}

bool page_ctrl::on_page(const std::wstring& address, const std::wstring& page) {
    if (!same_site(address, page))
        return false;
    const std::wstring want = path_of(page);
    return path_of(address).compare(0, want.size(), want) == 0;
}

bool page_ctrl::is_qq_number(const std::wstring& text) {
    if (text.empty() || text.size() > 15)
        return false;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
    }
    return true;
}

std::vector<std::wstring> page_ctrl::split_bar(const std::wstring& list) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L'|', start);
        if (end == std::wstring::npos)
            end = list.size();
        if (end > start)
            pieces.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool page_ctrl::contains_piece(const std::wstring& address, const std::wstring& list) {
    for (const std::wstring& piece : split_bar(list)) {
        if (address.find(piece) != std::wstring::npos)
            return true;
    }
    return false;
}

void page_ctrl::bind_document(const doc_ptr& doc, const std::shared_ptr<wui::op_support_plugin>& plugin,
                              const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        wui::cmd_handler handler = handler_of(name);
        if (handler)
            plugin->get_external()->add_cmd(name, handler);
    }
    _plugin = plugin;
    give_bridge(doc, plugin);
}

void page_ctrl::connect_events(bool before) {
    browser_signals* s = signals();
    if (!s)
        return;
    if (before)
        s->before_navigate.connect([this](bool* cancel, const std::wstring& a) { OnNavigateBefore(cancel, a); });
    s->document_complete.connect([this](const doc_ptr& doc, const std::wstring& a) { OnDocumentComplete(doc, a); });
    s->new_window.connect([this](bool* cancel, const std::wstring& a) { OnNewWindow(cancel, a); });
}

void page_ctrl::release_start_page() { neo::ins()->sig_start_page(); }

void page_ctrl::start_window_proxy(const http::caches_ctrl_ptr& caches, const http::record_stg_ptr& record) {
    try {
        proxy_admin* admin = proxy_admin::ins();
        admin->start(caches, record);
        admin->open();
    } catch (const std::exception& e) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: wdra::page_ctrl::start_window_proxy] : " << "the proxy cannot start: " << e.what();
        release_start_page();
    }
}

}  // namespace wdra
