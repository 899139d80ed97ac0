/*
 * Builds each account folder text from navi_paths' fields by plain string joining, without
 * touching the disk. Every builder passes through folder(), which normalizes and ends the text in
 * "/", so results can be chained and file names appended directly. is_safe_name_part screens the
 * account texts that become single path parts. browser_roots_of gives browser folders only for a
 * portable space.
 */
#include "navi/navi_paths.h"

#include "text/text_utls.h"

namespace wdra {

namespace {

// Normalizes first and then adds "/" only when it is missing; empty text becomes "/".
std::wstring folder(const std::wstring& text) {
    std::wstring p = normalize_path(text);
    if (p.empty() || p.back() != L'/')
        p += L'/';
    return p;
}

// Always inserts "/"; the tests show the normalizer folding the double separator, e.g. "/d/" + "/"
// + "_temp" gives "/d/_temp/".
std::wstring join(const std::wstring& base, const std::wstring& part) { return folder(base + L"/" + part); }

std::wstring uid_text(int uid) { return std::to_wstring(uid); }

}  // namespace

// Only the exact names "." and ".." are refused, so "..." and "a..b" pass; any control character
// below 0x20, DEL (0x7f) and either slash also fail, while non-ASCII text passes.
bool is_safe_name_part(const std::wstring& text) {
    if (text == L"." || text == L"..")
        return false;
    for (wchar_t c : text) {
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// With nobody signed in, uid is 0 and the folder is _userconf/0/.
std::wstring navi_paths::userconf_path() const { return join(appdata, L"_userconf/" + uid_text(uid)); }
std::wstring navi_paths::game_userconf_path() const { return join(userconf_path(), game); }
std::wstring navi_paths::account_userconf_path() const {
    // isp and username are joined with "_", so two empty fields still give the part "_".
    return join(game_userconf_path(), isp + L"_" + username);
}
std::wstring navi_paths::game_userdata_path() const {
    return join(appdata, L"_userdata/" + uid_text(uid) + L"/" + game);
}
std::wstring navi_paths::account_userdata_path() const {
    return join(game_userdata_path(), isp + L"_" + username);
}
std::wstring navi_paths::log_path() const { return join(account_userdata_path(), L"log"); }
std::wstring navi_paths::db_path() const { return join(account_userdata_path(), L"db"); }
std::wstring navi_paths::conf_path() const { return join(home, L"conf"); }
std::wstring navi_paths::res_data_path() const { return folder(res_data); }
// No uid or username in this path, so the remote cache is shared by everything under the data
// folder.
std::wstring navi_paths::remote_cache_path() const { return join(user_temp_root(appdata), L"remote"); }
std::wstring navi_paths::ie_cookies_path() const {
    return join(user_temp_root(appdata), L"cookies/" + username);
}
std::wstring navi_paths::ie_cache_path() const { return join(browser_temp_root(appdata), L"ie/" + username); }
std::wstring navi_paths::flash_cookies_path() const {
    return join(browser_temp_root(appdata), L"flash_cookies/" + username);
}
// Only the game name is added, so all accounts of one game share this cache.
std::wstring navi_paths::game_cache_path() const { return join(game_cache_root(appdata), game); }
// db_path already ends in "/", so the name is appended as is, without normalizing.
std::wstring navi_paths::db_file_path(const std::wstring& name) const { return db_path() + name; }
std::wstring navi_paths::userconf_file_path(const std::wstring& name) const { return userconf_path() + name; }

std::wstring navi_paths::browser_temp_root(const std::wstring& appdata) { return join(appdata, L"_temp"); }
std::wstring navi_paths::user_temp_root(const std::wstring& appdata) { return join(appdata, L"_userdata/_temp"); }
std::wstring navi_paths::game_cache_root(const std::wstring& appdata) { return join(appdata, L"cache/game_cache"); }

// Outside a portable space both fields stay empty, which stands for the browser's own defaults.
browser_roots browser_roots_of(const user_folders& folders) {
    if (!folders.is_space)
        return browser_roots();
    return {join(folders.appdata_path, L"webdata"), join(folders.appdata_path, L"webcache")};
}

}  // namespace wdra
