// The game window's environment: the installation record, the signed-in user,
// the tab's account and every folder and file the window, its page controls,
// the proxy and the farm data code use.
//
// Folders separate one user, one game and one account from all others.  All of
// them lie below the user's data folder (`appdata`), which belongs to the user
// alone; only the game resource cache (`game_cache_path`) is shared by the
// accounts of one game.  Paths use "/" and keep their case; every folder ends
// in "/".
//
// navi_paths (navi_paths.h) builds the texts from the roots and the account's
// fields; navi_env is the process's environment that fills them in:
//
//   wdra::navi_env::ins()->init_start(account, logger);   // window thread, at start
//   std::wstring db = wdra::navi_env::ins()->db_file_path(L"friendlist_all.db");
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "base/account_def.h"
#include "base/conf_def.h"
#include "navi/navi_paths.h"
#include "unilog/log_def.h"

namespace wdra {

class navi_env {
public:
    // The process's environment, made on first use.
    static navi_env* ins();

    navi_env();

    // Window thread, once, before any worker or the proxy runs: keeps the
    // logger, takes the installation record of sys_env, sets up the remote
    // library's cache, reads the signed-in user from the shared "user" entry,
    // takes the account and makes the account's folders.  Throws conf_err for
    // an unreadable "user" entry, the file-system error for a folder that
    // cannot be made.
    void init_start(const game_account& account, unilog_logger* logger);
    // The same with a given installation record (tests, tools).
    void init_start(const game_account& account, unilog_logger* logger,
                    const boost::shared_ptr<meridia_conf>& conf, const std::wstring& res_data);

    // Reads the shared "user" entry into the profile (an empty entry changes nothing).
    void init_user_profile();
    // Takes the id and the user name of `profile` as the current user (the
    // other texts stay) and logs the id.  Folders are not made again.
    void set_user_profile(const user_profile& profile);
    void set_game_account(const game_account& account);

    // Copies, safe to take on any thread.
    game_account account() const;
    user_profile profile() const;
    int user_id() const;
    std::wstring user_name() const;
    boost::shared_ptr<meridia_conf> main_conf() const;
    unilog_logger* logger() const { return _logger; }

    // The builders of navi_paths over the current state.
    navi_paths paths() const;
    std::wstring userconf_path() const { return paths().userconf_path(); }
    std::wstring game_userconf_path() const { return paths().game_userconf_path(); }
    std::wstring account_userconf_path() const { return paths().account_userconf_path(); }
    std::wstring game_userdata_path() const { return paths().game_userdata_path(); }
    std::wstring account_userdata_path() const { return paths().account_userdata_path(); }
    std::wstring log_path() const { return paths().log_path(); }
    std::wstring db_path() const { return paths().db_path(); }
    std::wstring conf_path() const { return paths().conf_path(); }
    std::wstring res_data_path() const { return paths().res_data_path(); }
    std::wstring remote_cache_path() const { return paths().remote_cache_path(); }
    std::wstring ie_cookies_path() const { return paths().ie_cookies_path(); }
    std::wstring ie_cache_path() const { return paths().ie_cache_path(); }
    std::wstring flash_cookies_path() const { return paths().flash_cookies_path(); }
    std::wstring game_cache_path() const { return paths().game_cache_path(); }
    // A file of the account's data folder; the folder exists afterwards.
    std::wstring db_file_path(const std::wstring& name) const;
    // A file of the signed-in user's configuration folder; the folder exists afterwards.
    std::wstring userconf_file_path(const std::wstring& name) const;

    // The folder of `path` (the text itself when it names a folder, else its
    // parent) is made with its missing parents (0700); answers the text unchanged.
    static std::wstring ensure_dir(const std::wstring& path);
    // Makes every folder of the account (0700).
    void create_dirs() const;

private:
    mutable boost::mutex _mutex;  // guards the records below
    boost::shared_ptr<meridia_conf> _main_conf;
    boost::shared_ptr<user_profile> _profile;
    boost::shared_ptr<game_account> _account;
    std::wstring _res_data;
    unilog_logger* _logger = nullptr;
};

}  // namespace wdra
