/*
 * Keeps two local JSON stores on disk: per-site lists of crops that will ripen, and filter records
 * that lapse after a day. Each store keeps the entries it last read from its file, plus additions
 * and marks not yet written. Work that touches a file goes through an apply step that takes the
 * file's turn, rereads the file, applies a change and saves. If the save meets a text written
 * meanwhile, a take callback joins the entries the store lacks and rolls that join back when it
 * would grow the text past the allowed room. Public methods lock the store's mutex before calling
 * these locked helpers.
 */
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

// Every field is stored as given, so the object has the same five members whichever caller builds
// it.
Json::Value entry_json(int uid, int crop_id, int ripe_time, int amount, int is_remind) {
    Json::Value e(Json::objectValue);
    e["crop_id"] = crop_id;
    e["amount"] = amount;
    e["ripe_time"] = ripe_time;
    e["uid"] = uid;
    e["is_remind"] = is_remind;
    return e;
}

// Rebuilds the store key from an entry's own fields, so entries from the file and entries just
// added compare alike.
std::wstring key_of(const Json::Value& e) {
    return will_ripe_key(int_of(e["uid"]), int_of(e["crop_id"]), int_of(e["ripe_time"]));
}

// Keeps the entries of `list` that `keep` keeps; true when any went.
bool keep_only(Json::Value& list, const std::function<bool(const Json::Value&)>& keep) {
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& e : list)
        if (keep(e))
            kept.append(e);
    const bool went = kept.size() != list.size();
    list = kept;
    return went;
}

// Without an environment the path is empty, and the store's file has no location.
std::string db_file(const boost::shared_ptr<farm_env>& env, const wchar_t* name) {
    return env ? wide_to_mb(env->db_file_path(name), cp_utf8) : std::string();
}

}  // namespace

// Ripe times are cut to whole minutes, so for uid 5 and crop 7, times 125 and 179 both give
// "5_7_2" and count as one entry.
std::wstring will_ripe_key(int uid, int crop_id, int ripe_time) {
    return std::to_wstring(uid) + L"_" + std::to_wstring(crop_id) + L"_" +
           std::to_wstring(ripe_time / 60);
}

will_ripe_store::will_ripe_store(const boost::shared_ptr<farm_env>& env)
    : _qzone("qzone", db_file(env, L"qzone_will_ripe.db")), _xiaoyou("xiaoyou", db_file(env, L"xiaoyou_will_ripe.db")) {
    // A save puts a whole new file in place: a read needs no turn.
    for (site_list* s : {&_qzone, &_xiaoyou}) {
        // A missing or failed read leaves the list empty; only a damaged text marks the file.
        const file_text f = read_farm_store(s->file);
        if (f.what == file_text::ok && take_entries(*s, f.text, false) == found::damaged)
            s->file.damaged();
    }
}

will_ripe_store& will_ripe_store::ins() {
    return qqfarm_data_svc::ins()->will_ripe();
}

// Any site other than site_qzone maps to the xiaoyou list.
will_ripe_store::site_list& will_ripe_store::site_of(int site) {
    return site == site_qzone ? _qzone : _xiaoyou;
}

// Without `join`, the file text replaces the entry list; with `join`, only entries whose key is
// new are added. A repeated key can still pass on its reminder mark. Non-object items are skipped
// but make the result damaged, while the other items are still kept.
found will_ripe_store::take_entries(site_list& s, const std::string& text, bool join) {
    if (!join)
        s.entries = Json::Value(Json::arrayValue);
    // An empty text is taken as an empty list, not as damage.
    if (!holds_text(text))
        return found::joined;
    Json::Value root;
    const Json::Value* list = nullptr;
    // The list sits under a member named after the site, for example "qzone".
    if (!parse_json(text, root) || !(list = &json_member(root, s.name))->isArray())
        return found::damaged;
    bool whole = true;
    for (const Json::Value& e : *list) {
        if (!e.isObject()) {
            whole = false;
            continue;
        }
        const std::wstring k = key_of(e);
        // When not joining, every item is appended, even one whose key repeats within the same
        // text.
        if (!join || s.keys.insert(k).second) {
            s.entries.append(e);
            s.keys.insert(k);
        } else if (int_of(e["is_remind"])) {
            s.reminded.insert(k);  // a known entry: its mark joins, never the entry again
        }
    }
    return whole ? found::joined : found::damaged;
}

// Builds the list that would be written: file entries, then added entries whose key is not yet
// present, then the is_remind flag set on every key that was marked. Nothing in the site list
// itself changes.
Json::Value will_ripe_store::with_changes(const site_list& s) {
    Json::Value list = s.entries;
    std::set<std::wstring> marked = s.reminded;
    std::set<std::wstring> in_file;
    for (const Json::Value& e : list)
        in_file.insert(key_of(e));
    // Another process may have written the same group meanwhile: it is not
    // written twice, but a mark of ours stays.
    for (const Json::Value& e : s.added) {
        const std::wstring k = key_of(e);
        if (!in_file.insert(k).second) {
            if (int_of(e["is_remind"]))
                marked.insert(k);
            continue;
        }
        list.append(e);
    }
    // Marks are applied last, so they reach entries from the file and from `added` alike.
    for (Json::Value& e : list)
        if (marked.count(key_of(e)))
            e["is_remind"] = 1;
    return list;
}

// Returns false when the turn cannot be held, the read fails or the save fails. With `write`
// false, the file is saved only when `change` reports that it changed something. The change runs
// once on the reread file and again on any text met at save time.
bool will_ripe_store::apply_locked(site_list& s, const std::function<bool(site_list&)>& change, bool write) {
    store_file::turn turn(s.file);
    if (!farm_turn_held(s.file, turn))
        return false;
    const file_text f = read_farm_store(s.file);
    if (f.what == file_text::failed)
        return false;  // nothing is known of the file: the change waits
    if (f.what == file_text::ok) {
        if (take_entries(s, f.text, false) == found::damaged)
            s.file.damaged();
    } else {
        take_entries(s, std::string(), false);  // missing, or unreadable and set aside at the write
    }
    bool changed = change(s);
    // A list the write finds (put in place by another program meanwhile, or
    // kept by an earlier save) joins with the entries the store has not
    // seen, and the change applies to them too.
    const auto text = [&s] {
        Json::Value doc(Json::objectValue);
        doc[s.name] = with_changes(s);
        return styled_json(doc);
    };
    // Entries that would take the file past `room` more bytes are not joined.
    const auto take = [&](const std::string& found_text, std::size_t room) {
        // A snapshot of the state, so a join that is too large leaves the store as it was.
        const Json::Value entries = s.entries;
        const std::set<std::wstring> keys = s.keys, reminded = s.reminded;
        const std::size_t before = text().size();
        const found what = take_entries(s, found_text, true);
        const bool more = change(s);
        // The size check compares the full written text before and after the join and the rerun of
        // the change.
        if (what != found::damaged && text().size() > before + room) {
            s.entries = entries;
            s.keys = keys;
            s.reminded = reminded;
            return found::too_large;
        }
        changed = more || changed;
        return what;
    };
    // Nothing changed and no write was asked for, so the reread state is kept without saving.
    if (!changed && !write)
        return true;
    const bool ok = save_farm_store(s.file, text, take);
    // After a save, the pending additions and marks are part of the file, so they move into
    // `entries`.
    if (ok) {
        s.entries = with_changes(s);
        s.added = Json::Value(Json::arrayValue);
        s.reminded.clear();
    }
    return ok;
}

// Keys include pending additions, so a key counts as known before it is written.
bool will_ripe_store::has_key(int site, const std::wstring& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    return site_of(site).keys.count(key) != 0;
}

bool will_ripe_store::purge_entries(site_list& s) {
    // Entries that ripened more than 900 seconds (15 minutes) ago are dropped. An entry at now-900
    // is kept.
    const long long since = unix_now() - 900;
    const auto keep = [since](const Json::Value& e) { return int_of(e["ripe_time"]) >= since; };
    const bool in_file = keep_only(s.entries, keep);
    return keep_only(s.added, keep) || in_file;
}

// A known key is ignored, so the same crop is not queued twice.
void will_ripe_store::add(int site, const farm_will_ripe& entry, const std::wstring& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    site_list& s = site_of(site);
    if (s.keys.count(key))
        return;
    // Above 550 held entries, stale ones are purged first; the file is written only if the purge
    // took something out.
    if (s.entries.size() + s.added.size() > 550)
        apply_locked(s, purge_entries, false);
    s.added.append(entry_json(entry.uid, entry.crop_id, entry.ripe_time, entry.amount, entry.is_remind));
    s.keys.insert(key);
}

bool will_ripe_store::drop_ripened(int site, int owner) {
    std::lock_guard<std::mutex> lock(_mutex);
    return apply_locked(
        site_of(site),
        [owner](site_list& s) {
            const long long now = unix_now();
            const auto keep = [now, owner](const Json::Value& e) {
                // An entry is kept unless it belongs to `owner` and its ripe time is not after
                // now.
                return int_of(e["ripe_time"]) > now || int_of(e["uid"]) != owner;
            };
            const bool in_file = keep_only(s.entries, keep);
            return keep_only(s.added, keep) || in_file;
        },
        false);
}

bool will_ripe_store::purge(int site) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The write is forced here, so pending additions are saved even when nothing was old enough to
    // purge.
    return apply_locked(site_of(site), purge_entries, true);
}

bool will_ripe_store::set_reminded(int site, int uid, int crop_id, int ripe_time) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::wstring key = will_ripe_key(uid, crop_id, ripe_time);
    return apply_locked(
        site_of(site),
        [&key](site_list& s) {
            // Searches the merged view, so an entry that is still only in `added` can be marked
            // too.
            for (const Json::Value& e : with_changes(s))
                if (key_of(e) == key) {
                    // An entry that is already marked reports no change, so no write follows.
                    if (int_of(e["is_remind"]))
                        return false;
                    s.reminded.insert(key);
                    return true;
                }
            return false;  // no such entry: nothing changes
        },
        false);
}

std::wstring will_ripe_store::farm_wait_json(int site) {
    std::lock_guard<std::mutex> lock(_mutex);
    site_list& s = site_of(site);
    // A query changes the file only when the purge took something out of it.
    apply_locked(s, purge_entries, false);
    // The window runs from 15 minutes ago to 24 hours ahead, both ends included.
    const long long since = unix_now() - 900;
    const long long until = unix_now() + 86400;
    std::vector<Json::Value> soon;
    for (const Json::Value& e : with_changes(s)) {
        const int ripe = int_of(e["ripe_time"]);
        if (ripe >= since && ripe <= until)
            soon.push_back(entry_json(int_of(e["uid"]), int_of(e["crop_id"]), ripe, int_of(e["amount"]),
                                      int_of(e["is_remind"])));
    }
    // A stable sort keeps entries with equal ripe times in the order of the merged list.
    std::stable_sort(soon.begin(), soon.end(), [](const Json::Value& a, const Json::Value& b) {
        return a["ripe_time"].asInt() < b["ripe_time"].asInt();
    });
    Json::Value answer(Json::objectValue);
    // The array sits under the site's key and is empty when nothing falls in the window.
    Json::Value& list = answer[site_key(site)] = Json::Value(Json::arrayValue);
    for (const Json::Value& e : soon)
        list.append(e);
    return mb_to_wide(styled_json(answer), cp_utf8);
}

bool will_ripe_store::save() {
    std::lock_guard<std::mutex> lock(_mutex);
    bool ok = true;
    // Each site is tried even after one fails, because `&& ok` runs the apply first; the result is
    // true only if every attempted save succeeded.
    for (site_list* s : {&_qzone, &_xiaoyou})
        if (!s->added.empty() || !s->reminded.empty())
            ok = apply_locked(*s, [](site_list&) { return false; }, true) && ok;
    return ok;
}

filter_data_store::filter_data_store(const boost::shared_ptr<farm_env>& env)
    : _file(db_file(env, L"old_filter_data.db")) {
    std::lock_guard<std::mutex> lock(_mutex);
    apply_locked(false);  // written when records past their day went
}

filter_data_store& filter_data_store::ins() {
    return qqfarm_data_svc::ins()->filter_data();
}

// For example, jsondata "abc" with type 2 is hashed as "abc_2".
std::string filter_data_store::key_of(const std::string& jsondata, int type) {
    return md5(jsondata + "_" + std::to_string(type)).hex_digest();
}

// Makes a text of the store's file the store's value, the records older
// than a day left out (`expired` when any were) and the keys of the rest
// known; with `join`, adds to the value the records of names it does not
// hold. Damaged when the text holds no object.
found filter_data_store::take_locked(const std::string& text, bool& expired, bool join) {
    // The value is reset before parsing, so a text that fails to parse leaves an empty object.
    if (!join)
        _value = Json::Value(Json::objectValue);
    Json::Value root;
    if (!holds_text(text))
        return found::joined;
    if (!parse_json(text, root) || !root.isObject())
        return found::damaged;
    const Json::Value none;
    const Json::Value& data = root.isMember("data") ? root["data"] : none;
    // A missing "data" member is allowed; one that is present but not an object counts as damage.
    if (!data.isObject() && !data.isNull())
        return found::damaged;
    // Other top-level members of the file are kept as they are; only "data" is rebuilt from the
    // records that have not expired.
    if (!join) {
        _value = root;
        if (data.isObject())
            _value["data"] = Json::Value(Json::objectValue);
    }
    if (data.isNull())
        return found::joined;
    // Records created more than 86400 seconds (one day) ago are dropped.
    const long long oldest = unix_now() - 86400;
    for (const std::string& name : data.getMemberNames()) {
        const Json::Value& record = data[name];
        if (int_of(json_member(record, "createtime")) < oldest) {
            expired = true;
            continue;
        }
        Json::Value& mine = _value["data"];
        if (!mine.isObject())
            mine = Json::Value(Json::objectValue);
        // When joining, records this store already holds win over the ones found in the file.
        if (join && mine.isMember(name))
            continue;
        mine[name] = record;
        std::wstring jsondata;
        // The jsondata is converted through wide text so its key matches the one computed from the
        // raw string in `add`.
        json_to_wstring(json_member(record, "jsondata"), &jsondata, cp_utf8);
        _keys.insert(key_of(wide_to_mb(jsondata, cp_utf8), int_of(json_member(record, "type"))));
    }
    return found::joined;
}

// Writes only when records expired or `write` is set; returns false when the turn, the read or the
// save fails, keeping `_added` for a later try.
bool filter_data_store::apply_locked(bool write) {
    store_file::turn turn(_file);
    if (!farm_turn_held(_file, turn))
        return false;
    const file_text f = read_farm_store(_file);
    if (f.what == file_text::failed)
        return false;  // nothing is known of the file: the records recorded here wait
    bool expired = false;
    if (f.what == file_text::ok) {
        if (take_locked(f.text, expired, false) == found::damaged)
            _file.damaged();
    } else {
        take_locked(std::string(), expired, false);
    }
    // A file the write finds (put in place by another program meanwhile, or
    // kept by an earlier save) adds the records of names the store lacks.
    if (!expired && !write)
        return true;
    // Pending records overwrite any stored record with the same name.
    const auto with_added = [this] {
        Json::Value v = _value;
        if (!_added.empty()) {
            Json::Value& data = v["data"];
            if (!data.isObject())
                data = Json::Value(Json::objectValue);
            for (const std::string& name : _added.getMemberNames())
                data[name] = _added[name];
        }
        return v;
    };
    const auto text = [&with_added] { return styled_json(with_added()); };
    // Records that would take the file past `room` more bytes are not joined.
    const auto take = [&](const std::string& found_text, std::size_t room) {
        const Json::Value value = _value;
        const std::set<std::string> keys = _keys;
        const std::size_t before = text().size();
        bool gone = false;
        const found what = take_locked(found_text, gone, true);
        // If the joined records would grow the text past `room`, the value and keys are restored
        // and the found records are left out.
        if (what != found::damaged && text().size() > before + room) {
            _value = value;
            _keys = keys;
            return found::too_large;
        }
        expired = expired || gone;
        return what;
    };
    if (!save_farm_store(_file, text, take))
        return false;
    // Once saved, pending records become part of the value, so the next write does not resend
    // them.
    _value = with_added();
    _added = Json::Value(Json::objectValue);
    return true;
}

bool filter_data_store::contains(const std::string& jsondata, int type) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _keys.count(key_of(jsondata, type)) != 0;
}

bool filter_data_store::add(const std::string& jsondata, int type, const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    Json::Value record(Json::objectValue);
    record["createtime"] = static_cast<Json::Int>(unix_now());
    record["jsondata"] = jsondata;
    record["type"] = type;
    // A pending record with the same name is replaced, but the key of the earlier record stays in
    // `_keys`.
    _added[name] = record;
    _keys.insert(key_of(jsondata, type));
    // Each addition is written at once; if the write fails, the record stays pending until `save`
    // or the next add.
    return apply_locked(true);
}

bool filter_data_store::save() {
    std::lock_guard<std::mutex> lock(_mutex);
    // With nothing pending, no file access happens and the result is true.
    return _added.empty() || apply_locked(true);
}

}  // namespace wdra
