// The configuration records of the environment (sys_env.h): the two root
// folders with the folder builders every program shares, the installation
// settings, the user's options and the game addresses.
//
// Every record derives from conf_base (its text form) and from the record
// mix-ins; a record's JSON member names are its field names.
#pragma once

#include <string>
#include <vector>

#include "base/record_def.h"
#include "json/conf_utls.h"

namespace wdra {

struct conf_base {
    // The records' text form: "{ ", the items joined by ",", " }".
    virtual std::string to_string() { return std::string(); }
    virtual ~conf_base() = default;
};

// The root folders: `appdata_path` (user data: options, per-user folders,
// temporary files, logs) and `home` (the installation's configuration and
// resources).  Every builder normalises its result and ends in "/".
struct meridia_conf : conf_base,
                      conf_utls<meridia_conf>,
                      smart_def<meridia_conf>,
                      vector_def<meridia_conf>,
                      sptr_vector<meridia_conf>,
                      sptr_map<meridia_conf> {
    std::wstring appdata_path;
    std::wstring home;

    std::string to_string() override;

    std::wstring userdata_path() const;          // <appdata>/_userdata/
    std::wstring temp_path() const;              // <appdata>/_userdata/_temp/
    std::wstring work_temp_path() const;         // the same folder as temp_path
    std::wstring logs_path() const;              // <appdata>/_userdata/_temp/logs/
    std::wstring userconf_path(int user) const;  // <appdata>/_userconf/<user>/
    std::wstring res_path() const;               // <home>/res/
    std::wstring res_data_path(const std::wstring& version) const;  // <home>/res/datas_<v>/
    std::wstring conf_path() const;              // <home>/conf/
    std::wstring skins_path() const;             // <home>/res/skins/
};

// Installation settings (conf/system.db or conf/system.conf); never written.
struct sys_setting : conf_base,
                     conf_utls<sys_setting>,
                     smart_def<sys_setting>,
                     vector_def<sys_setting>,
                     sptr_vector<sys_setting>,
                     sptr_map<sys_setting> {
    std::wstring log_level;
    std::wstring optimize_mem;  // "true": an idle game window may trim its memory
    std::wstring title;         // the main window's title; other programs find it by it
    std::wstring single_win;
    bool is_install = false;
    int mem_limit_size = 200;   // MiB
    int mem_restore_size = 50;  // MiB
    int mem_min_size = 10;      // MiB
    int cpu_filter_step = 0;    // ms
    int cpu_action_delay = 0;   // ms
    int cpu_max_delay = 0;      // ms
    bool cpu_policy_enable = false;
    std::wstring upgrade_api;
    std::wstring version;
    // The product's client service ("host" or "host:port") that the cleaner
    // probes; empty: no probe.
    std::wstring service_host;
    // The pass phrase of the account cipher (the game window's stored account
    // passwords); shipped in the installation's settings, never in the code.
    // Kept out of the text form.
    std::wstring account_phrase;

    std::string to_string() override;
    bool is_optimize_mem() const { return optimize_mem == L"true"; }
};

// The user's options (_userconf/user_options.db); written by the options dialog.
struct user_options : conf_base,
                      conf_utls<user_options>,
                      smart_def<user_options>,
                      vector_def<user_options>,
                      sptr_vector<user_options>,
                      sptr_map<user_options> {
    bool game_opti = false;   // keep game resources in the proxy's caches
    bool start_clock = true;  // start the alarm clock with the main program
    bool open_proxy = false;  // relay through the user's upstream proxy
    bool hook_iecache = false;
    std::wstring proxy_address;
    std::wstring proxy_port;
    std::wstring skin_theme = L"default";
};

// Game and service addresses (urls.db or urls.dat in the knowledge data folder).
struct game_urls : conf_base,
                   conf_utls<game_urls>,
                   smart_def<game_urls>,
                   vector_def<game_urls>,
                   sptr_vector<game_urls>,
                   sptr_map<game_urls> {
    std::wstring workshop_jump;
    std::wstring workshop_url;
    std::wstring virtual_qq_url;
    std::wstring virtual_account_url;
    std::wstring ddt_url;
    std::wstring ddt_pay_url;
    std::wstring ddt_blank;
    std::wstring ddt_pay;
    std::wstring ddt_return;
    std::wstring cropdatas_url;
    std::wstring animaldatas_url;
    std::wstring un_op_games;  // game names joined by "|"
    std::wstring tv_url;
    std::wstring qqgame_virtual_domain;  // host fragments joined by "|"
    std::wstring local_virtual_domain;   // host fragments joined by "|"
    std::wstring can_repeat;             // game names joined by "|"
    std::wstring bbs_domain;
    std::wstring online_account_domain;
    std::wstring net_env_url;

    // The non-empty pieces of a "|" list, in order.
    static std::vector<std::wstring> split_list(const std::wstring& list);
    // Whether `name` equals (exactly) one piece of the list.
    static bool is_listed(const std::wstring& list, const std::wstring& name);
};

}  // namespace wdra
