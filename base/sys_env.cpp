/*
 * Builds the process's environment from its origin: the constructor sets the home folder, reads
 * the system settings, creates the private data folders, then reads the knowledge version, the
 * user options and the game URLs, each step relying on what earlier ones set. Configuration
 * records come from a scrambled .db file and a plain file, parsed into JSON objects and read
 * member by member through tolerant converters; problems become notes kept under mutex_ and
 * written to the main log by init_log. Version texts are checked as digits and dots before they
 * name files or folders, and the record getters answer copies.
 */
#include "base/sys_env.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <sstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "base/sys_env_private.h"
#include "text/text_utls.h"
#include "json/jsoncpp_read.h"
#include "unilog/log_def.h"

using wdra::game_urls;
using wdra::meridia_conf;
using wdra::sys_setting;
using wdra::user_options;
using namespace wdra::conf_read;

namespace fs = boost::filesystem;

namespace {

// The error_code overloads never throw: a path that cannot be examined counts as absent, or as no
// folder.
bool exists(const std::wstring& p) {
    boost::system::error_code ec;
    return fs::exists(fs_path(p), ec);
}

bool is_folder(const std::wstring& p) {
    boost::system::error_code ec;
    return fs::is_directory(fs_path(p), ec);
}

}  // namespace

// ---- reading the configuration files -------------------------------------

namespace wdra {
namespace conf_read {

// Answers true only for a JSON object; on false `why` gives the reason, e.g. "[1,2]" parses but
// fails with "another kind of value". That text is set before the object check, so after a success
// `why` holds it and means nothing.
bool parse_object(const std::string& text, Json::Value& root, std::string& why) {
    if (text.empty()) {
        why = "empty";
        return false;
    }
    if (!json::jsoncpp_parse(Json::CharReaderBuilder(), text, root, &why)) {
        std::replace(why.begin(), why.end(), '\n', ' ');  // one log line
        return false;
    }
    why = "another kind of value";
    return root.isObject();
}

// null becomes empty text and booleans become "true" or "false"; numbers, arrays and objects are
// refused and leave `out` unchanged.
bool as_text(const Json::Value& v, std::wstring& out) {
    if (v.isNull())
        out.clear();
    else if (v.isBool())
        out = v.asBool() ? L"true" : L"false";
    else if (v.isString())
        out = mb_to_wide(v.asString(), cp_acp);
    else
        return false;
    return true;
}

// Converts only when the value fits an int, and a refusal leaves `out` unchanged; null gives 0 and
// booleans 0 or 1.
bool as_int(const Json::Value& v, int& out) {
    switch (v.type()) {
    case Json::nullValue:
        out = 0;
        return true;
    case Json::booleanValue:
        out = v.asBool() ? 1 : 0;
        return true;
    case Json::intValue:
        if (v.asLargestInt() < INT_MIN || v.asLargestInt() > INT_MAX)
            return false;
        out = static_cast<int>(v.asLargestInt());
        return true;
    case Json::uintValue:
        if (v.asLargestUInt() > static_cast<Json::LargestUInt>(INT_MAX))
            return false;
        out = static_cast<int>(v.asLargestUInt());
        return true;
    case Json::realValue: {
        const double d = v.asDouble();
        // The bounds lie one past the int range on each side because the cast truncates toward
        // zero: -2147483648.7 becomes -2147483648 and 3.9 becomes 3, while 2147483648.0 and NaN,
        // which fails both comparisons, are refused.
        if (!(d > -2147483649.0 && d < 2147483648.0))
            return false;
        out = static_cast<int>(d);  // the fraction is cut off
        return true;
    }
    default:
        return false;
    }
}

// Never refuses: numbers are true when non-zero, strings when non-empty (so "0" and "false" are
// true), arrays and objects when they have members.
bool as_flag(const Json::Value& v, bool& out) {
    switch (v.type()) {
    case Json::nullValue:
        out = false;
        break;
    case Json::booleanValue:
        out = v.asBool();
        break;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        out = v.asDouble() != 0.0;
        break;
    case Json::stringValue:
        out = !v.asString().empty();
        break;
    default:  // arrays and objects
        out = v.size() != 0;
    }
    return true;
}

// An empty decoding is noted as not decoding, where parse_object would only give the reason
// "empty".
void add_scrambled(const std::string& file, const std::string& decoded, std::vector<json_source>& sources,
                   std::vector<std::string>& notes) {
    json_source s{file, Json::Value()};
    std::string why;
    if (decoded.empty())
        notes.push_back(file + ": does not decode");
    else if (!parse_object(decoded, s.root, why))
        notes.push_back(file + ": is not a JSON object: " + why);
    else
        sources.push_back(s);
}

// An empty plain file reaches parse_object and is noted as not an object, with the reason "empty".
void add_plain(const std::string& file, const std::string& text, std::vector<json_source>& sources,
               std::vector<std::string>& notes) {
    json_source s{file, Json::Value()};
    std::string why;
    if (parse_object(text, s.root, why))
        sources.push_back(s);
    else
        notes.push_back(file + ": is not a JSON object: " + why);
}

}  // namespace conf_read
}  // namespace wdra

namespace {

// The sources of a record: the scrambled file when it decodes to a JSON object,
// then the plain file when it parses.  Problems become notes.
std::vector<json_source> load_sources(const std::wstring& scrambled, const std::wstring& plain,
                                      std::vector<std::string>& notes) {
    // A missing file or an empty path adds neither a source nor a note; when both files parse, the
    // scrambled source comes first in the vector.
    std::vector<json_source> sources;
    if (!scrambled.empty() && exists(scrambled))
        add_scrambled(utf8(scrambled), db_decode(read_file(scrambled)), sources, notes);
    if (!plain.empty() && exists(plain))
        add_plain(utf8(plain), read_file(plain), sources, notes);
    return sources;
}

}  // namespace

// ---- construction ----------------------------------------------------------

sys_env* sys_env::ins() {
    // A function-local static: built once, with thread-safe initialisation; if the constructor
    // throws, the next call constructs again.
    static sys_env env(origin::of_process());
    return &env;
}

sys_env::sys_env(const origin& from)
    : main_conf(new meridia_conf),
      setting(new sys_setting),
      knowledge_ver(L"0"),
      user_opts(new user_options),
      urls(new game_urls),
      origin_(from),
      folders_(wdra::find_user_folders(from)),
      options_file_(std::string()) {  // named once the folders are known
    is_space = folders_.is_space;
    // base_dir must be set before the init steps, because conf_file builds every configuration
    // path from it.
    base_dir = folders_.home;
    main_conf->home = base_dir;
    init_sys_setting();
    init_env();
    // Runs before init_game_urls because the URL files lie in get_res_data_path, which picks its
    // folder by the knowledge version and by is_space, set above.
    init_knowledge_ver();
    init_user_options();
    init_game_urls();
}

std::wstring sys_env::get_exe_path() const {
    // The folder is everything before the last slash of the normalized program path, e.g.
    // /opt/w/Bin/prog gives /opt/w/Bin; a path with no slash gives empty text.
    const std::wstring p = normalize_path(origin_.program_file);
    const std::wstring::size_type slash = p.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash);
}

void sys_env::init_env() {
    main_conf->home = base_dir;
    main_conf->appdata_path = folders_.appdata_path;
    const meridia_conf& c = *main_conf;
    // The user's data (options, the clock's settings and reminders, shared
    // entries, logs) is nobody else's business, in every layout: the data
    // folders are the owner's alone, older ones narrowed.  The data root too,
    // unless it is the installation itself (no home folder is known).
    std::vector<std::wstring> private_folders = {
        normalize_path(c.appdata_path + L"/_userconf/"), c.userconf_path(0), c.userdata_path(),
        c.temp_path(), c.logs_path(), c.work_temp_path(), normalize_path(c.work_temp_path() + L"remote//")};
    if (folders_.own_folder || folders_.is_space)
        private_folders.insert(private_folders.begin(), c.appdata_path);
    for (const std::wstring& folder : private_folders) {
        const fs::path p = fs_path(folder);
        if (!fs::exists(p))
            fs::create_directories(p);  // its error leaves the construction
        boost::system::error_code ec;
        // Narrowing to owner read, write and execute may fail without stopping construction; the
        // error is dropped.
        fs::permissions(p, fs::owner_all, ec);
    }
    // Temporary files of writers that were killed mid-write.
    for (const std::wstring& folder : {c.conf_path(), normalize_path(c.appdata_path + L"/_userconf/"),
                                       c.userconf_path(0)})
        remove_stale_temp_files(folder);
}

std::wstring sys_env::conf_file(const wchar_t* name) const {
    return normalize_path(base_dir + L"/conf/" + name);
}

void sys_env::init_sys_setting() {
    std::vector<std::string> notes;
    const std::vector<json_source> sources =
        load_sources(conf_file(L"system.db"), conf_file(L"system.conf"), notes);
    sys_setting& s = *setting;
    // Each member is read from the sources with the converter given beside it; problems gathered
    // in `notes` move to notes_ through note().
    member_reader r(sources, notes);
    r.read("log_level", s.log_level, as_text);
    r.read("optimize_mem", s.optimize_mem, as_text);
    r.read("title", s.title, as_text);
    r.read("single_win", s.single_win, as_text);
    r.read("version", s.version, as_text);
    r.read("mem_limit_size", s.mem_limit_size, as_int);
    r.read("mem_restore_size", s.mem_restore_size, as_int);
    r.read("mem_min_size", s.mem_min_size, as_int);
    r.read("cpu_filter_step", s.cpu_filter_step, as_int);
    r.read("cpu_action_delay", s.cpu_action_delay, as_int);
    r.read("cpu_max_delay", s.cpu_max_delay, as_int);
    r.read("cpu_policy_enable", s.cpu_policy_enable, as_flag);
    r.read("is_install", s.is_install, as_flag);
    r.read("upgrade_api", s.upgrade_api, as_text);
    r.read("service_host", s.service_host, as_text);
    r.read_present("account_phrase", s.account_phrase, as_text);
    for (auto& n : notes)
        note(n);
}

void sys_env::init_game_urls() {
    const std::wstring folder = get_res_data_path();
    std::vector<std::string> notes;
    const std::vector<json_source> sources = load_sources(
        normalize_path(folder + L"/urls.db"), normalize_path(folder + L"/urls.dat"), notes);
    game_urls& u = *urls;
    member_reader r(sources, notes);
    // Name and destination pairs, so every URL goes through the same text converter; a new URL
    // needs only a row here.
    const std::pair<const char*, std::wstring*> fields[] = {
        {"animaldatas_url", &u.animaldatas_url},
        {"cropdatas_url", &u.cropdatas_url},
        {"ddt_url", &u.ddt_url},
        {"ddt_blank", &u.ddt_blank},
        {"ddt_return", &u.ddt_return},
        {"ddt_pay_url", &u.ddt_pay_url},
        {"ddt_pay", &u.ddt_pay},
        {"virtual_account_url", &u.virtual_account_url},
        {"virtual_qq_url", &u.virtual_qq_url},
        {"workshop_jump", &u.workshop_jump},
        {"workshop_url", &u.workshop_url},
        {"un_op_games", &u.un_op_games},
        {"tv_url", &u.tv_url},
        {"qqgame_virtual_domain", &u.qqgame_virtual_domain},
        {"local_virtual_domain", &u.local_virtual_domain},
        {"can_repeat", &u.can_repeat},
        {"bbs_domain", &u.bbs_domain},
        {"online_account_domain", &u.online_account_domain},
        {"net_env_url", &u.net_env_url},
    };
    for (const auto& f : fields)
        r.read(f.first, *f.second, as_text);
    for (auto& n : notes)
        note(n);
}

void sys_env::note(const std::string& text) {
    // note and start_notes both lock mutex_, so notes can be added and read from any thread.
    boost::lock_guard<boost::mutex> lock(mutex_);
    notes_.push_back(text);
}

std::vector<std::string> sys_env::start_notes() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    // Answers a copy; the stored notes stay, so each call sees all of them.
    return notes_;
}

// ---- logs --------------------------------------------------------------------

void log_env_init(const std::wstring& dir, const std::wstring& name, std::wstring) {
    config_logger(dir, name, log_def::env_release);
}

void sys_env::init_log(const std::wstring& name) {
    const std::wstring logs = main_conf->logs_path();
    // The file-driven configuration comes first, then the release preset for the same folder and
    // name; the setting's log level is passed but has no effect.
    config_logger_by_file(conf_file(L"log_conf.dat"), logs, name);
    log_env_init(logs, name, setting->log_level);
    // Notes gathered during construction, before any log existed, are written now to the main
    // aspect as errors.
    for (const std::string& n : start_notes())
        UNILOG(log_def::asp_main, log_def::error) << "[err: sys_env::sys_env] : " << n;
}

void sys_env::clear_old_log() {
    // This iterator form throws when the logs folder is missing or unreadable. Only regular files
    // go, e.g. rt.log, rt.log.1 and rt.log.2, whose extensions are .log, .1 and .2.
    for (fs::directory_iterator it(fs_path(main_conf->logs_path())), end; it != end; ++it) {
        if (!fs::is_regular_file(it->status()))
            continue;
        const std::string ext = it->path().extension().string();
        if (ext == ".log" || ext == ".1" || ext == ".2")
            fs::remove(it->path());
    }
}

// ---- records -----------------------------------------------------------------

boost::shared_ptr<sys_setting> sys_env::get_sys_setting_conf() {
    return boost::shared_ptr<sys_setting>(new sys_setting(*setting));
}

boost::shared_ptr<game_urls> sys_env::get_game_urls() {
    return boost::shared_ptr<game_urls>(new game_urls(*urls));
}

// ---- versions ------------------------------------------------------------------

bool sys_env::is_version_text(const std::wstring& v) {
    // "1.2.10" passes, while "1.2b", " 1.2" and empty text fail.
    if (v.empty())
        return false;
    for (wchar_t c : v)
        if (!(c == L'.' || (c >= L'0' && c <= L'9')))
            return false;
    return true;
}

namespace {

std::wstring read_utf8(const std::wstring& path) { return mb_to_wide(read_file(path), cp_utf8); }

}  // namespace

void sys_env::init_knowledge_ver() {
    const std::wstring file = conf_file(L"knowledge_ver.dat");
    // Without the file the version stays "0", as the constructor set it.
    if (exists(file))
        knowledge_ver = read_utf8(file);
}

std::wstring sys_env::get_knowledge_version() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return knowledge_ver;
}

bool sys_env::update_knowledge_version(const std::wstring& v) {
    // The file is written first, so a refused text or a failed write changes nothing in memory;
    // the answer is then that of writing the newest version file.
    if (!is_version_text(v) || !write_file(conf_file(L"knowledge_ver.dat"), utf8(v)))
        return false;
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        knowledge_ver = v;
    }
    return update_newest_knowledge_version(v);
}

std::wstring sys_env::get_newest_knowledge_version() {
    // Answers empty unless the file holds exactly a version text, with no blanks or newline around
    // it.
    const std::wstring v = read_utf8(conf_file(L"newest_knowledge_ver.dat"));
    return is_version_text(v) ? v : std::wstring();
}

std::wstring sys_env::get_newest_clock_version() {
    const std::wstring v = read_utf8(conf_file(L"newest_clock_ver.dat"));
    return is_version_text(v) ? v : std::wstring();
}

bool sys_env::update_newest_knowledge_version(const std::wstring& v) {
    return is_version_text(v) && write_file(conf_file(L"newest_knowledge_ver.dat"), utf8(v));
}

bool sys_env::update_newest_clock_version(const std::wstring& v) {
    return is_version_text(v) && write_file(conf_file(L"newest_clock_ver.dat"), utf8(v));
}

bool sys_env::update_clock_version(const std::wstring& v) { return update_newest_clock_version(v); }

std::wstring sys_env::get_cur_clock_version() {
    const std::wstring program = normalize_path(get_exe_path() + L"/wen_clock");
    if (!exists(program))
        return std::wstring();
    std::wstring v = file_version_info(program).file_version();
    for (wchar_t& c : v)
        if (c == L',')
            c = L'.';
    const std::wstring blanks = L" \t\r\n\v\f";
    const std::wstring::size_type first = v.find_first_not_of(blanks);
    if (first == std::wstring::npos)
        return std::wstring();
    return v.substr(first, v.find_last_not_of(blanks) - first + 1);
}

bool sys_env::is_need_update_knowledge() {
    const std::wstring newest = get_newest_knowledge_version();
    return !newest.empty() && version_less(get_knowledge_version(), newest);
}

bool sys_env::is_need_update_clock() {
    const std::wstring newest = get_newest_clock_version();
    if (newest.empty())
        return false;
    // Once a newest version is known, an installed clock whose version cannot be read counts as
    // needing the update.
    const std::wstring installed = get_cur_clock_version();
    return installed.empty() || version_less(installed, newest);
}

// The clock is checked first; the knowledge check runs only when the clock needs nothing.
bool sys_env::is_need_upgrade() { return is_need_update_clock() || is_need_update_knowledge(); }

std::wstring sys_env::get_version() { return setting->version; }

// ---- game data -------------------------------------------------------------------

std::wstring sys_env::get_res_data_path() {
    const std::wstring v = get_knowledge_version();
    // The version names a folder: only a proper version text may.
    if (!is_space && is_version_text(v)) {
        const std::wstring p = main_conf->res_data_path(v);
        if (is_folder(p))
            return p;
    }
    return normalize_path(main_conf->res_path() + L"datas");
}

std::wstring sys_env::get_gamedata_path() { return normalize_path(main_conf->res_path() + L"knowledges//"); }

std::string sys_env::catalogue(const std::wstring& kind) {
    const std::wstring folder = get_gamedata_path();
    const std::wstring tag = read_utf8(folder + kind + L"_version.dat");
    // Tried in order, .db names decoded and .dat names read as they are; e.g. kind crops with tag
    // 7 tries crops_7.db, crops_7.dat, crops.db, crops.dat. An empty tag gives crops_.db and
    // crops_.dat first.
    const std::pair<std::wstring, bool> candidates[] = {
        {kind + L"_" + tag + L".db", true},
        {kind + L"_" + tag + L".dat", false},
        {kind + L".db", true},
        {kind + L".dat", false},
    };
    for (const auto& c : candidates) {
        const std::wstring path = folder + c.first;
        if (!exists(path))
            continue;
        if (!c.second)
            return read_file(path);
        const std::string text = db_decode(read_file(path));
        if (!text.empty())
            return text;
        note(utf8(path) + ": does not decode");
    }
    // Empty when no candidate exists or every .db found fails to decode.
    return std::string();
}

std::string sys_env::get_cropdatas() { return catalogue(L"crops"); }

std::string sys_env::get_animaldatas() { return catalogue(L"animals"); }

std::wstring sys_env::get_qzone_env_file() {
    return normalize_path(main_conf->appdata_path + L"/_userconf/net_env.conf");
}

std::wstring sys_env::get_qzone_env_args() {
    const std::wstring file = get_qzone_env_file();
    if (!exists(file))
        return L"g_set=&g_sprefix=&g_dprefix=";
    return mb_to_wide(read_file(file), cp_acp);
}
