// Saving a captured pasture reply: the pasture's file with its animals and the
// help list after a visit to that pasture.
#include "navi/games/farm_catalog.h"
#include "navi/games/qqfarm_data_svc_private.h"

namespace wdra {

// Returns true only when a new pasture record was written. It returns false when the reply does
// not parse, the uid is negative, there is no animal array, the digest is unchanged or a write
// fails.
bool qqfarm_data_svc::save_animals(const request_ptr& /*request*/, const response_ptr& response) {
    static const char* const op = "save_animals";
    Json::Value root;
    if (!parse_json(decode_reply_body(response), root))
        return false;
    // Read from root.user.uId. A missing member yields 0, so it becomes file "animals_0"; only
    // negative uids are rejected.
    const int owner = int_of(json_member(json_member(root, "user"), "uId"));
    if (owner < 0) {
        FARM_LOG(error, "[err: ", op) << "owner uid out of range: " << owner;
        return false;
    }
    const std::string file = "animals_" + std::to_string(owner);
    // The marker shares the file's name and stores the md5 of digest_text, so a later reply with
    // the same digest is recognised as already saved.
    const std::string marker = file;

    const int food = int_of(json_member(root, "animalFood"));
    Json::Value pasture(Json::objectValue);
    pasture["animal_food"] = food;
    std::string digest_text = " | animalFood:" + std::to_string(food);
    // A missing or non-positive server time falls back to the local clock, so every entry gets a
    // positive server_time.
    int server_time = int_of(json_member(json_member(root, "serverTime"), "time"));
    if (server_time <= 0)
        server_time = static_cast<int>(unix_now());

    const Json::Value& animals = json_member(root, "animal");
    // Without an animal array only the food count is stored, hashed from the food-only digest
    // text. The marker is written before the file, so a failed marker write skips the file too.
    // The notice follows only when both succeed, and the call still returns false.
    if (!animals.isArray()) {
        bool written;
        {
            std::lock_guard<std::recursive_mutex> lock(_file_mutex);
            written = write_marker(marker, md5_hex(digest_text), op) && write_db(file, pasture, op);
        }
        if (written)
            notice_get_current_pasture(owner);
        return false;
    }

    Json::Value entries(Json::arrayValue);
    bool hungry_any = false;
    for (const Json::Value& a : animals) {
        Json::Value e(Json::objectValue);
        const int buy_time = int_of(json_member(a, "buyTime"));
        const int animal_id = int_of(json_member(a, "cId"));
        const int grow_time = int_of(json_member(a, "growTime"));
        const int grow_time_next = int_of(json_member(a, "growTimeNext"));
        const int hungry = int_of(json_member(a, "hungry"));
        const int serial = int_of(json_member(a, "serial"));
        e["qq"] = "";
        e["uid"] = owner;
        e["serial"] = serial;
        e["animal_id"] = animal_id;
        e["status"] = int_of(json_member(a, "status"));
        e["status_next"] = int_of(json_member(a, "statusNext"));
        e["buy_time"] = buy_time;
        e["grow_time"] = grow_time;
        e["grow_time_next"] = grow_time_next;
        e["hungry"] = hungry;
        e["total_come"] = int_of(json_member(a, "totalCome"));
        // Harvest time is the buy time plus the catalog's life hours in seconds, summed in 64 bits
        // before clamp_int. For example, buy 1000000 with 48 hours gives 1000000 + 172800 =
        // 1172800.
        e["harvest_time"] = clamp_int(buy_time + 3600LL * animal_catalog::ins().life_hours_of(animal_id));
        e["server_time"] = server_time;
        entries.append(e);
        // Each animal adds only its serial, buy time and growTime + growTimeNext, summed in 64
        // bits, to the digest. A reply that differs only in status, hunger or visit counts hashes
        // the same and is not rewritten.
        digest_text += "{serial:" + std::to_string(serial) + "| buytime:" + std::to_string(buy_time) +
                       "| time:" + std::to_string(static_cast<long long>(grow_time) + grow_time_next) + "}";
        hungry_any = hungry_any || hungry > 0;
    }
    // Runs before the digest check, so the help list is refreshed even when the pasture itself is
    // unchanged.
    update_pasture_help(owner);

    const std::string digest = md5_hex(digest_text);
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        // The digest is compared under the same lock as the write, so two replies cannot both pass
        // the check and then both write. An unchanged pasture still gets the notice.
        if (marker_equals(marker, digest)) {
            notice_get_current_pasture(owner);
            return false;
        }
        pasture["user"]["uid"] = owner;
        pasture["is_hungry"] = hungry_any ? 1 : 0;
        pasture["animals"] = entries;
        // The file is written before the marker. If the marker write fails, the next identical
        // reply is saved again rather than skipped.
        if (!write_db(file, pasture, op) || !write_marker(marker, digest, op))
            return false;
    }
    notice_get_current_pasture(owner);
    return true;
}

}  // namespace wdra
