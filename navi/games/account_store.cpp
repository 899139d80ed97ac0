#include "navi/games/account_store.h"

#include <limits>
#include <set>

#include <jsoncpp/json/json.h>

#include "text/repeat_note.h"
#include "text/text_utls.h"
#include "navi/games/farm_env.h"
#include "navi/games/reply_decode.h"
#include "unilog/log_def.h"

namespace wdra {

namespace {

Json::Value to_value(const account_info& info) {
    Json::Value v(Json::objectValue);
    v["qq"] = wide_to_mb(info.qq, cp_utf8);
    v["uid"] = info.uid;
    v["pwd"] = wide_to_mb(info.pwd, cp_utf8);
    v["name"] = wide_to_mb(info.name, cp_utf8);
    v["headpic"] = wide_to_mb(info.headpic, cp_utf8);
    v["lasttime"] = info.lasttime;
    return v;
}

// Reads the members of one account; missing members read as "" and 0.  A number
// outside the int range leaves the rest of the record as read so far.
void from_value(const Json::Value& v, account_info& info) {
    try {
        json_to_wstring(json_member(v, "qq"), &info.qq, cp_utf8);
        json_to_int(json_member(v, "uid"), &info.uid);
        json_to_wstring(json_member(v, "pwd"), &info.pwd, cp_utf8);
        json_to_wstring(json_member(v, "name"), &info.name, cp_utf8);
        json_to_wstring(json_member(v, "headpic"), &info.headpic, cp_utf8);
        json_to_int(json_member(v, "lasttime"), &info.lasttime);
    } catch (const std::exception&) {
    }
}

std::wstring default_path() {
    const boost::shared_ptr<farm_env> env = installed_farm_env();
    return env ? env->userconf_file_path(L"myqq.json") : std::wstring();
}

}  // namespace

bool account_info::save() {
    account_store::info_ptr copy(new account_info(*this));
    account_store store;
    return store.upsert(copy);
}

void account_info::from_json(const std::wstring& text) {
    Json::Value v;
    if (parse_json(wide_to_mb(text, cp_utf8), v))
        from_value(v, *this);
}

std::wstring account_info::to_json() const {
    return mb_to_wide(styled_json(to_value(*this)), cp_utf8);
}

account_store::account_store() : account_store(default_path()) {}

account_store::account_store(const std::wstring& path, std::size_t max_bytes)
    : _path(path), _file(wide_to_mb(path, cp_utf8), max_bytes) {
    // Temporary files of a writer that was killed mid-write.
    const std::wstring::size_type slash = path.rfind(L'/');
    if (slash != std::wstring::npos)
        remove_stale_temp_files(path.substr(0, slash));
    load();
}

void account_store::load() {
    if (_path.empty())
        return;
    // The file's accounts join the store's; what a killed save left beside
    // the file is recovered by the store file before they are listed.
    const store_file::loaded l =
        _file.load([this](const std::string& text) { return join(text, std::numeric_limits<std::size_t>::max()); },
                   [this] { return text(); },
                   [this](const std::string& text, std::size_t room) { return join(text, room); }, true);
    // Every command builds its own store: a failure that repeats is told once.
    const std::string place = _file.path() + " read";
    if (l.file.what == file_text::unreadable || l.file.what == file_text::failed) {
        // Unreadable: damaged, not a first start; the next save sets it aside
        // first. Failed: nothing is known of the accounts, and no save writes
        // over them until they are read.
        if (first_telling(place, l.file.why)) {
            UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::account_store::load] : " << l.file.why;
        }
    } else {
        failure_cleared(place);
    }
    for (const std::string& line : l.recovery.log)
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::account_store::load] : " << line;
}

// The accounts of a text of the file that the store does not hold join it,
// unless they would take the file past `room` more bytes.
found account_store::join(const std::string& text, std::size_t room) {
    if (!holds_text(text))
        return found::joined;
    Json::Value root;
    if (!parse_json(text, root) || !root.isArray())
        return found::damaged;
    // The file's records as they stand (a number may repeat), but for the
    // numbers the store holds already.
    std::set<std::wstring> known;
    for (const info_ptr& r : _records)
        known.insert(r->qq);
    std::vector<info_ptr> added;
    for (const Json::Value& v : root) {
        info_ptr info(new account_info);
        from_value(v, *info);
        if (!known.count(info->qq))
            added.push_back(info);
    }
    // The file's own text always joins; only a found list is measured.
    if (!added.empty() && room != std::numeric_limits<std::size_t>::max()) {
        Json::Value as_written(Json::arrayValue);
        for (const info_ptr& info : added)
            as_written.append(to_value(*info));
        if (styled_json(as_written).size() > room)
            return found::too_large;
    }
    _records.insert(_records.end(), added.begin(), added.end());
    return found::joined;
}

bool account_store::save_unlocked() {
    if (_path.empty())
        return false;
    // Accounts that could not be read are set aside, never written over;
    // those another program put in place are read in; the file is the
    // owner's alone.
    const store_file::saved s = _file.save([this] { return text(); },
                                           [this](const std::string& text, std::size_t room) { return join(text, room); }, true);
    for (const std::string& line : s.log)
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::account_store::save] : " << line;
    return s.ok;
}

account_store::info_ptr account_store::find(const std::wstring& qq) const {
    info_ptr found(new account_info);
    for (const info_ptr& r : _records)
        if (r->qq == qq) {
            found->qq = r->qq;
            found->uid = r->uid;
            found->name = r->name;
            found->pwd = r->pwd;
            found->headpic = r->headpic;
            found->lasttime = r->lasttime;
        }
    return found;
}

bool account_store::upsert(const info_ptr& info) {
    if (!info)
        return false;
    store_file::turn turn(_file);
    if (!turn.held()) {
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::account_store::upsert] : " << turn.why();
        return false;  // another process's change could be lost
    }
    _records.clear();  // apply the change to what the file holds now
    load();
    bool replaced = false;
    for (const info_ptr& r : _records)
        if (r->qq == info->qq) {
            r->pwd = info->pwd;
            r->uid = info->uid;
            r->name = info->name;
            r->headpic = info->headpic;
            r->lasttime = info->lasttime;
            replaced = true;
            break;
        }
    if (!replaced)
        _records.push_back(info);
    return save_unlocked();
}

bool account_store::remove(const std::wstring& qq) {
    store_file::turn turn(_file);
    if (!turn.held()) {
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::account_store::remove] : " << turn.why();
        return false;
    }
    _records.clear();
    load();
    for (auto it = _records.begin(); it != _records.end(); ++it)
        if ((*it)->qq == qq) {
            _records.erase(it);
            break;
        }
    return save_unlocked();
}

std::wstring account_store::to_string() const { return mb_to_wide(text(), cp_utf8); }

std::string account_store::text() const {
    if (_records.empty())
        return std::string();
    Json::Value all(Json::arrayValue);
    for (const info_ptr& r : _records)
        all.append(to_value(*r));
    return styled_json(all);
}

}  // namespace wdra
