// The service itself: its instance, the data files and markers, notices, the
// help-list updates after a visit and the page answers.  Each kind of captured
// reply is saved in its own qqfarm_save_*.cpp.
#include "navi/games/qqfarm_data_svc.h"

#include <cstdint>

#include "base/neo.h"
#include "navi/games/farm_url.h"
#include "navi/games/qqfarm_data_svc_private.h"

namespace wdra {

namespace {

// The process's single service, its file helpers, page notices, help-list rewrites and page
// answers. Data files are named in the account's data folder through farm_env and are always
// written whole. Markers are digest texts kept in the log folder, and marker_equals tells whether
// one already holds a given digest. Every read-merge-write and every answer holds _file_mutex. The
// mutex is recursive, so helpers such as fill_ids can lock again from inside help_answer or a
// save. Notices go to the injected sink, or else to neo's notice signal.
boost::mutex instance_mutex;
// Guarded by instance_mutex: ins() fills it on first use and install() replaces it.
boost::shared_ptr<qqfarm_data_svc> instance;

}  // namespace

// With a null env no file is touched: db_path gives an empty path, so reads yield nothing and
// every write fails and is logged.
qqfarm_data_svc::qqfarm_data_svc(const boost::shared_ptr<farm_env>& env, notice_sink sink)
    : _env(env), _sink(std::move(sink)), _will_ripe(env), _filter(env) {
    // The account's data and marker folders hold the farm files alone: what a
    // game window killed mid-write left there goes at the next start.
    if (_env) {
        remove_stale_temp_files(_env->db_file_path(L""));
        remove_stale_temp_files(_env->log_file_path(L""));
    }
}

// Building under the lock means two threads asking first both get the same service.
boost::shared_ptr<qqfarm_data_svc> qqfarm_data_svc::ins() {
    boost::lock_guard<boost::mutex> lock(instance_mutex);
    if (!instance)
        instance.reset(new qqfarm_data_svc(installed_farm_env()));
    return instance;
}

// The new service, with its stale-file cleanup, is built before the lock is taken. Callers still
// holding the old pointer keep that service alive until they drop it.
void qqfarm_data_svc::install(const boost::shared_ptr<farm_env>& env) {
    install_farm_env(env);
    boost::shared_ptr<qqfarm_data_svc> fresh(new qqfarm_data_svc(env));
    boost::lock_guard<boost::mutex> lock(instance_mutex);
    instance = fresh;
}

// --- files ----------------------------------------------------------------------

std::wstring qqfarm_data_svc::db_path(const std::string& name) const {
    // The name is UTF-8 and widened here; the path is empty when there is no env.
    return _env ? _env->db_file_path(mb_to_wide(name, cp_utf8)) : std::wstring();
}

std::string qqfarm_data_svc::read_db(const std::string& name) const {
    const std::wstring path = db_path(name);
    return path.empty() ? std::string() : read_farm_file(path);
}

qqfarm_data_svc::source qqfarm_data_svc::read_source(const std::string& name, Json::Value& value,
                                                     const char* op) const {
    const std::wstring path = db_path(name);
    if (path.empty())
        return source::none;
    const file_text f = read_whole_file(wide_to_mb(path, cp_utf8));
    if (f.what == file_text::failed) {
        FARM_LOG(error, "[err: ", op) << f.why << "; what is built from " << name << " is left as it is";
        return source::failed;
    }
    // An unreadable file is logged but still counts as none, so the built file goes on without its
    // part; only a failed read makes callers stop.
    if (f.what == file_text::unreadable) {
        FARM_LOG(error, "[err: ", op) << f.why;
    }
    // An ok read whose text does not parse also gives none, leaving value as it was.
    return f.what == file_text::ok && parse_json(f.text, value) ? source::parsed : source::none;
}

bool qqfarm_data_svc::write_db_text(const std::string& name, const std::string& text, const char* op) {
    const std::wstring path = db_path(name);
    // An empty path counts as a failed write, logged like any other.
    if (!path.empty() && write_farm_file(path, text))
        return true;
    FARM_LOG(error, "[err: ", op) << "could not write " << name;
    return false;
}

bool qqfarm_data_svc::write_db(const std::string& name, const Json::Value& value, const char* op) {
    return write_db_text(name, styled_json(value), op);
}

// True only when the marker file exists and its whole text equals digest; without an env it is
// always false.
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
    // own is the site's key from site_key; other is the literal key of the opposite site. For
    // example, a QZone list under stem S writes S_<own>.db, then reads S_xiaoyou.db for its
    // "xiaoyou" list to merge.
    const char* own = site_key(site);
    const char* other = site == site_qzone ? "xiaoyou" : "qzone";
    Json::Value per_site(Json::objectValue);
    per_site[own] = list;
    if (!write_db(stem + "_" + own + ".db", per_site, op))
        return false;
    Json::Value all(Json::objectValue);
    all[own] = list;
    Json::Value partner;
    const source got = read_source(stem + "_" + other + ".db", partner, op);
    // Stopping here leaves S_all.db with its previous copy of the other site's list rather than
    // one that lost it.
    if (got == source::failed)
        return false;
    const Json::Value& partner_list = json_member(partner, other);
    // A missing or unparsable partner file, or one without that key, contributes an empty array.
    all[other] = got == source::parsed && !partner_list.isNull() ? partner_list : Json::Value(Json::arrayValue);
    all["createtime"] = static_cast<Json::Int>(unix_now());
    return write_db(stem + "_all.db", all, op);
}

// --- notices ----------------------------------------------------------------------

void qqfarm_data_svc::raise(const std::wstring& name, int data, const char* op) {
    // No exception leaves raise: a failing sink or signal is only logged, so the calling save goes
    // on.
    try {
        if (_sink) {
            _sink(name, data);
            return;
        }
        boost::shared_ptr<notice_data> notice(new notice_data);
        notice->name = name;
        notice->data = reinterpret_cast<void*>(static_cast<std::intptr_t>(data));
        neo* hub = neo::ins();
        // boost::any keeps its own copy of the shared pointer, so the notice outlives this
        // function while the signal's receivers use it.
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

// --- help-list updates ----------------------------------------------------------------

// Rebuilds both lists of an "_all" help file: each entry as {"qq", "uid", counts...}
// read as integers; an entry for which `done` answers true is dropped.
void qqfarm_data_svc::rewrite_help_file(const std::string& file, std::initializer_list<const char*> counts,
                                        const std::function<bool(int list_site, Json::Value& entry)>& done,
                                        const char* op) {
    // The lock spans the read and the write, so no other save can change the file in between and
    // be overwritten.
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    Json::Value old;
    // A missing, unparsable or failed file is left untouched.
    if (read_source(file, old, op) != source::parsed)
        return;
    Json::Value fresh(Json::objectValue);
    // A fresh createtime on every rewrite restarts the one-day age that help_answer checks.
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
            // An empty QQ is stored as "0", the value fill_ids later fills from the uid.
            r["qq"] = qq.empty() ? "0" : qq;
            r["uid"] = int_of(json_member(e, "uid"));
            for (const char* name : counts)
                r[name] = int_of(json_member(e, name));
            // Kept entries are the normalized copies, so only qq, uid and the named counts survive
            // the rewrite.
            if (!done(list_site, r))
                out.append(r);
        }
    }
    write_db(file, fresh, op);
}

void qqfarm_data_svc::update_farm_help(const std::wstring& visited_qq, int owner, int site) {
    const std::string visited = wide_to_mb(visited_qq, cp_utf8);
    // A QZone entry matches by its QQ text, and only when the visit was on QZone; an entry of the
    // other list matches by uid == owner, and only when it was not. For a QZone visit to QQ "123",
    // a due entry with qq "123" is dropped and goes to the filter as kind 0 under key "123_0".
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
        // Farm help goes to the filter as kind 0 (QZone) or 2 (other list), keyed by QQ or uid
        // plus that kind.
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
        // Pasture entries match by uid on both lists whatever the site. The whole normalized entry
        // goes to the filter as kind 1 or 3.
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
    // The lock keeps a save from rewriting the map files during the lookup.
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    return id_maps(*this, "uid_of_qq").uid_of(wide_to_mb(qq, cp_utf8), out);
}

bool qqfarm_data_svc::qq_of_uid(int uid, std::wstring* out) {
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    std::string qq;
    const bool found = id_maps(*this, "qq_of_uid").qq_of(uid, &qq);
    *out = mb_to_wide(qq, cp_utf8);
    return found;
}

void qqfarm_data_svc::fill_ids(Json::Value& list) {
    std::lock_guard<std::recursive_mutex> lock(_file_mutex);
    const id_maps maps(*this, "fill_ids");
    // Nothing is filled unless both maps exist.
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
        // Each entry is filled in one direction at most. {"qq":"0","uid":42} gets its QQ from the
        // uid map, and {"qq":"123","uid":0} gets its uid from the QQ map. An entry with both zero
        // only tries the QQ.
        if (qq == "0" && maps.qq_of(uid, &found_qq))
            entry["qq"] = found_qq;
        else if (uid == 0 && maps.uid_of(qq, &found_uid))
            entry["uid"] = found_uid;
    }
}

std::wstring qqfarm_data_svc::farm_json(int owner) {
    // A negative owner answers "" without taking the lock. The file name has no ".db" suffix, e.g.
    // owner 7 reads "corps_7".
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
    // Both arrays are present even when the file is missing, too old or throws.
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
                // fill_ids locks the same recursive mutex again from this thread, which is
                // allowed.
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
    // The daichan list is answered whatever its age.
    return help_answer("friends_pasture_daichan_all.db", false);
}

}  // namespace wdra
