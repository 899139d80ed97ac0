/*
 * Keeps the account's cookies, cache and site-data folders behind a mutex in one process-wide
 * account_env and hands them to the browser as UTF-8 paths. It also answers registry-style value
 * queries for "Cache", "Cookies" and "AppData" from a copy of those folders. init_account_folders
 * picks which folders to set from the page kind and the cache option, then installs them and warns
 * the user when the browser refuses.
 */
#include "navi/account_env.h"

#include <cstring>

#include <boost/thread/lock_guard.hpp>

#include "base/layout_record.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/browser_ctrl.h"
#include "navi/navi_env.h"
#include "platform/gui/browser_env.h"
#include "platform/message_box.h"

namespace wdra {

namespace {

// The folder answered for the value `name`, or null.
template <class Equal>
const std::wstring* folder_of(const account_dirs& dirs, Equal equal) {
    // This fixed order decides which entry is tried first. An empty folder is skipped, so its name
    // is never answered and the query goes elsewhere.
    const std::pair<const char*, const std::wstring*> order[] = {
        {"Cache", &dirs.cache}, {"Cookies", &dirs.cookies}, {"AppData", &dirs.appdata}};
    for (const auto& entry : order) {
        if (!entry.second->empty() && equal(entry.first))
            return entry.second;
    }
    return nullptr;
}

// Shared tail of both query forms: `bytes` already ends with its NUL, so `needed` is the full
// answer size.
long answer(const std::string& bytes, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    const std::uint64_t needed = bytes.size();
    // A buffer exactly as large as the answer is refused as well: with 122 bytes needed and *size
    // 122 the result is more-data, and type, size and data are all left untouched.
    if (needed >= *size)
        return reg_error_more_data;
    if (type)
        *type = reg_expand_sz;
    *size = static_cast<std::uint32_t>(needed);
    // A null data pointer makes this a size query: type and size are still filled in and success
    // is returned.
    if (data)
        std::memcpy(data, bytes.data(), bytes.size());
    return reg_error_success;
}

}  // namespace

std::optional<long> answer_reg_query_w(const account_dirs& dirs, const char16_t* name, std::uint32_t* type,
                                       std::uint8_t* data, std::uint32_t* size) {
    if (!name || !size)
        return std::nullopt;
    // The name is read up to its first NUL, and each candidate is widened byte by byte, which is
    // exact for the ASCII candidates. The match is case-sensitive, so "cookies" goes to the
    // system.
    const std::u16string wanted(name);
    const std::wstring* dir = folder_of(dirs, [&](const char* n) {
        return wanted == std::u16string(n, n + std::strlen(n));
    });
    if (!dir)
        return std::nullopt;
    std::string bytes = to_utf16le(*dir);
    // Two zero bytes end the UTF-16LE text: a 60-character folder gives 120 bytes plus 2, that is
    // 122.
    bytes.append(2, '\0');
    return answer(bytes, type, data, size);
}

std::optional<long> answer_reg_query_a(const account_dirs& dirs, const char* name, std::uint32_t* type,
                                       std::uint8_t* data, std::uint32_t* size) {
    if (!name || !size)
        return std::nullopt;
    const std::wstring* dir = folder_of(dirs, [&](const char* n) { return std::strcmp(name, n) == 0; });
    if (!dir)
        return std::nullopt;
    // The folder as UTF-8 (code page 65001) plus one NUL byte, so the size counts bytes rather
    // than characters.
    std::string bytes = wide_to_mb(*dir, 65001);
    bytes.push_back('\0');
    return answer(bytes, type, data, size);
}

account_env* account_env::ins() {
    // A function-local static, created once on first use with initialisation safe across threads
    // under C++11.
    static account_env env;
    return &env;
}

void account_env::set_cookies_dir(const std::wstring& dir) {
    boost::lock_guard<boost::mutex> lock(_mutex);
    _dirs.cookies = dir;
}

void account_env::set_cache_dir(const std::wstring& dir) {
    boost::lock_guard<boost::mutex> lock(_mutex);
    _dirs.cache = dir;
}

void account_env::set_appdata_dir(const std::wstring& dir) {
    boost::lock_guard<boost::mutex> lock(_mutex);
    _dirs.appdata = dir;
}

account_dirs account_env::dirs() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _dirs;
}

bool account_env::install_hooks() {
    // Works on a copy taken under the lock, so the browser call runs without holding the mutex.
    const account_dirs d = dirs();
    platform::gui::browser_folders folders;
    folders.cookies = wide_to_mb(d.cookies, 65001);
    folders.cache = wide_to_mb(d.cache, 65001);
    folders.appdata = wide_to_mb(d.appdata, 65001);
    return platform::gui::set_browser_folders(folders);
}

bool init_account_folders(bool game_site) {
    return init_account_folders(game_site, sys_env::ins()->get_user_options()->hook_iecache);
}

// Folders set by earlier calls stay in the singleton: a call with game_site false does not clear
// cookies or a cache folder set before.
bool init_account_folders(bool game_site, bool hook_iecache) {
    navi_env* env = navi_env::ins();
    init_flash_settings();
    account_env* folders = account_env::ins();
    if (game_site) {
        folders->set_cookies_dir(env->ie_cookies_path());
        if (hook_iecache)
            folders->set_cache_dir(env->ie_cache_path());
    }
    folders->set_appdata_dir(env->flash_cookies_path());
    // When the browser refuses, the folders still stay stored in account_env; only the warning box
    // and the false result report the refusal.
    if (folders->install_hooks())
        return true;
    platform::message_box("多帐号环境初始化失败", "提示", platform::box_buttons::ok, platform::box_icon::warning);
    return false;
}

}  // namespace wdra
