// Saving a captured farmland reply: the farm's file, the groups of its plots
// that ripen later and the help list after a visit to that farm.
#include <cerrno>
#include <cstdlib>
#include <map>

#include "navi/games/farm_catalog.h"
#include "navi/games/farm_url.h"
#include "navi/games/qqfarm_data_svc_private.h"

namespace wdra {

namespace {

// A request field's decimal value; 0 when it is missing or out of range.
long long field_number(const qqfarm_data_svc::request_ptr& request, const char* name) {
    // strtoll gives 0 for text that is not a number, and ERANGE is mapped to 0 too. So "abc" and
    // an out-of-range value both read as 0.
    const std::string text = post_field(request, name);
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

// A QQ number from a reply member: 64-bit, since QQ numbers pass 2^31.
long long qq_number_of(const Json::Value& v) {
    // Integers that fit only in an unsigned 64-bit value give 0, and a bool gives 0 or 1.
    if (v.isIntegral() || v.isBool())
        return v.isUInt64() && !v.isInt64() ? 0 : v.asInt64();
    if (v.isDouble())
        return v.isConvertibleTo(Json::intValue) ? v.asInt() : 0;
    if (v.isString())
        return std::strtoll(v.asCString(), nullptr, 10);
    return 0;
}

}  // namespace

bool qqfarm_data_svc::save_farmland(const request_ptr& request, const response_ptr& response) {
    static const char* const op = "save_farmland";
    const int site = classify_farm_url(target_of(request))->site;
    // Ids come from the request's ownerId and uinX fields first. The reply's user member is
    // consulted only when both are 0.
    long long owner_field = field_number(request, "ownerId");
    long long visited = field_number(request, "uinX");

    Json::Value root;
    if (!parse_json(decode_reply_body(response), root))
        return false;
    if (owner_field == 0 && visited == 0) {
        const Json::Value& user = json_member(root, "user");
        owner_field = int_of(json_member(user, "uId"));
        visited = qq_number_of(json_member(user, "uinLogin"));
    }
    // Checked against int range because the uid is narrowed to int for the file names and the
    // record.
    if (owner_field < 0 || owner_field > INT_MAX) {
        FARM_LOG(error, "[err: ", op) << "owner uid out of range: " << owner_field;
        return false;
    }
    const int owner = static_cast<int>(owner_field);
    const std::string file = "corps_" + std::to_string(owner);
    // The data file ("corps_") and the digest marker ("farmland_") use different names for the
    // same uid.
    const std::string marker = "farmland_" + std::to_string(owner);

    // Already ripened groups of this owner are dropped before anything else, and fresh groups are
    // added after the write below.
    _will_ripe.drop_ripened(site, owner);
    const Json::Value& status = json_member(root, "farmlandStatus");
    // Without farmlandStatus the farm file is overwritten with empty text and the marker is left
    // as it is.
    if (status.isNull()) {
        bool written;
        {
            std::lock_guard<std::recursive_mutex> lock(_file_mutex);
            written = write_db_text(file, std::string(), op);
        }
        if (written)
            notice_get_current_farm(owner);
        return false;
    }
    // The help list is updated before the digest check, so it is refreshed even for an unchanged
    // farm.
    update_farm_help(std::to_wstring(visited), owner, site);

    const Json::Value& dog = json_member(root, "dog");
    // The digest covers both the plots and the dog, so a change in either forces a rewrite.
    const std::string digest = md5_hex(styled_json(status) + styled_json(dog));
    std::map<std::wstring, farm_will_ripe> groups;
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        if (marker_equals(marker, digest)) {
            notice_get_current_farm(owner);
            return false;
        }
        Json::Value farm(Json::objectValue);
        farm["user"]["uid"] = owner;
        farm["crops"] = Json::Value(Json::arrayValue);
        farm["dog"] = Json::Value(Json::objectValue);
        farm["sum"] = Json::Value(Json::objectValue);
        farm["dog"]["dog_id"] = dog.isNull() ? 0 : json_member(dog, "dogId").asInt();
        farm["dog"]["is_hungry"] = dog.isNull() ? 0 : json_member(dog, "isHungry").asInt();
        if (!status.isArray())
            return true;

        const long long now = unix_now();
        long long weed_sum = 0, pest_sum = 0;
        bool dry = false;
        Json::ArrayIndex i = 0;
        for (const Json::Value& plot : status) {
            Json::Value crop(Json::objectValue);
            const int crop_id = int_of(json_member(plot, "a"));
            const int plant_time = int_of(json_member(plot, "q"));
            const int weed = int_of(json_member(plot, "f"));
            const int pest = int_of(json_member(plot, "g"));
            const int humidity = int_of(json_member(plot, "h"));
            // An empty plot (plant time 0) has ripe time 0. Otherwise the catalog's grow hours are
            // added in seconds: plant 1000 with 10 hours gives 37000.
            const int ripe_time =
                plant_time == 0
                    ? 0
                    : clamp_int(plant_time + 3600LL * seed_catalog::ins().grow_hours_of(crop_id));
            crop["crop_id"] = crop_id;
            crop["crop_status"] = int_of(json_member(plot, "b"));
            crop["weed"] = weed;
            crop["pest"] = pest;
            crop["humidity"] = humidity;
            crop["health"] = int_of(json_member(plot, "i"));
            crop["harvest_times"] = int_of(json_member(plot, "j"));
            crop["plant_time"] = plant_time;
            crop["ripe_time"] = ripe_time;
            crop["output"] = int_of(json_member(plot, "k"));
            crop["min_num"] = int_of(json_member(plot, "l"));
            crop["leavings"] = int_of(json_member(plot, "m"));
            crop["bitmap"] = int_of(json_member(plot, "bitmap"));
            crop["pid"] = int_of(json_member(plot, "pId"));
            farm["crops"][i++] = crop;
            weed_sum += weed;
            pest_sum += pest;
            // One plot with humidity 0 is enough to mark the whole farm dry (sum humidity 1).
            dry = dry || humidity == 0;
            // Only plots ripening now or later are grouped, counting plots per will_ripe_key. The
            // group time is cut to the minute: 37000 becomes 36960.
            if (ripe_time >= now) {
                const std::wstring key = will_ripe_key(owner, crop_id, ripe_time);
                auto found = groups.find(key);
                if (found == groups.end()) {
                    farm_will_ripe group;
                    group.uid = owner;
                    group.crop_id = crop_id;
                    group.ripe_time = ripe_time / 60 * 60;
                    group.amount = 1;
                    groups.emplace(key, group);
                } else {
                    ++found->second.amount;
                }
            }
        }
        // Weed and pest are summed in 64 bits so that many plots cannot overflow before clamp_int.
        farm["sum"]["weed"] = clamp_int(weed_sum);
        farm["sum"]["pest"] = clamp_int(pest_sum);
        farm["sum"]["humidity"] = dry ? 1 : 0;
        // On a failed write the function returns before any ripening group is added.
        if (!write_db(file, farm, op) || !write_marker(marker, digest, op))
            return false;
    }
    // Groups are added after the file lock is released, and the ripening store is saved only when
    // there is at least one group.
    for (const auto& group : groups)
        _will_ripe.add(site, group.second, group.first);
    if (!groups.empty())
        _will_ripe.save();
    notice_get_current_farm(owner);
    return true;
}

}  // namespace wdra
