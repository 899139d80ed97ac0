// The account's own browser folders.
//
// Every game window keeps its account's cookies, page cache and site data
// apart from the other accounts' by giving its browser folders of the
// account.  The browser takes them as the data folders of its web context,
// which must be set before its first view exists: the page control sets the
// folders and calls install_hooks while the browser services start.
//
// The answering rule of the original registry value queries ("Cookies",
// "Cache", "AppData" answered with the account's folders) is kept as the plain
// functions answer_reg_query_w and answer_reg_query_a.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/thread/mutex.hpp>

namespace wdra {

struct account_dirs {
    std::wstring cookies;  // answered for "Cookies"; empty: not answered
    std::wstring cache;    // answered for "Cache"
    std::wstring appdata;  // answered for "AppData"
};

constexpr long reg_error_success = 0;
constexpr long reg_error_more_data = 234;
constexpr std::uint32_t reg_expand_sz = 2;

// One query of a registry value named `name` (any key): the folder of the
// first of "Cache", "Cookies", "AppData" whose folder is set and whose name
// equals `name` exactly, as UTF-16LE with its NUL.  A buffer of `*size` bytes
// that is not larger than the answer gets reg_error_more_data and nothing is
// written; else the type word (when given) becomes reg_expand_sz, the size
// word the answer's size, the data (when given) the answer, and the result
// reg_error_success.  Empty: the query is not one of ours (null name, another
// name, an empty folder, no size word) and goes to the system.
std::optional<long> answer_reg_query_w(const account_dirs& dirs, const char16_t* name, std::uint32_t* type,
                                       std::uint8_t* data, std::uint32_t* size);
// The same with an 8-bit name and the folder as 8-bit text (UTF-8) with its NUL.
std::optional<long> answer_reg_query_a(const account_dirs& dirs, const char* name, std::uint32_t* type,
                                       std::uint8_t* data, std::uint32_t* size);

class account_env {
public:
    static account_env* ins();

    void set_cookies_dir(const std::wstring& dir);
    void set_cache_dir(const std::wstring& dir);
    void set_appdata_dir(const std::wstring& dir);
    account_dirs dirs() const;

    // Hands the folders set so far to the browser; true when it took them
    // (false once the browser's first view exists).
    bool install_hooks();

private:
    mutable boost::mutex _mutex;
    account_dirs _dirs;
};

// The account environment step of the page controls, run as the first step of
// their browser services: the account's Flash settings file
// (init_flash_settings), then the folders: for the game-site pages
// (`game_site`) the cookies (ie_cookies_path) and, only when the user option
// "hook_iecache" is on, the page cache (ie_cache_path); for every page the site
// data (flash_cookies_path); then install_hooks.  When the browser does not
// take them, the warning "多帐号环境初始化失败" (caption "提示") and the page
// opens with the user's own folders.  Answers whether they were taken.
bool init_account_folders(bool game_site);
// The same with the user option given.
bool init_account_folders(bool game_site, bool hook_iecache);

}  // namespace wdra
