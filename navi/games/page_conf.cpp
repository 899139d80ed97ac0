/*
 * Loads per-page settings files into maps of known keys with defaults, and hands each settings
 * type out as one process-wide shared record. load_from picks the scrambled ".db" file when it
 * exists, else the plain ".conf". load reads and unscrambles the text, and load_text overwrites
 * every known key from the parsed JSON. Each holder's ins() builds its record on the first call
 * through load_once.
 */
#include "navi/games/page_conf.h"

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "text/text_utls.h"
#include "json/jsoncpp_read.h"
#include "unilog/log_def.h"
#include "navi/navi_env.h"

namespace wdra {

bool page_conf::load(const std::wstring& path, bool scrambled) {
    std::string text = read_file(path);
    // Unscrambling comes before base64 decoding; an empty result from either path keeps the
    // defaults.
    if (scrambled)
        text = base64_decode_text(db_unscramble(text));
    if (text.empty())
        return false;
    if (load_text(text))
        return true;
    UNILOG(log_def::asp_main, log_def::error)
        << "[err: wdra::page_conf::load] : " << wide_to_mb(path, cp_utf8) << " is not readable; defaults kept";
    return false;
}

bool page_conf::load_from(const std::wstring& folder, const std::wstring& name) {
    const std::wstring db = normalize_path(folder + L"/" + name + L".db");
    boost::system::error_code ec;
    // The error_code overload reports a failed query as absent instead of throwing; once the ".db"
    // exists, the ".conf" is never tried, even if loading fails.
    if (boost::filesystem::exists(boost::filesystem::path(db), ec))
        return load(db, true);
    return load(normalize_path(folder + L"/" + name + L".conf"), false);
}

bool page_conf::load_text(const std::string& text) {
    Json::Value root;
    if (!json::jsoncpp_parse_classic(text, root, true) || !root.isObject())
        return false;
    // Only keys already in the map are read, so unknown JSON members are ignored; for example
    // {"open_proxy": true, "main_url": 5} sets "true" and "".
    for (auto& item : values) {
        const Json::Value& v = root[item.first];
        if (v.isString())
            item.second = mb_to_wide(v.asString(), cp_utf8);
        else if (v.isBool())
            item.second = v.asBool() ? L"true" : L"false";
        else
            item.second.clear();
    }
    return true;
}

std::wstring page_conf::get(const std::string& key) const {
    auto it = values.find(key);
    // An unknown key yields "", so is_on reports false for it.
    return it == values.end() ? std::wstring() : it->second;
}

qqfarm_conf::qqfarm_conf()
    : page_conf({{"open_proxy", L"false"},
                 {"open_cache", L"false"},
                 {"open_record", L"false"},
                 {"main_url", L""},
                 {"js_url", L""},
                 {"qzone_host", L""},
                 {"user_qzone_host", L""},
                 {"xiaoyou_host", L""},
                 {"image_host", L""}}) {}

account_config::account_config()
    : page_conf({{"open_proxy", L"false"}, {"open_cache", L"false"}, {"open_record", L"false"}}) {}

fm_config::fm_config() : page_conf({{"music_host", L""}, {"music_domain", L""}}) {}

namespace {

template <class Conf>
std::shared_ptr<const Conf> load_once(const wchar_t* name) {
    // The load result is dropped: a failed load leaves the defaults in the record.
    auto conf = std::make_shared<Conf>();
    conf->load_from(navi_env::ins()->conf_path(), name);
    return conf;
}

}  // namespace

// Built on the window thread before the proxy thread exists; statics make the
// first use safe anyway.
std::shared_ptr<const qqfarm_conf> qqfarm_conf_holder::ins() {
    // The file is read only on the first call; later calls return the same record without
    // reloading.
    static const std::shared_ptr<const qqfarm_conf> conf = load_once<qqfarm_conf>(L"qqfarm");
    return conf;
}

std::shared_ptr<const account_config> account_config_holder::ins() {
    static const std::shared_ptr<const account_config> conf = load_once<account_config>(L"account");
    return conf;
}

std::shared_ptr<const fm_config> fm_config_holder::ins() {
    static const std::shared_ptr<const fm_config> conf = load_once<fm_config>(L"wdfm");
    return conf;
}

}  // namespace wdra
