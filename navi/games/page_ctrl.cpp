/*
 * Brings addresses into the form the browser reports, tests them against configured pages, checks
 * texts a page hands in, and wires a control's page commands and browser events. normal_address
 * splits an address into scheme, user, host, port, path, query and fragment, normalizes each piece
 * and joins them again; resolve_dots does the path and encode_part the escapes, and same_address
 * compares two results. bind_document asks handler_of for each named command, registers what it
 * gets on the plugin's external object and keeps the plugin, which registered_commands later reads
 * back. start_window_proxy starts and opens the proxy; on a std::exception it logs and calls
 * release_start_page so the start page still opens.
 */
#include "navi/games/page_ctrl.h"

#include <cwctype>
#include <exception>

#include "base/neo.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/http/proxy_svc.h"
#include "unilog/err_def.h"

namespace wdra {

namespace {

// The path of an address (from the first "/" after the authority, without
// query or fragment); "/" when it has none.
std::wstring path_of(const std::wstring& address) {
    // Without "://" there is no authority to skip, so the result is empty rather than "/".
    const std::size_t colon = address.find(L"://");
    if (colon == std::wstring::npos)
        return std::wstring();
    const std::size_t start = address.find_first_of(L"/?#", colon + 3);
    if (start == std::wstring::npos || address[start] != L'/')
        return L"/";
    const std::size_t end = address.find_first_of(L"?#", start);
    return address.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// Percent-encodes what the browser encodes in a path, query or fragment: spaces,
// control characters, quotation marks, angle brackets and every non-ASCII
// character (as its UTF-8 bytes).  Escapes already there stay as they are.
std::wstring encode_part(const std::wstring& part) {
    // Every other printable ASCII character stays (letters, digits and "-._~"
    // always do).
    static const char* const kept = "!#$%&'()*+,/:;=?@[\\]^`{|}";
    // wide_to_mb stops at a NUL: the pieces between NULs are converted and a
    // NUL is encoded as the control character it is.
    std::string bytes;
    std::size_t from = 0;
    // For L"a\0b" the loop converts "a" and appends a zero byte, and the conversion after the loop
    // adds "b", giving the bytes 'a', 0, 'b'.
    for (std::size_t nul; (nul = part.find(L'\0', from)) != std::wstring::npos; from = nul + 1)
        bytes += wide_to_mb(part.substr(from, nul - from), cp_utf8) + '\0';
    bytes += wide_to_mb(part.substr(from), cp_utf8);
    // "%" is in the kept set, so an escape such as "%20" passes through unchanged; encoding text
    // that is already encoded therefore gives the same text.
    return mb_to_wide(percent_encode(bytes, kept), cp_utf8);
}

// "%2e" counts as "." in either case, but only as the whole segment.
bool is_dot(const std::wstring& s) { return s == L"." || s == L"%2e" || s == L"%2E"; }

bool is_dot_dot(const std::wstring& s) {
    // ".." has 2 characters and "%2e%2e" has 6, so any other length cannot match and is rejected
    // before the lowered copy is made.
    if (s.size() < 2 || s.size() > 6)
        return false;
    std::wstring lower = s;
    for (wchar_t& c : lower)
        c = std::towlower(c);
    // Lowering first lets mixed forms such as ".%2E" or "%2E%2e" match.
    return lower == L".." || lower == L".%2e" || lower == L"%2e." || lower == L"%2e%2e";
}

// "/a/./b/../c" -> "/a/c"; a last "." or ".." leaves the folder's "/".
std::wstring resolve_dots(const std::wstring& path) {
    std::vector<std::wstring> out;
    // Reading starts after the leading "/". normal_address guarantees one: its path is "/" or
    // begins with "/", because the authority ends at the first "/", "?" or "#".
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = path.find(L'/', start);
        const std::wstring segment = path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        const bool last = slash == std::wstring::npos;
        // ".." drops the previous segment; at the root there is none to drop, so "/../x" becomes
        // "/x".
        if (is_dot_dot(segment)) {
            if (!out.empty())
                out.pop_back();
            // When ".." or "." is the last segment, an empty segment is added so the joined path
            // keeps its trailing "/": "/a/b/.." gives ["a", ""] and so "/a/".
            if (last)
                out.emplace_back();
        } else if (is_dot(segment)) {
            if (last)
                out.emplace_back();
        } else {
            // Empty segments from "//" are kept, so "/a//b" stays as written.
            out.push_back(segment);
        }
        if (last)
            break;
        start = slash + 1;
    }
    std::wstring joined;
    for (const std::wstring& s : out)
        joined += L"/" + s;
    return joined.empty() ? L"/" : joined;
}

}  // namespace

std::wstring page_ctrl::normal_address(const std::wstring& address) {
    const std::size_t colon = address.find(L"://");
    // An address without "://", or with nothing before it, such as "about:blank", comes back
    // unchanged.
    if (colon == std::wstring::npos || colon == 0)
        return address;
    std::wstring scheme = address.substr(0, colon);
    // A character other than a letter, digit, "+", "-" or "." means no scheme can be read, and the
    // whole address is returned as given.
    for (wchar_t& c : scheme) {
        if (!(std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.'))
            return address;
        c = std::towlower(c);
    }
    const bool special = scheme == L"http" || scheme == L"https";
    std::wstring rest = address.substr(colon + 3);
    if (special) {
        for (wchar_t& c : rest) {
            if (c == L'\\')
                c = L'/';
        }
    }
    const std::size_t end = rest.find_first_of(L"/?#");
    std::wstring authority = rest.substr(0, end);
    std::wstring tail = end == std::wstring::npos ? std::wstring() : rest.substr(end);

    // Host and port; the user part is kept as written.
    const std::size_t at = authority.rfind(L'@');
    // rfind makes the last "@" end the user part, which keeps its "@" and its case and is never
    // encoded.
    const std::wstring user = at == std::wstring::npos ? std::wstring() : authority.substr(0, at + 1);
    std::wstring host = at == std::wstring::npos ? authority : authority.substr(at + 1);
    std::wstring port;
    // A port colon counts only after any "]", so the colons of "[::1]" stay in the host:
    // "[::1]:80" gives host "[::1]" and port "80".
    const std::size_t close = host.rfind(L']');
    const std::size_t port_colon = host.rfind(L':');
    if (port_colon != std::wstring::npos && (close == std::wstring::npos || port_colon > close)) {
        port = host.substr(port_colon + 1);
        host.erase(port_colon);
    }
    for (wchar_t& c : host)
        c = std::towlower(c);
    // Leading zeros go but one digit stays: "0080" becomes "80" and is then dropped for http, and
    // "000" becomes "0".
    while (port.size() > 1 && port[0] == L'0')
        port.erase(0, 1);
    if ((scheme == L"http" && port == L"80") || (scheme == L"https" && port == L"443"))
        port.clear();

    // Path, query and fragment.
    const std::size_t fragment_at = tail.find(L'#');
    // The fragment is cut first, so a "?" inside it stays in the fragment rather than starting a
    // query.
    const std::wstring fragment = fragment_at == std::wstring::npos ? std::wstring() : tail.substr(fragment_at);
    tail = tail.substr(0, fragment_at);
    const std::size_t query_at = tail.find(L'?');
    const std::wstring query = query_at == std::wstring::npos ? std::wstring() : tail.substr(query_at);
    std::wstring path = tail.substr(0, query_at);
    if (path.empty())
        path = L"/";
    // Only the path is resolved; "." and ".." in a query or fragment stay as written.
    path = resolve_dots(path);

    // User, host and port are joined unencoded, while path, query and fragment are each encoded,
    // so a normal form normalizes to itself.
    return scheme + L"://" + user + host + (port.empty() ? L"" : L":" + port) + encode_part(path) +
           encode_part(query) + encode_part(fragment);
}

bool page_ctrl::same_address(const std::wstring& a, const std::wstring& b) {
    // The strings are compared exactly after normalizing: a trailing "/", a query in another case
    // or another scheme still make two addresses differ.
    return normal_address(a) == normal_address(b);
}

// Nothing is cached; each call asks sys_env again.
boost::shared_ptr<game_urls> page_ctrl::urls() { return sys_env::ins()->get_game_urls(); }

// Every handler captures this, so it must not run after the control is gone. An unknown name gets
// an empty handler, which bind_document skips.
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
                // A missing, empty or non-number first argument is answered with "false" at once,
                // and cmd_open_qzone is never reached.
                invoid_js({L"open_qzone", L"false"});
                return;
            }
            cmd_open_qzone(a);
        };
    return wui::cmd_handler();
}

// The names come from the current plugin in the order bind_document added them; with no plugin yet
// the list is empty.
std::vector<std::wstring> page_ctrl::registered_commands() const {
    std::vector<std::wstring> names;
    if (_plugin) {
        for (const wui::cmd_item& item : _plugin->get_external()->commands())
            names.push_back(item.name);
    }
    return names;
}

bool page_ctrl::on_page(const std::wstring& address, const std::wstring& page) {
    // same_site decides scheme, host and port, and only then are the paths compared.
    if (!same_site(address, page))
        return false;
    const std::wstring want = path_of(page);
    const std::wstring path = path_of(address);
    // A page's path names that page alone ("/account/index.html.evil/x.html" is another page); a folder's,
    // ending in "/", every page in it.
    if (!want.empty() && want.back() == L'/')
        return path.compare(0, want.size(), want) == 0;
    return path == want;
}

bool page_ctrl::is_qq_number(const std::wstring& text) {
    // The length test limits the text to 15 characters before any digit is looked at.
    if (text.empty() || text.size() > 15)
        return false;
    for (wchar_t c : text) {
        // Only ASCII digits pass; full-width digits, signs and spaces are rejected.
        if (c < L'0' || c > L'9')
            return false;
    }
    return true;
}

std::vector<std::wstring> page_ctrl::split_bar(const std::wstring& list) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    // Using "<=" lets the piece after the last "|" be read. For "|a||b|" the bars end pieces at 0,
    // 2, 3, 5 and 6, giving "a" and "b", and then start 7 ends the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(L'|', start);
        if (end == std::wstring::npos)
            end = list.size();
        // Dropping empty pieces matters to contains_piece, since an empty piece would be found in
        // every address.
        if (end > start)
            pieces.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool page_ctrl::contains_piece(const std::wstring& address, const std::wstring& list) {
    for (const std::wstring& piece : split_bar(list)) {
        // This is a plain substring test anywhere in the address, not a host match; an empty or
        // all-bar list contains nothing.
        if (address.find(piece) != std::wstring::npos)
            return true;
    }
    return false;
}

void page_ctrl::bind_document(const doc_ptr& doc, const std::shared_ptr<wui::op_support_plugin>& plugin,
                              const std::vector<std::wstring>& names) {
    // Handlers are added in the order of names, which is the order registered_commands reports; a
    // name without a handler is left out without notice.
    for (const std::wstring& name : names) {
        wui::cmd_handler handler = handler_of(name);
        if (handler)
            plugin->get_external()->add_cmd(name, handler);
    }
    // The plugin is kept only after its commands are added, and then the document gets the bridge.
    _plugin = plugin;
    give_bridge(doc, plugin);
}

void page_ctrl::connect_events(bool before) {
    browser_signals* s = signals();
    // Without signals nothing is connected, and the control hears no events.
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
        // Both start and open run inside the try, so a throw from either leads to the log and to
        // releasing the start page; an exception not derived from std::exception passes through.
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
