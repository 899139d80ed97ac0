// The folders of one game account as texts, built from the user's data
// folder, the installation root and the account's fields, without a running
// game window: the game window's environment (navi_env.h) and the cleaner use
// the same builders.
//
// All folders lie below the user's data folder (`appdata`, the user's alone);
// only the game resource cache is shared by the accounts of one game.  Paths
// use "/", keep their case and every folder ends in "/".
#pragma once

#include <string>

#include "base/user_folders.h"

namespace wdra {

// Whether an account text may be one part of a folder or file name: it holds
// no "/" or "\", no control character, and is neither "." nor "..".  The game
// window refuses to start an account whose game, isp or username is not.
bool is_safe_name_part(const std::wstring& text);

// The folders of one account.  Pure text building; nothing touches the disk.
struct navi_paths {
    std::wstring appdata;   // the user's data folder
    std::wstring home;      // the installation root
    std::wstring res_data;  // the knowledge data folder
    int uid = 0;            // the signed-in user (0: nobody)
    std::wstring game;
    std::wstring isp;
    std::wstring username;

    std::wstring userconf_path() const;          // <appdata>/_userconf/<uid>/
    std::wstring game_userconf_path() const;     // <appdata>/_userconf/<uid>/<game>/
    std::wstring account_userconf_path() const;  // <appdata>/_userconf/<uid>/<game>/<isp>_<username>/
    std::wstring game_userdata_path() const;     // <appdata>/_userdata/<uid>/<game>/
    std::wstring account_userdata_path() const;  // <appdata>/_userdata/<uid>/<game>/<isp>_<username>/
    std::wstring log_path() const;               // account_userdata_path + log/
    std::wstring db_path() const;                // account_userdata_path + db/
    std::wstring conf_path() const;              // <home>/conf/ (page settings files)
    std::wstring res_data_path() const;          // the knowledge data folder
    std::wstring remote_cache_path() const;      // <appdata>/_userdata/_temp/remote/
    std::wstring ie_cookies_path() const;        // <appdata>/_userdata/_temp/cookies/<username>/
    std::wstring ie_cache_path() const;          // <appdata>/_temp/ie/<username>/
    std::wstring flash_cookies_path() const;     // <appdata>/_temp/flash_cookies/<username>/
    std::wstring game_cache_path() const;        // <appdata>/cache/game_cache/<game>/ (shared by accounts)
    std::wstring db_file_path(const std::wstring& name) const;        // db_path + name
    std::wstring userconf_file_path(const std::wstring& name) const;  // userconf_path + name

    // The roots the cleaner empties, from the user's data folder alone.
    static std::wstring browser_temp_root(const std::wstring& appdata);  // <appdata>/_temp/
    static std::wstring user_temp_root(const std::wstring& appdata);     // <appdata>/_userdata/_temp/
    static std::wstring game_cache_root(const std::wstring& appdata);    // <appdata>/cache/game_cache/
};

// The browser's own folders, for the site data and page cache that no
// account folder holds.  In a portable space they lie in its data folder
// (<appdata>/webdata/, <appdata>/webcache/), so that the space holds all of
// the user's data; elsewhere both are empty: the browser's defaults in the
// user's XDG folders.  Every program that shows pages or empties the cache
// takes them from here.
struct browser_roots {
    std::wstring data;
    std::wstring cache;
};
browser_roots browser_roots_of(const user_folders& folders);

}  // namespace wdra
