// Saving a captured reply of the friends' pasture flags: the lists of friends
// whose pasture wants help and of those with animals about to give birth.
#include <cstdlib>

#include "navi/games/farm_url.h"
#include "navi/games/qqfarm_data_svc_private.h"

namespace wdra {

// Always returns false. Its effect is the two written lists and the notice.
bool qqfarm_data_svc::save_pasturestatus_filter(const request_ptr& request, const response_ptr& response) {
    static const char* const op = "save_pasturestatus_filter";
    std::string text = decode_reply_body(response);
    Json::Value root;
    if (!parse_json(text, root))
        return false;
    // A flag that holds the server time less one second means "set".
    const long long p = int_of(json_member(root, "serverTime"));
    for (const char* flag : {"\"b\":", "\"p\":"}) {
        const std::string from = flag + std::to_string(p - 1);
        const std::string to = std::string(flag) + "1";
        // The search resumes after the inserted text, so a replacement is never matched again.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    const int site = classify_farm_url(target_of(request))->site;
    if (!parse_json(text, root))
        return false;
    const Json::Value& flags = json_member(root, "userFlag");
    if (flags.isNull())
        return false;

    // The whole flag object is hashed and checked against filter slot 5. A new one is recorded
    // before the "success" check below, so even a failed reply's flags count as seen.
    const std::string whole = md5_hex(styled_json(flags));
    if (_filter.contains(whole, 5)) {
        notice_set_pasture_help();
        return false;
    }
    _filter.add(whole, 5, "help_data_pasture");
    if (utf8_text_of(json_member(root, "msg")) != "success") {
        FARM_LOG(debug, "[dbg: ", op) << "save_pasturestatus_filter:status=false;";
        return false;
    }

    bool written;
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        const id_maps maps(*this, op);
        if (maps.read_failed)
            return false;
        Json::Value help(Json::arrayValue);
        Json::Value daichan(Json::arrayValue);
        if (flags.isObject()) {
            for (const std::string& name : flags.getMemberNames()) {
                if (name.empty())
                    continue;
                const Json::Value& value = flags[name];
                const int uid = std::atoi(name.c_str());
                const int b = int_of(json_member(value, "b"));
                const int pp = int_of(json_member(value, "p"));
                const int g = int_of(json_member(value, "g"));
                const int t = int_of(json_member(value, "t"));
                std::string qq;
                maps.qq_of(uid, &qq);
                // Friends with all four counts zero are skipped. The sum is taken in 64 bits so
                // large counts cannot wrap to zero.
                if (static_cast<long long>(b) + pp + g + t == 0)
                    continue;
                Json::Value entry(Json::objectValue);
                entry["qq"] = qq;
                entry["uid"] = uid;
                entry["bianbian"] = b;
                entry["paipai"] = pp;
                entry["touqie"] = t;
                // A friend enters the help list when b + p + t is positive and the entry is not in
                // the filter (slot 1 for QZone, 3 otherwise). Independently, a friend enters the
                // birth list when g is positive and not in slot 6, so one friend can land in both
                // lists.
                if (static_cast<long long>(b) + pp + t > 0 &&
                    !_filter.contains(styled_json(entry), site == site_qzone ? 1 : 3))
                    help.append(entry);
                Json::Value birth(Json::objectValue);
                birth["qq"] = qq;
                birth["uid"] = uid;
                birth["daichan"] = g;
                if (g > 0 && !_filter.contains(styled_json(birth), 6))
                    daichan.append(birth);
            }
        }
        // The birth list is written only when the help list was written, and the notice only when
        // both were.
        written = write_site_lists("friends_pasture_help", site, help, op) &&
                  write_site_lists("friends_pasture_daichan", site, daichan, op);
    }
    if (written)
        notice_set_pasture_help();
    return false;
}

}  // namespace wdra
