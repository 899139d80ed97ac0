// Farm data that outlives one captured reply: which crops ripen when, and which
// help requests were already handled.
//
// Both stores live in the account's data folder as styled JSON files that
// other processes of ours write too (a second game window of the account,
// another session). Every change is applied to the file as it stands: under
// the store's turn the file is read, this one change (and what this store
// added and could not write yet) is applied to its records, the result is
// written and becomes the store's memory. So a record one process dropped
// stays dropped, and a value one process set stays set until someone sets it
// again. A read that fails for a passing reason (out of descriptors...)
// changes nothing on disk: the change waits for the next write. Each store
// guards everything it does (the file write included) with its own mutex;
// they are used from the executor's workers and the window thread at once.
#pragma once

#include <functional>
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

    // Keeps the group to be written unless its key is known (keys are
    // remembered for the life of the store, also after their entries are
    // gone; the keys of the file's entries are known once it is read). A list
    // holding more than 550 entries is purged first. Does not save: the next
    // write of the site's file adds it.
    void add(int site, const farm_will_ripe& entry, const std::wstring& key);
    bool has_key(int site, const std::wstring& key);
    // Drops the owner's entries that have ripened; writes when any went.
    bool drop_ripened(int site, int owner);
    // Keeps the entries that ripen at or after now - 15 minutes; writes.
    bool purge(int site);
    // Marks the entry of that uid, crop and ripe minute as reminded; writes
    // when it was not marked yet.
    bool set_reminded(int site, int uid, int crop_id, int ripe_time);
    // Purges (writing only when an entry went), then answers
    // {site key: [entries ripening within 24 hours, earliest first]}.
    std::wstring farm_wait_json(int site);
    // Writes what was added or marked and is not in the files yet; false when
    // a write failed (it waits for the next one).
    bool save();

private:
    // One site's list.
    struct site_list {
        site_list(const char* name, const std::string& path) : name(name), file(path) {}
        const char* name;  // the file's one member: "qzone" or "xiaoyou"
        // What a file held that could not be read is set aside before it is written.
        store_file file;
        Json::Value entries{Json::arrayValue};  // as the file held them when last read or written
        Json::Value added{Json::arrayValue};    // added here and not written yet
        std::set<std::wstring> reminded;        // keys of entries marked here and not written yet
        std::set<std::wstring> keys;
    };

    site_list& site_of(int site);
    // Under the site's turn: reads the file, applies `change` to its entries
    // and to those added here, and writes them when `change` answered true or
    // `write` asks for it. False when the file could not be read or written.
    bool apply_locked(site_list& s, const std::function<bool(site_list&)>& change, bool write);
    // Makes the entries of a text of the site's file the site's (their keys
    // known), or with `join` adds those of keys not seen yet and the marks of
    // the others; damaged when it holds no list or an entry that is no object.
    static found take_entries(site_list& s, const std::string& text, bool join);
    // The site's list with what was added and marked here: what a write writes.
    static Json::Value with_changes(const site_list& s);
    // The purge: the entries that ripened more than 15 minutes ago go. True when any went.
    static bool purge_entries(site_list& s);

    std::mutex _mutex;
    site_list _qzone;
    site_list _xiaoyou;
};

// Help requests already handled: "old_filter_data.db" =
// {"data": {name: {"createtime", "jsondata", "type"}}}.  A record is known by the
// MD5 hex of jsondata + "_" + decimal type.  Records older than a day are left
// out whenever the store reads its file, and the file is written without them.
class filter_data_store {
public:
    explicit filter_data_store(const boost::shared_ptr<farm_env>& env);

    static filter_data_store& ins();

    bool contains(const std::string& jsondata, int type);
    // Records it under `name` (replacing that name's record) and writes it; false
    // when the write failed (the key is still known in memory, and the record
    // waits for the next write).
    bool add(const std::string& jsondata, int type, const std::string& name);
    // Writes the records that wait for a write.
    bool save();

private:
    static std::string key_of(const std::string& jsondata, int type);
    // Under the store's turn: reads the file, leaves out its records past
    // their day and sets the names recorded here; writes when a record went
    // or `write` asks for it.
    bool apply_locked(bool write);
    found take_locked(const std::string& text, bool& expired, bool join);

    std::mutex _mutex;
    store_file _file;  // as will_ripe_store's
    Json::Value _value;                       // the file's object when last read or written
    Json::Value _added{Json::objectValue};    // {name: record} recorded here and not written yet
    std::set<std::string> _keys;
};

}  // namespace wdra
