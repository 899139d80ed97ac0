#include "navi/games/farm_stores.h"

#include <algorithm>
#include <vector>

#include "text/text_utls.h"
#include "navi/games/farm_env.h"
#include "navi/games/farm_url.h"
#include "navi/games/qqfarm_data_svc.h"
#include "navi/games/reply_decode.h"
#include "navi/md5.h"

namespace wdra {

namespace {

Json::Value entry_json(int uid, int crop_id, int ripe_time, int amount, int is_remind) {
    Json::Value e(Json::objectValue);
    e["crop_id"] = crop_id;
    e["amount"] = amount;
    e["ripe_time"] = ripe_time;
    e["uid"] = uid;
    e["is_remind"] = is_remind;
    return e;
}

// The store's list in `value` = {key: [entries]}, made when it is not there.
Json::Value& list_in(Json::Value& value, const char* key) {
    if (!value.isObject() || !value[key].isArray()) {
        value = Json::Value(Json::objectValue);
        value[key] = Json::Value(Json::arrayValue);
    }
    return value[key];
}

// Joins the entries of a {key: [entries]} text to the store's list in
// `value` and enters each entry's key. The store's own entries follow the
// text's, which do not come in again under a key the store knows (one it
// dropped stays dropped); a reminder marked in either is marked. Text that
// does not read as such a list, or an entry that is no object, is damaged.
found join_list(const std::string& text, const char* key, Json::Value& value, std::set<std::wstring>& keys) {
    Json::Value& mine = list_in(value, key);
    Json::Value root;
    const Json::Value* list = nullptr;
    if (!parse_json(text, root) || !(list = &json_member(root, key))->isArray())
        return holds_text(text) ? found::damaged : found::joined;
    bool whole = true;
    const std::set<std::wstring> known = keys;
    Json::Value all(Json::arrayValue);
    for (const Json::Value& e : *list) {
        if (!e.isObject()) {
            whole = false;
            continue;
        }
        const std::wstring k = will_ripe_key(int_of(e["uid"]), int_of(e["crop_id"]), int_of(e["ripe_time"]));
        if (known.count(k)) {
            if (int_of(e["is_remind"]))
                for (Json::Value& m : mine)
                    if (will_ripe_key(int_of(m["uid"]), int_of(m["crop_id"]), int_of(m["ripe_time"])) == k)
                        m["is_remind"] = 1;
            continue;
        }
        all.append(e);
        keys.insert(k);
    }
    for (const Json::Value& e : mine)
        all.append(e);
    mine = all;
    return whole ? found::joined : found::damaged;
}

// Reads the store's file into the list (join_list); damage marks the file,
// which is set aside at the next save.
void load_list(store_file& file, const char* key, Json::Value& value, std::set<std::wstring>& keys) {
    list_in(value, key);
    const file_text f = read_farm_store(file);
    if (f.what == file_text::ok && join_list(f.text, key, value, keys) == found::damaged)
        file.damaged();
}

// Saves the list under the store's turn: what another process saved since
// is joined first. A file whose last read failed is read first.
bool save_list(store_file& file, const char* key, Json::Value& value, std::set<std::wstring>& keys) {
    if (file.read_failed())
        load_list(file, key, value, keys);
    return save_farm_store(
        file, [&value] { return styled_json(value); },
        [&](const std::string& text) { return join_list(text, key, value, keys); });
}

std::string db_file(const boost::shared_ptr<farm_env>& env, const wchar_t* name) {
    return env ? wide_to_mb(env->db_file_path(name), cp_utf8) : std::string();
}

}  // namespace

std::wstring will_ripe_key(int uid, int crop_id, int ripe_time) {
    return std::to_wstring(uid) + L"_" + std::to_wstring(crop_id) + L"_" +
           std::to_wstring(ripe_time / 60);
}

will_ripe_store::will_ripe_store(const boost::shared_ptr<farm_env>& env)
    : _qzone_file(db_file(env, L"qzone_will_ripe.db")), _xiaoyou_file(db_file(env, L"xiaoyou_will_ripe.db")) {
    load_list(_qzone_file, "qzone", _qzone, _qzone_keys);
    load_list(_xiaoyou_file, "xiaoyou", _xiaoyou, _xiaoyou_keys);
}

will_ripe_store& will_ripe_store::ins() {
    return qqfarm_data_svc::ins()->will_ripe();
}

Json::Value& will_ripe_store::list_of(int site) {
    return site == site_qzone ? _qzone["qzone"] : _xiaoyou["xiaoyou"];
}

std::set<std::wstring>& will_ripe_store::keys_of(int site) {
    return site == site_qzone ? _qzone_keys : _xiaoyou_keys;
}

bool will_ripe_store::has_key(int site, const std::wstring& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    return keys_of(site).count(key) != 0;
}

void will_ripe_store::add(int site, const farm_will_ripe& entry, const std::wstring& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (keys_of(site).count(key))
        return;
    if (list_of(site).size() > 550)
        purge_locked(site);
    list_of(site).append(
        entry_json(entry.uid, entry.crop_id, entry.ripe_time, entry.amount, entry.is_remind));
    keys_of(site).insert(key);
}

bool will_ripe_store::drop_ripened(int site, int owner) {
    std::lock_guard<std::mutex> lock(_mutex);
    const long long now = unix_now();
    Json::Value& list = list_of(site);
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& e : list)
        if (int_of(e["ripe_time"]) > now || int_of(e["uid"]) != owner)
            kept.append(e);
    if (kept.size() == list.size())
        return true;
    list = kept;
    return save_locked();
}

bool will_ripe_store::purge(int site) {
    std::lock_guard<std::mutex> lock(_mutex);
    return purge_locked(site);
}

bool will_ripe_store::purge_locked(int site) {
    const long long since = unix_now() - 900;
    Json::Value& list = list_of(site);
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& e : list)
        if (int_of(e["ripe_time"]) >= since)
            kept.append(e);
    list = kept;
    return save_locked();
}

bool will_ripe_store::set_reminded(int site, int uid, int crop_id, int ripe_time) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (Json::Value& e : list_of(site)) {
        if (int_of(e["uid"]) == uid && int_of(e["crop_id"]) == crop_id &&
            int_of(e["ripe_time"]) / 60 == ripe_time / 60) {
            e["is_remind"] = 1;
            return save_locked();
        }
    }
    return true;
}

std::wstring will_ripe_store::farm_wait_json(int site) {
    std::lock_guard<std::mutex> lock(_mutex);
    purge_locked(site);
    const long long until = unix_now() + 86400;
    std::vector<Json::Value> soon;
    for (const Json::Value& e : list_of(site))
        if (int_of(e["ripe_time"]) <= until)
            soon.push_back(entry_json(int_of(e["uid"]), int_of(e["crop_id"]), int_of(e["ripe_time"]),
                                      int_of(e["amount"]), int_of(e["is_remind"])));
    std::stable_sort(soon.begin(), soon.end(), [](const Json::Value& a, const Json::Value& b) {
        return a["ripe_time"].asInt() < b["ripe_time"].asInt();
    });
    Json::Value answer(Json::objectValue);
    Json::Value& list = answer[site_key(site)] = Json::Value(Json::arrayValue);
    for (const Json::Value& e : soon)
        list.append(e);
    return mb_to_wide(styled_json(answer), cp_utf8);
}

bool will_ripe_store::save() {
    std::lock_guard<std::mutex> lock(_mutex);
    return save_locked();
}

bool will_ripe_store::save_locked() {
    const bool qzone = save_list(_qzone_file, "qzone", _qzone, _qzone_keys);
    const bool xiaoyou = save_list(_xiaoyou_file, "xiaoyou", _xiaoyou, _xiaoyou_keys);
    return qzone && xiaoyou;
}

filter_data_store::filter_data_store(const boost::shared_ptr<farm_env>& env)
    : _file(db_file(env, L"old_filter_data.db")) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (load_locked())
        save_locked();  // without the records past their day
}

// Joins the records of a text of the store's file, those older than a day
// left out; the records the store holds take their names' places. Damaged
// when the text holds no object.
found filter_data_store::join_locked(const std::string& text) {
    Json::Value root;
    if (!parse_json(text, root) || !root.isObject())
        return holds_text(text) ? found::damaged : found::joined;
    const Json::Value& gathered = json_member(_value, "data");
    if (gathered.isObject() && !root["data"].isObject())
        root["data"] = Json::Value(Json::objectValue);
    Json::Value& data = root["data"];
    if (data.isObject()) {
        const long long oldest = unix_now() - 86400;
        for (const std::string& name : data.getMemberNames())
            if (int_of(json_member(data[name], "createtime")) < oldest)
                data.removeMember(name);
        if (gathered.isObject())
            for (const std::string& name : gathered.getMemberNames())
                data[name] = gathered[name];
        for (const std::string& name : data.getMemberNames()) {
            std::wstring jsondata;
            json_to_wstring(json_member(data[name], "jsondata"), &jsondata, cp_utf8);
            _keys.insert(key_of(wide_to_mb(jsondata, cp_utf8), int_of(json_member(data[name], "type"))));
        }
    }
    _value = root;
    return found::joined;
}

// Reads the file's records (join_locked). True when the file held the store's object.
bool filter_data_store::load_locked() {
    const file_text f = read_farm_store(_file);
    if (f.what != file_text::ok)
        return false;
    if (join_locked(f.text) == found::damaged) {
        _file.damaged();
        return false;
    }
    return holds_text(f.text);
}

filter_data_store& filter_data_store::ins() {
    return qqfarm_data_svc::ins()->filter_data();
}

std::string filter_data_store::key_of(const std::string& jsondata, int type) {
    return md5(jsondata + "_" + std::to_string(type)).hex_digest();
}

bool filter_data_store::contains(const std::string& jsondata, int type) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _keys.count(key_of(jsondata, type)) != 0;
}

bool filter_data_store::add(const std::string& jsondata, int type, const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_value.isObject())
        _value = Json::Value(Json::objectValue);
    if (!_value["data"].isObject())
        _value["data"] = Json::Value(Json::objectValue);
    Json::Value record(Json::objectValue);
    record["createtime"] = static_cast<Json::Int>(unix_now());
    record["jsondata"] = jsondata;
    record["type"] = type;
    _value["data"][name] = record;
    _keys.insert(key_of(jsondata, type));
    return save_locked();
}

bool filter_data_store::save() {
    std::lock_guard<std::mutex> lock(_mutex);
    return save_locked();
}

bool filter_data_store::save_locked() {
    if (_file.read_failed())
        load_locked();
    return save_farm_store(
        _file, [this] { return styled_json(_value); }, [this](const std::string& text) { return join_locked(text); });
}

}  // namespace wdra
