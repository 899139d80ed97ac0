// Page settings of the game window's page controls: a small JSON object of
// text switches and hosts, read once per process from the configuration
// folder.  "<name>.db" (scrambled) is read when it exists, else "<name>.conf"
// (plain); an existing ".db" that cannot be read leaves the defaults and
// "<name>.conf" is not tried.  A switch is on only when its text is exactly
// "true".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wdra {

// The values of a settings file by key.  load() keeps the defaults when the
// text is empty or no JSON; otherwise every known key takes the file's value:
// a text as it stands, a boolean as "true" or "false", and a missing, null or
// other member as "" (which replaces the default).
class page_conf {
public:
    // The known keys with their defaults.
    explicit page_conf(std::map<std::string, std::wstring> defaults) : values(std::move(defaults)) {}

    // Reads one file, scrambled or plain; false when the defaults were kept.
    bool load(const std::wstring& path, bool scrambled);
    // Reads "<folder>/<name>.db" or else "<folder>/<name>.conf".
    bool load_from(const std::wstring& folder, const std::wstring& name);
    // Fills the record from a JSON text; false when it does not parse.
    bool load_text(const std::string& text);

    std::wstring get(const std::string& key) const;
    bool is_on(const std::string& key) const { return get(key) == L"true"; }

    std::map<std::string, std::wstring> values;
};

// The farm and QQ game pages' settings ("qqfarm"): open_proxy, open_cache,
// open_record, main_url, js_url, and the hosts the farm refuses to leave for
// (qzone_host, user_qzone_host, xiaoyou_host, image_host; empty: that test is off).
struct qqfarm_conf : page_conf {
    qqfarm_conf();
};
// The account page's settings ("account"): open_proxy, open_cache, open_record.
struct account_config : page_conf {
    account_config();
};
// The radio page's settings ("wdfm"): music_host, music_domain.
struct fm_config : page_conf {
    fm_config();
};

// The process's records, loaded on first use from the game environment's
// configuration folder.
class qqfarm_conf_holder {
public:
    static std::shared_ptr<const qqfarm_conf> ins();
};
class account_config_holder {
public:
    static std::shared_ptr<const account_config> ins();
};
class fm_config_holder {
public:
    static std::shared_ptr<const fm_config> ins();
};

}  // namespace wdra
