// Saving a captured friend-list reply: the site's list, the list of both sites
// and, from QZone, the QQ-uid maps.
#include "navi/games/farm_url.h"
#include "navi/games/qqfarm_data_svc_private.h"

namespace wdra {

// The digest is taken from the decoded text before it is repaired, so an identical raw reply is
// caught before any parsing. An unchanged reply still gets the notice.
bool qqfarm_data_svc::save_friends(const request_ptr& request, const response_ptr& response) {
    static const char* const op = "save_friends";
    const int site = classify_farm_url(target_of(request))->site;
    std::string text = decode_reply_body(response);
    const std::string digest = md5_hex(text);
    // Each site has its own marker, so the QZone and xiaoyou lists are tracked apart.
    const std::string marker = site == site_qzone ? "friends_qzone" : "friends_xiaoyou";
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        if (marker_equals(marker, digest)) {
            notice_friends_update();
            return false;
        }
    }
    // Line breaks are stripped first. Text that still fails to parse is rebuilt from the objects
    // that parse on their own.
    repair_json_text(text);
    Json::Value root;
    if (!parse_json(text, root))
        return false;
    // A non-array root is not saved. A null root iterates nothing and writes null lists.
    if (!root.isArray() && !root.isNull())
        return true;

    Json::Value list, uid2qq, qq2uid;  // null until their first element
    Json::ArrayIndex i = 0;
    for (const Json::Value& item : root) {
        const int uid = int_of(json_member(item, "uId"));
        const std::string uin = utf8_text_of(json_member(item, "uin"));
        std::wstring name;
        json_to_wstring(json_member(item, "userName"), &name, cp_acp);
        if (site == site_qzone) {
            // QZone replies also build both id maps. A uid or QQ number that appears twice keeps
            // its last item.
            uid2qq[std::to_string(uid)] = uin;
            qq2uid[uin] = uid;
        }
        Json::Value entry(Json::objectValue);
        entry["uId"] = uid;
        entry["uin"] = uin;
        // The name is read with the ANSI code page, then stored as UTF-8 in base64.
        entry["userName"] = base64_encode_text(wide_to_mb(name, cp_utf8));
        entry["headPic"] = utf8_text_of(json_member(item, "headPic"));
        entry["yellowlevel"] = int_of(json_member(item, "yellowlevel"));
        entry["yellowstatus"] = int_of(json_member(item, "yellowstatus"));
        entry["money"] = int_of(json_member(item, "money"));
        entry["exp"] = int_of(json_member(item, "exp"));
        list[i++] = entry;
    }

    const char* own = site_key(site);
    const char* other = site == site_qzone ? "xiaoyou" : "qzone";
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        Json::Value per_site(Json::objectValue);
        per_site[own] = list;
        if (!write_db(std::string("friendlist_") + own + ".db", per_site, op))
            return false;
        Json::Value all(Json::objectValue);
        all[own] = list;
        Json::Value partner;
        // The other site's list is merged in when its file parses. Another result that is not a
        // failure leaves that key out of friendlist_all.
        const source got = read_source(std::string("friendlist_") + other + ".db", partner, op);
        if (got == source::failed)
            return false;
        if (got == source::parsed)
            all[other] = json_member(partner, other);
        // The id maps are written only for QZone, and before the combined list.
        if (site == site_qzone &&
            (!write_db("uid2qq.db", uid2qq, op) || !write_db("qq2uid.db", qq2uid, op)))
            return false;
        // The marker is written last. Any earlier failure leaves the old digest, so the same reply
        // is processed again next time.
        if (!write_db("friendlist_all.db", all, op) || !write_marker(marker, digest, op))
            return false;
    }
    notice_friends_update();
    return true;
}

}  // namespace wdra
