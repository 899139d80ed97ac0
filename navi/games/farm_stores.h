// Farm data that outlives one captured reply: which crops ripen when, and which
// help requests were already handled.
//
// Both stores live in the account's data folder as styled JSON files, are loaded
// once and then written under the store's turn: what another process of ours
// (a second game window of the account, another session) saved meanwhile is
// joined to the store's records first, so both keep theirs. A load that
// failed for a passing reason (out of descriptors...) starts the store empty
// but unable to save: each save reads the file again first, and what the
// store gathered meanwhile joins the file's records.  Each guards everything it does (the file write
// included) with its own mutex; they are used from the executor's workers and the
// window thread at once.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>
#include <jsoncpp/json/json.h>

#include "text/store_file.h"

namespace wdra {

class farm_env;

// One group of plots of one crop of one farm that ripen in the same minute.
struct farm_will_ripe {
    int uid = 0;
    int crop_id = 0;
    int ripe_time = 0;  // seconds, a whole minute
    int amount = 0;
    int is_remind = 0;
};

// decimal uid + "_" + decimal crop_id + "_" + decimal (ripe_time / 60).
std::wstring will_ripe_key(int uid, int crop_id, int ripe_time);

// "qzone_will_ripe.db" = {"qzone": [entries]}, "xiaoyou_will_ripe.db" = {"xiaoyou": [...]};
// an entry is {"uid", "crop_id", "ripe_time", "amount", "is_remind"}.  Site 1 is
// QZone, any other value the school-friends site.
class will_ripe_store {
public:
    explicit will_ripe_store(const boost::shared_ptr<farm_env>& env);

    // The store of the process's farm data service.
    static will_ripe_store& ins();

    // Appends the group unless its key is known (keys are remembered for the
    // life of the store, also after their entries are gone).  A list holding more
    // than 550 entries is purged first.  Does not save.
    void add(int site, const farm_will_ripe& entry, const std::wstring& key);
    bool has_key(int site, const std::wstring& key);
    // Drops the owner's entries that have ripened; saves when any went.
    bool drop_ripened(int site, int owner);
    // Keeps the entries that ripen at or after now - 15 minutes; saves.
    bool purge(int site);
    // Marks the entry of that uid, crop and ripe minute as reminded; saves.
    bool set_reminded(int site, int uid, int crop_id, int ripe_time);
    // Purges, then answers {site key: [entries ripening within 24 hours, earliest first]}.
    std::wstring farm_wait_json(int site);
    // Writes both files; false when a write failed.
    bool save();

private:
    Json::Value& list_of(int site);
    std::set<std::wstring>& keys_of(int site);
    bool purge_locked(int site);
    bool save_locked();

    std::mutex _mutex;
    // What a file held that could not be read is set aside before it is written.
    store_file _qzone_file;
    store_file _xiaoyou_file;
    Json::Value _qzone;
    Json::Value _xiaoyou;
    std::set<std::wstring> _qzone_keys;
    std::set<std::wstring> _xiaoyou_keys;
};

// Help requests already handled: "old_filter_data.db" =
// {"data": {name: {"createtime", "jsondata", "type"}}}.  A record is known by the
// MD5 hex of jsondata + "_" + decimal type.  Records older than a day are dropped
// when the store loads.
class filter_data_store {
public:
    explicit filter_data_store(const boost::shared_ptr<farm_env>& env);

    static filter_data_store& ins();

    bool contains(const std::string& jsondata, int type);
    // Records it under `name` (replacing that name's record) and saves; false when
    // the save failed (the key is still known in memory).
    bool add(const std::string& jsondata, int type, const std::string& name);
    bool save();

private:
    static std::string key_of(const std::string& jsondata, int type);
    bool load_locked();
    found join_locked(const std::string& text);
    bool save_locked();

    std::mutex _mutex;
    store_file _file;  // as will_ripe_store's
    Json::Value _value;
    std::set<std::string> _keys;
};

}  // namespace wdra
