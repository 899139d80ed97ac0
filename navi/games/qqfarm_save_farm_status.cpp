// Saving a captured reply of the friends' farm states: the lists of friends
// whose farm can be harvested, weeded or rid of pests.
#include <cstdlib>

#include "navi/games/farm_url.h"
#include "navi/games/qqfarm_data_svc_private.h"

namespace wdra {

// Always returns false. Its effect is the written help lists and the notice.
bool qqfarm_data_svc::save_farmstatus_filter(const request_ptr& request, const response_ptr& response) {
    static const char* const op = "save_farmstatus_filter";
    if (!farm_file_exists(db_path("uid2qq.db")) || !farm_file_exists(db_path("qq2uid.db"))) {
        notice_set_farm_help();  // the QQ-uid maps come from a QZone friend list, not seen yet
        return false;
    }
    const std::string text = decode_reply_body(response);
    const int site = classify_farm_url(target_of(request))->site;
    Json::Value root;
    if (!parse_json(text, root))
        return false;
    const Json::Value& status = json_member(root, "status");
    if (status.isNull())
        return false;

    // The whole status object, in styled form, is hashed and checked against filter slot 4. A
    // repeat only repeats the notice; a new one is recorded there under "help_data_farm".
    const std::string whole = md5_hex(styled_json(status));
    if (_filter.contains(whole, 4)) {
        notice_set_farm_help();
        return false;
    }
    _filter.add(whole, 4, "help_data_farm");

    bool written;
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        // The QQ-uid maps are read while holding the file lock; if reading fails, nothing is
        // written.
        const id_maps maps(*this, op);
        if (maps.read_failed)
            return false;
        // 43200 seconds is 12 hours. Harvest times older than that are dropped below.
        const long long oldest = unix_now() - 43200;
        Json::Value list(Json::arrayValue);
        if (status.isObject()) {
            for (const std::string& name : status.getMemberNames()) {
                if (name.empty())
                    continue;
                const Json::Value& value = status[name];
                std::string qq;
                int uid = 0;
                // QZone keys are QQ numbers and must map to a non-zero uid. Other sites key by uid
                // and store qq "0". Either way a zero uid skips the friend.
                if (site == site_qzone) {
                    qq = name;
                    if (!maps.uid_of(name, &uid) || uid == 0)
                        continue;
                } else {
                    uid = std::atoi(name.c_str());
                    qq = "0";
                    if (uid == 0)
                        continue;
                }
                // Member "1" carries the harvest time, while the presence of "2" or "3" alone sets
                // the weed or pest flag.
                const bool has_harvest = value.isObject() && value.isMember("1");
                Json::Value entry(Json::objectValue);
                entry["qq"] = qq;
                entry["uid"] = uid;
                entry["harvest"] = has_harvest ? int_of(value["1"]) : 0;
                entry["weed"] = value.isObject() && value.isMember("2") ? 1 : 0;
                entry["pest"] = value.isObject() && value.isMember("3") ? 1 : 0;
                if (has_harvest) {
                    Json::Value r(Json::objectValue);
                    r["qq"] = entry["qq"];
                    r["uid"] = entry["uid"];
                    r["harvest"] = entry["harvest"];
                    // A harvest entry is dropped when its qq/uid/harvest record is in the filter
                    // (slot 0 for QZone, 2 otherwise) or its time is older than 12 hours. For
                    // example, at now 100000 a harvest of 50000 is below 56800 and dropped.
                    // Entries without "1" are always kept.
                    if (_filter.contains(styled_json(r), site == site_qzone ? 0 : 2) ||
                        entry["harvest"].asInt() < oldest)
                        continue;
                }
                list.append(entry);
            }
        }
        // The list is written even when empty, which replaces the previous list for this site.
        written = write_site_lists("friends_farm_help", site, list, op);
    }
    if (written)
        notice_set_farm_help();
    return false;
}

}  // namespace wdra
