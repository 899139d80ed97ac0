/*
 * Writes the text form of the root-folder and installation-settings records and builds the folders
 * derived from the two roots. Each folder builder appends to a root, or to another builder's
 * result, and passes the string through normalize_path. game_urls' helpers split "|" lists and
 * test whether a name is on one.
 */
#include "base/conf_def.h"

#include <sstream>

#include "json/jsoncpp_write.h"
#include "text/text_utls.h"

namespace wdra {

std::string meridia_conf::to_string() {
    std::ostringstream out;
    out << "{ ";
    write_json_pair(out, "appdata_path", appdata_path) << ",";
    // Only the two roots are written.
    write_json_pair(out, "home", home) << " }";
    return out.str();
}

std::wstring meridia_conf::userdata_path() const { return normalize_path(appdata_path + L"/_userdata/"); }
std::wstring meridia_conf::temp_path() const { return normalize_path(userdata_path() + L"/_temp/"); }
// Appends "_temp/" directly to userdata_path, which ends in "/". This reaches the folder that
// temp_path reaches through an extra "/".
std::wstring meridia_conf::work_temp_path() const { return normalize_path(userdata_path() + L"_temp/"); }
std::wstring meridia_conf::logs_path() const { return normalize_path(temp_path() + L"/logs/"); }
// The user number is written in decimal, so 0 (nobody signed in) gives <appdata>/_userconf/0/.
std::wstring meridia_conf::userconf_path(int user) const {
    return normalize_path(appdata_path + L"/_userconf/" + std::to_wstring(user) + L"/");
}
std::wstring meridia_conf::res_path() const { return normalize_path(home + L"/res/"); }
std::wstring meridia_conf::res_data_path(const std::wstring& version) const {
    return normalize_path(res_path() + L"datas_" + version + L"/");
}
std::wstring meridia_conf::conf_path() const { return normalize_path(home + L"/conf/"); }
std::wstring meridia_conf::skins_path() const { return normalize_path(res_path() + L"skins/"); }

// Seven settings are written, numbers unquoted. The memory minimum, the CPU settings, is_install,
// upgrade_api, service_host and account_phrase are left out, so the phrase never appears in this
// text.
std::string sys_setting::to_string() {
    std::ostringstream out;
    out << "{ ";
    write_json_pair(out, "title", title) << ",";
    write_json_pair(out, "optimize_mem", optimize_mem) << ",";
    out << " \"mem_limit_size\" : " << mem_limit_size << ",";
    write_json_pair(out, "single_win", single_win) << ",";
    out << " \"mem_restore_size\" : " << mem_restore_size << ",";
    write_json_pair(out, "version", version) << ",";
    write_json_pair(out, "log_level", log_level) << " }";
    return out.str();
}

std::vector<std::wstring> game_urls::split_list(const std::wstring& list) {
    std::vector<std::wstring> pieces;
    std::wstring::size_type start = 0;
    // The <= runs one more pass after the last bar so the final piece is read. For example,
    // "a||b|" gives start 0 → "a", start 2 → nothing, start 3 → "b", start 5 → nothing, then start
    // 6 ends the loop: {a, b}.
    while (start <= list.size()) {
        std::wstring::size_type bar = list.find(L'|', start);
        if (bar == std::wstring::npos)
            bar = list.size();
        // This check drops empty pieces, so an empty list yields no pieces.
        if (bar > start)
            pieces.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
    return pieces;
}

// The match is exact and case-sensitive. An empty name never matches, because empty pieces are
// dropped.
bool game_urls::is_listed(const std::wstring& list, const std::wstring& name) {
    for (const std::wstring& piece : split_list(list))
        if (piece == name)
            return true;
    return false;
}

}  // namespace wdra
