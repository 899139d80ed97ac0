#include "navi/games/qqfarm_data_svc.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "base/neo.h"
#include "base/text_utls.h"
#include "navi/games/farm_catalog.h"
#include "navi/games/farm_env.h"
#include "navi/games/farm_url.h"
#include "navi/http/http_msg.h"
#include "navi/games/reply_decode.h"
#include "navi/md5.h"
#include "unilog/log_def.h"

#define FARM_LOG(level, tag, op) UNILOG(log_def::asp_main, log_def::level) << tag << "wdra::qqfarm_data_svc::" << op << "] : "

namespace wdra {

namespace {

std::string utf8_text_of(const Json::Value& v) {
    std::wstring out;
    json_to_wstring(v, &out, cp_utf8);
    return wide_to_mb(out, cp_utf8);
}

// A request field's decimal value; 0 when it is missing or out of range.
long long field_number(const qqfarm_data_svc::request_ptr& request, const char* name) {
    const std::string text = post_field(request, name);
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

// A QQ number from a reply member: 64-bit, since QQ numbers pass 2^31.
long long qq_number_of(const Json::Value& v) {
    if (v.isIntegral() || v.isBool())
        return v.isUInt64() && !v.isInt64() ? 0 : v.asInt64();
    if (v.isDouble())
        return v.isConvertibleTo(Json::intValue) ? v.asInt() : 0;
    if (v.isString())
        return std::strtoll(v.asCString(), nullptr, 10);
    return 0;
}

int clamp_int(long long v) {
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

std::string target_of(const qqfarm_data_svc::request_ptr& request) {
    return request ? request->target_url() : std::string();
}

std::string md5_hex(const std::string& text) {
    return md5(text).hex_digest();
}

boost::mutex instance_mutex;
boost::shared_ptr<qqfarm_data_svc> instance;

}  // namespace

// The two QQ-uid maps of one operation, read once (they only change under the
// service's mutex, which the operation holds).
struct qqfarm_data_svc::id_maps {
    bool both_exist = false;
    bool qq2uid_parsed = false;
    bool uid2qq_parsed = false;
    Json::Value qq2uid;
    Json::Value uid2qq;

    explicit id_maps(const qqfarm_data_svc& svc) {
        both_exist = farm_file_exists(svc.db_path("uid2qq.db")) && farm_file_exists(svc.db_path("qq2uid.db"));
        qq2uid_parsed = parse_json(svc.read_db("qq2uid.db"), qq2uid);
        uid2qq_parsed = parse_json(svc.read_db("uid2qq.db"), uid2qq);
    }

    bool uid_of(const std::string& qq_utf8, int* out) const {
        *out = 0;
        const Json::Value& v = json_member(qq2uid, qq_utf8.c_str());
        if (!qq2uid_parsed || !v.isInt())
            return false;
        *out = v.asInt();
        return true;
    }

    bool qq_of(int uid, std::string* out) const {
        *out = "0";
        const Json::Value& v = json_member(uid2qq, std::to_string(uid).c_str());
        if (!uid2qq_parsed || v.isNull())
            return false;
        *out = utf8_text_of(v);
        return true;
    }
};

qqfarm_data_svc::qqfarm_data_svc(const boost::shared_ptr<farm_env>& env, notice_sink sink)
    : _env(env), _sink(std::move(sink)), _will_ripe(env), _filter(env) {
    // The account's data and marker folders hold the farm files alone: what a
    // game window killed mid-write left there goes at the next start.
    if (_env) {
        remove_stale_temp_files(_env->db_file_path(L""));
        remove_stale_temp_files(_env->log_file_path(L""));
    }
}

boost::shared_ptr<qqfarm_data_svc> qqfarm_data_svc::ins() {
    boost::lock_guard<boost::mutex> lock(instance_mutex);
    if (!instance)
        instance.reset(new qqfarm_data_svc(installed_farm_env()));
    return instance;
}

void qqfarm_data_svc::install(const boost::shared_ptr<farm_env>& env) {
    install_farm_env(env);
    boost::shared_ptr<qqfarm_data_svc> fresh(new qqfarm_data_svc(env));
    boost::lock_guard<boost::mutex> lock(instance_mutex);
    instance = fresh;
}

// --- files ----------------------------------------------------------------------

std::wstring qqfarm_data_svc::db_path(const std::string& name) const {
    return _env ? _env->db_file_path(mb_to_wide(name, cp_utf8)) : std::wstring();
}

std::string qqfarm_data_svc::read_db(const std::string& name) const {
    const std::wstring path = db_path(name);
    return path.empty() ? std::string() : read_farm_file(path);
}

bool qqfarm_data_svc::write_db_text(const std::string& name, const std::string& text, const char* op) {
    const std::wstring path = db_path(name);
    if (!path.empty() && write_farm_file(path, text))
        return true;
    FARM_LOG(error, "[err: ", op) << "could not write " << name;
    return false;
}

bool qqfarm_data_svc::write_db(const std::string& name, const Json::Value& value, const char* op) {
    return write_db_text(name, styled_json(value), op);
}

bool qqfarm_data_svc::marker_equals(const std::string& marker, const std::string& digest) const {
    if (!_env)
        return false;
    const std::wstring path = _env->log_file_path(mb_to_wide(marker, cp_utf8));
    return farm_file_exists(path) && read_farm_file(path) == digest;
}

bool qqfarm_data_svc::write_marker(const std::string& marker, const std::string& digest, const char* op) {
    if (_env && write_farm_file(_env->log_file_path(mb_to_wide(marker, cp_utf8)), digest))
        return true;
    FARM_LOG(error, "[err: ", op) << "could not write the marker " << marker;
    return false;
}

// stem_qzone.db / stem_xiaoyou.db = {site key: list}; stem_all.db merges the
// other site's list and the save time.
bool qqfarm_data_svc::write_site_lists(const std::string& stem, int site, const Json::Value& list,
                                       const char* op) {
    const char* own = site_key(site);
    const char* other = site == site_qzone ? "xiaoyou" : "qzone";
    Json::Value per_site(Json::objectValue);
    per_site[own] = list;
    if (!write_db(stem + "_" + own + ".db", per_site, op))
        return false;
    Json::Value all(Json::objectValue);
    all[own] = list;
    Json::Value partner;
    const bool partner_parsed = parse_json(read_db(stem + "_" + other + ".db"), partner);
    const Json::Value& partner_list = json_member(partner, other);
    all[other] = partner_parsed && !partner_list.isNull() ? partner_list : Json::Value(Json::arrayValue);
    all["createtime"] = static_cast<Json::Int>(unix_now());
    return write_db(stem + "_all.db", all, op);
}

// --- notices ----------------------------------------------------------------------

void qqfarm_data_svc::raise(const std::wstring& name, int data, const char* op) {
    try {
        if (_sink) {
            _sink(name, data);
            return;
        }
        boost::shared_ptr<notice_data> notice(new notice_data);
        notice->name = name;
        notice->data = reinterpret_cast<void*>(static_cast<std::intptr_t>(data));
        neo* hub = neo::ins();
        hub->keep_anonymous_data(boost::any(notice));
        hub->sig_notice(notice.get());
    } catch (const std::exception& e) {
        FARM_LOG(error, "[err: ", op) << op << " error! " << e.what();
    } catch (...) {
        FARM_LOG(error, "[err: ", op) << op << " error!";
    }
}

void qqfarm_data_svc::notice_get_current_farm(int owner) {
    raise(L"get_current_farm", owner, "notice_get_current_farm");
}

void qqfarm_data_svc::notice_get_current_pasture(int owner) {
    raise(L"get_current_pasture", owner, "notice_get_current_farm");
}

void qqfarm_data_svc::notice_set_farm_help() {
    raise(L"set_farm_help", 0, "notice_get_current_farm");
}

void qqfarm_data_svc::notice_set_pasture_help() {
    raise(L"set_pasture_help", 0, "notice_get_current_farm");
}

void qqfarm_data_svc::notice_friends_update() {
    raise(L"friends_update", 0, "notice_friends_update");
}

// --- save operations ----------------------------------------------------------------

bool qqfarm_data_svc::save_friends(const request_ptr& request, const response_ptr& response) {
    static const char* const op = "save_friends";
    const int site = classify_farm_url(target_of(request))->site;
    std::string text = decode_reply_body(response);
    const std::string digest = md5_hex(text);
    const std::string marker = site == site_qzone ? "friends_qzone" : "friends_xiaoyou";
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        if (marker_equals(marker, digest)) {
            notice_friends_update();
            return false;
        }
    }
    repair_json_text(text);
    Json::Value root;
    if (!parse_json(text, root))
        return false;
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
            uid2qq[std::to_string(uid)] = uin;
            qq2uid[uin] = uid;
        }
        Json::Value entry(Json::objectValue);
        entry["uId"] = uid;
        entry["uin"] = uin;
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
        if (parse_json(read_db(std::string("friendlist_") + other + ".db"), partner))
            all[other] = json_member(partner, other);
        if (site == site_qzone &&
            (!write_db("uid2qq.db", uid2qq, op) || !write_db("qq2uid.db", qq2uid, op)))
            return false;
        if (!write_db("friendlist_all.db", all, op) || !write_marker(marker, digest, op))
            return false;
    }
    notice_friends_update();
    return true;
}

bool qqfarm_data_svc::save_farmland(const request_ptr& request, const response_ptr& response) {
    static const char* const op = "save_farmland";
    const int site = classify_farm_url(target_of(request))->site;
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
    if (owner_field < 0 || owner_field > INT_MAX) {
        FARM_LOG(error, "[err: ", op) << "owner uid out of range: " << owner_field;
        return false;
    }
    const int owner = static_cast<int>(owner_field);
    const std::string file = "corps_" + std::to_string(owner);
    const std::string marker = "farmland_" + std::to_string(owner);

    _will_ripe.drop_ripened(site, owner);
    const Json::Value& status = json_member(root, "farmlandStatus");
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
    update_farm_help(std::to_wstring(visited), owner, site);

    const Json::Value& dog = json_member(root, "dog");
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
            dry = dry || humidity == 0;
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
        farm["sum"]["weed"] = clamp_int(weed_sum);
        farm["sum"]["pest"] = clamp_int(pest_sum);
        farm["sum"]["humidity"] = dry ? 1 : 0;
        if (!write_db(file, farm, op) || !write_marker(marker, digest, op))
            return false;
    }
    for (const auto& group : groups)
        _will_ripe.add(site, group.second, group.first);
    if (!groups.empty())
        _will_ripe.save();
    notice_get_current_farm(owner);
    return true;
}

bool qqfarm_data_svc::save_animals(const request_ptr& /*request*/, const response_ptr& response) {
    static const char* const op = "save_animals";
    Json::Value root;
    if (!parse_json(decode_reply_body(response), root))
        return false;
    const int owner = int_of(json_member(json_member(root, "user"), "uId"));
    if (owner < 0) {
        FARM_LOG(error, "[err: ", op) << "owner uid out of range: " << owner;
        return false;
    }
    const std::string file = "animals_" + std::to_string(owner);
    const std::string marker = file;

    const int food = int_of(json_member(root, "animalFood"));
    Json::Value pasture(Json::objectValue);
    pasture["animal_food"] = food;
    std::string digest_text = " | animalFood:" + std::to_string(food);
    int server_time = int_of(json_member(json_member(root, "serverTime"), "time"));
    if (server_time <= 0)
        server_time = static_cast<int>(unix_now());

    const Json::Value& animals = json_member(root, "animal");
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
        e["harvest_time"] = clamp_int(buy_time + 3600LL * animal_catalog::ins().life_hours_of(animal_id));
        e["server_time"] = server_time;
        entries.append(e);
        digest_text += "{serial:" + std::to_string(serial) + "| buytime:" + std::to_string(buy_time) +
                       "| time:" + std::to_string(static_cast<long long>(grow_time) + grow_time_next) + "}";
        hungry_any = hungry_any || hungry > 0;
    }
    update_pasture_help(owner);

    const std::string digest = md5_hex(digest_text);
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        if (marker_equals(marker, digest)) {
            notice_get_current_pasture(owner);
            return false;
        }
        pasture["user"]["uid"] = owner;
        pasture["is_hungry"] = hungry_any ? 1 : 0;
        pasture["animals"] = entries;
        if (!write_db(file, pasture, op) || !write_marker(marker, digest, op))
            return false;
    }
    notice_get_current_pasture(owner);
    return true;
}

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

    const std::string whole = md5_hex(styled_json(status));
    if (_filter.contains(whole, 4)) {
        notice_set_farm_help();
        return false;
    }
    _filter.add(whole, 4, "help_data_farm");

    bool written;
    {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        const id_maps maps(*this);
        const long long oldest = unix_now() - 43200;
        Json::Value list(Json::arrayValue);
        if (status.isObject()) {
            for (const std::string& name : status.getMemberNames()) {
                if (name.empty())
                    continue;
                const Json::Value& value = status[name];
                std::string qq;
                int uid = 0;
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
                    if (_filter.contains(styled_json(r), site == site_qzone ? 0 : 2) ||
                        entry["harvest"].asInt() < oldest)
                        continue;
                }
                list.append(entry);
            }
        }
        written = write_site_lists("friends_farm_help", site, list, op);
    }
    if (written)
        notice_set_farm_help();
    return false;
}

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
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    const int site = classify_farm_url(target_of(request))->site;
    if (!parse_json(text, root))
        return false;
    const Json::Value& flags = json_member(root, "userFlag");
    if (flags.isNull())
        return false;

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
        const id_maps maps(*this);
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
                if (static_cast<long long>(b) + pp + g + t == 0)
                    continue;
                Json::Value entry(Json::objectValue);
                entry["qq"] = qq;
                entry["uid"] = uid;
                entry["bianbian"] = b;
                entry["paipai"] = pp;
                entry["touqie"] = t;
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
        written = write_site_lists("friends_pasture_help", site, help, op) &&
                  write_site_lists("friends_pasture_daichan", site, daichan, op);
    }
    if (written)
        notice_set_pasture_help();
    return false;
}

// --- help-list updates ----------------------------------------------------------------

// Rebuilds both lists of an "_all" help file: each entry as {"qq", "uid", counts...}
// read as integers; an entry for which `done` answers true is dropped.
void qqfarm_data_svc::rewrite_help_file(const std::string& file, std::initializer_list<const char*> counts,
                                        const std::function<bool(int list_site, Json::Value& entry)>& done,
                                        const char* op) {
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    Json::Value old;
    if (!parse_json(read_db(file), old))
        return;
    Json::Value fresh(Json::objectValue);
    fresh["createtime"] = static_cast<Json::Int>(unix_now());
    for (const int list_site : {site_qzone, site_xiaoyou}) {
        const char* key = site_key(list_site);
        Json::Value& out = fresh[key] = Json::Value(Json::arrayValue);
        const Json::Value& entries = json_member(old, key);
        if (!entries.isArray())
            continue;
        for (const Json::Value& e : entries) {
            Json::Value r(Json::objectValue);
            const std::string qq = utf8_text_of(json_member(e, "qq"));
            r["qq"] = qq.empty() ? "0" : qq;
            r["uid"] = int_of(json_member(e, "uid"));
            for (const char* name : counts)
                r[name] = int_of(json_member(e, name));
            if (!done(list_site, r))
                out.append(r);
        }
    }
    write_db(file, fresh, op);
}

void qqfarm_data_svc::update_farm_help(const std::wstring& visited_qq, int owner, int site) {
    const std::string visited = wide_to_mb(visited_qq, cp_utf8);
    auto done = [&](int list_site, Json::Value& r) {
        const bool visited_here = list_site == site_qzone
                                      ? site == site_qzone && r["qq"].asString() == visited
                                      : site != site_qzone && r["uid"].asInt() == owner;
        if (!visited_here || !farm_help_due(r))
            return false;
        Json::Value help(Json::objectValue);
        help["qq"] = r["qq"];
        help["uid"] = r["uid"];
        help["harvest"] = r["harvest"];
        if (list_site == site_qzone)
            _filter.add(styled_json(help), 0, r["qq"].asString() + "_0");
        else
            _filter.add(styled_json(help), 2, std::to_string(r["uid"].asInt()) + "_2");
        return true;
    };
    rewrite_help_file("friends_farm_help_all.db", {"harvest", "weed", "pest"}, done, "update_farm_help");
}

void qqfarm_data_svc::update_pasture_help(int owner) {
    auto done = [&](int list_site, Json::Value& r) {
        if (r["uid"].asInt() != owner || !pasture_help_due(r))
            return false;
        if (list_site == site_qzone)
            _filter.add(styled_json(r), 1, r["qq"].asString() + "_1");
        else
            _filter.add(styled_json(r), 3, std::to_string(r["uid"].asInt()) + "_3");
        return true;
    };
    rewrite_help_file("friends_pasture_help_all.db", {"bianbian", "paipai", "touqie"}, done, "update_pasture_help");
}

// --- lookups and page answers ----------------------------------------------------------

bool qqfarm_data_svc::uid_of_qq(const std::wstring& qq, int* out) {
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    return id_maps(*this).uid_of(wide_to_mb(qq, cp_utf8), out);
}

bool qqfarm_data_svc::qq_of_uid(int uid, std::wstring* out) {
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    std::string qq;
    const bool found = id_maps(*this).qq_of(uid, &qq);
    *out = mb_to_wide(qq, cp_utf8);
    return found;
}

void qqfarm_data_svc::fill_ids(Json::Value& list) {
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    const id_maps maps(*this);
    if (!maps.both_exist || !list.isArray())
        return;
    for (Json::Value& entry : list) {
        if (!entry.isObject())
            continue;
        std::string qq = utf8_text_of(json_member(entry, "qq"));
        if (qq.empty())
            qq = "0";
        const int uid = int_of(json_member(entry, "uid"));
        std::string found_qq;
        int found_uid = 0;
        if (qq == "0" && maps.qq_of(uid, &found_qq))
            entry["qq"] = found_qq;
        else if (uid == 0 && maps.uid_of(qq, &found_uid))
            entry["uid"] = found_uid;
    }
}

std::wstring qqfarm_data_svc::farm_json(int owner) {
    if (owner < 0)
        return std::wstring();
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    return mb_to_wide(read_db("corps_" + std::to_string(owner)), cp_utf8);
}

std::wstring qqfarm_data_svc::pasture_json(int owner) {
    if (owner < 0)
        return std::wstring();
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    return mb_to_wide(read_db("animals_" + std::to_string(owner)), cp_utf8);
}

std::wstring qqfarm_data_svc::friends_json() {
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    return mb_to_wide(read_db("friendlist_all.db"), cp_utf8);
}

std::wstring qqfarm_data_svc::help_answer(const std::string& file, bool check_age) {
    Json::Value answer(Json::objectValue);
    answer["qzone"] = Json::Value(Json::arrayValue);
    answer["xiaoyou"] = Json::Value(Json::arrayValue);
    try {
        std::lock_guard<std::recursive_mutex> lock(_file_mutex);
        Json::Value saved;
        if (parse_json(read_db(file), saved) &&
            (!check_age || int_of(json_member(saved, "createtime")) + 86400LL > unix_now())) {
            for (const char* key : {"qzone", "xiaoyou"}) {
                Json::Value list = json_member(saved, key);
                if (!list.isArray())
                    continue;
                fill_ids(list);
                answer[key] = list;
            }
        }
    } catch (const std::exception& e) {
        FARM_LOG(error, "[err: ", "help_answer") << file << ": " << e.what();
    }
    return mb_to_wide(styled_json(answer), cp_utf8);
}

std::wstring qqfarm_data_svc::farm_help_json() {
    return help_answer("friends_farm_help_all.db", true);
}

std::wstring qqfarm_data_svc::pasture_help_json() {
    return help_answer("friends_pasture_help_all.db", true);
}

std::wstring qqfarm_data_svc::pasture_daichan_json() {
    return help_answer("friends_pasture_daichan_all.db", false);
}

}  // namespace wdra
