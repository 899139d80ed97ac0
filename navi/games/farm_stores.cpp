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

// Loads {key: [entries]} into `value` (kept as {key: []} when the file does not
// parse or holds no list) and enters each entry's key. `unread` tells that the
// file held text that could not be read in whole.
void load_list(const std::wstring& path, const char* key, Json::Value& value,
               std::set<std::wstring>& keys, bool& unread) {
    value = Json::Value(Json::objectValue);
    value[key] = Json::Value(Json::arrayValue);
    const std::string text = read_farm_file(path);
    Json::Value root;
    const Json::Value* list = nullptr;
    if (parse_json(text, root) && (list = &json_member(root, key))->isArray()) {
        unread = false;
    } else {
        unread = holds_text(text);
        return;
    }
    for (const Json::Value& e : *list) {
        if (!e.isObject()) {
            unread = true;
            continue;
        }
        value[key].append(e);
        keys.insert(will_ripe_key(int_of(e["uid"]), int_of(e["crop_id"]), int_of(e["ripe_time"])));
    }
}

}  // namespace

std::wstring will_ripe_key(int uid, int crop_id, int ripe_time) {
    return std::to_wstring(uid) + L"_" + std::to_wstring(crop_id) + L"_" +
           std::to_wstring(ripe_time / 60);
}

will_ripe_store::will_ripe_store(const boost::shared_ptr<farm_env>& env) {
    if (env) {
        _qzone_path = env->db_file_path(L"qzone_will_ripe.db");
        _xiaoyou_path = env->db_file_path(L"xiaoyou_will_ripe.db");
    }
    load_list(_qzone_path, "qzone", _qzone, _qzone_keys, _qzone_unread);
    load_list(_xiaoyou_path, "xiaoyou", _xiaoyou, _xiaoyou_keys, _xiaoyou_unread);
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
    const bool qzone = write_farm_file(_qzone_path, styled_json(_qzone), &_qzone_unread);
    const bool xiaoyou = write_farm_file(_xiaoyou_path, styled_json(_xiaoyou), &_xiaoyou_unread);
    return qzone && xiaoyou;
}

filter_data_store::filter_data_store(const boost::shared_ptr<farm_env>& env) {
    if (env)
        _path = env->db_file_path(L"old_filter_data.db");
    const std::string text = read_farm_file(_path);
    if (!parse_json(text, _value) || !_value.isObject()) {
        _value = Json::Value();
        _unread = holds_text(text);
        return;
    }
    Json::Value& data = _value["data"];
    if (data.isObject()) {
        const long long oldest = unix_now() - 86400;
        for (const std::string& name : data.getMemberNames())
            if (int_of(json_member(data[name], "createtime")) < oldest)
                data.removeMember(name);
        for (const std::string& name : data.getMemberNames()) {
            std::wstring jsondata;
            json_to_wstring(json_member(data[name], "jsondata"), &jsondata, cp_utf8);
            _keys.insert(key_of(wide_to_mb(jsondata, cp_utf8), int_of(json_member(data[name], "type"))));
        }
    }
    save_locked();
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
    return write_farm_file(_path, styled_json(_value), &_unread);
}

}  // namespace wdra
