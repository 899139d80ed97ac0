#include "base/sys_env.h"


#include <algorithm>
#include <climits>
#include <memory>
#include <sstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "text/text_utls.h"
#include "json/jsoncpp_read.h"
#include "unilog/log_def.h"

using wdra::game_urls;
using wdra::meridia_conf;
using wdra::sys_setting;
using wdra::user_options;

namespace fs = boost::filesystem;

namespace {

// Paths travel as wide text; the file system takes their UTF-8 bytes.
fs::path fs_path(const std::wstring& p) { return fs::path(wide_to_mb(p, cp_utf8)); }

bool exists(const std::wstring& p) {
    boost::system::error_code ec;
    return fs::exists(fs_path(p), ec);
}

bool is_folder(const std::wstring& p) {
    boost::system::error_code ec;
    return fs::is_directory(fs_path(p), ec);
}

std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }

// ---- reading the configuration files -------------------------------------

// One parsed configuration file; members are looked up in the sources of a
// record in order, so a member of the wrong type in the preferred file is taken
// from the plain fallback, else it keeps its default.
struct json_source {
    std::string file;
    Json::Value root;
};

// False, with the reason (the parser's own words) in `why`, unless the text
// is a JSON object; text nested past JsonCpp's limit is no object either.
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

// The options are one whole record: the newest wins over any options file in
// place; a file that holds no options is set aside, never written over.
wdra::store_file::saved save_options(wdra::store_file& file, const std::string& encoded) {
    return file.save(encoded, false, [](const std::string& old) {
        Json::Value root;
        std::string why;
        return !holds_text(old) || parse_object(db_decode(old), root, why);
    });
}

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
        if (!(d > -2147483649.0 && d < 2147483648.0))
            return false;
        out = static_cast<int>(d);  // the fraction is cut off
        return true;
    }
    default:
        return false;
    }
}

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

// A theme name: absent or null means the default theme.
bool as_theme(const Json::Value& v, std::wstring& out) {
    if (v.isNull()) {
        out = L"default";
        return true;
    }
    return as_text(v, out);
}

class member_reader {
public:
    member_reader(const std::vector<json_source>& sources, std::vector<std::string>& notes)
        : sources_(sources), notes_(notes) {}

    template <class T, class Conv>
    void read(const char* name, T& field, Conv conv) {
        for (const json_source& s : sources_) {
            T value = field;
            if (conv(s.root[name], value)) {
                field = value;
                return;
            }
            notes_.push_back(s.file + ": member \"" + name + "\" has the wrong type");
        }
    }

    // The same, but a source without the member is passed over, so a preferred
    // file that lacks it does not blank the fallback's value.
    template <class T, class Conv>
    void read_present(const char* name, T& field, Conv conv) {
        for (const json_source& s : sources_) {
            if (!s.root.isMember(name))
                continue;
            T value = field;
            if (conv(s.root[name], value)) {
                field = value;
                return;
            }
            notes_.push_back(s.file + ": member \"" + name + "\" has the wrong type");
        }
    }

private:
    const std::vector<json_source>& sources_;
    std::vector<std::string>& notes_;
};

}  // namespace

// ---- construction ----------------------------------------------------------

sys_env* sys_env::ins() {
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
    base_dir = folders_.home;
    main_conf->home = base_dir;
    init_sys_setting();
    init_env();
    init_knowledge_ver();
    init_user_options();
    init_game_urls();
}

std::wstring sys_env::get_exe_path() const {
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

namespace {

// A scrambled file's decoded text as a source of a record, when it is a JSON
// object; otherwise a note.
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

void add_plain(const std::string& file, const std::string& text, std::vector<json_source>& sources,
               std::vector<std::string>& notes) {
    json_source s{file, Json::Value()};
    std::string why;
    if (parse_object(text, s.root, why))
        sources.push_back(s);
    else
        notes.push_back(file + ": is not a JSON object: " + why);
}

// The sources of a record: the scrambled file when it decodes to a JSON object,
// then the plain file when it parses.  Problems become notes.
std::vector<json_source> load_sources(const std::wstring& scrambled, const std::wstring& plain,
                                      std::vector<std::string>& notes) {
    std::vector<json_source> sources;
    if (!scrambled.empty() && exists(scrambled))
        add_scrambled(utf8(scrambled), db_decode(read_file(scrambled)), sources, notes);
    if (!plain.empty() && exists(plain))
        add_plain(utf8(plain), read_file(plain), sources, notes);
    return sources;
}

}  // namespace

void sys_env::init_sys_setting() {
    std::vector<std::string> notes;
    const std::vector<json_source> sources =
        load_sources(conf_file(L"system.db"), conf_file(L"system.conf"), notes);
    sys_setting& s = *setting;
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

file_text sys_env::read_options(std::vector<std::string>& notes) {
    const file_text f = options_file_.read();
    Json::Value root;
    std::string why;
    if (f.what == file_text::unreadable)
        notes.push_back(f.why);
    else if (f.what == file_text::failed)
        notes.push_back(f.why + "; the options are not stored until they are read");
    else if (f.what == file_text::ok && holds_text(f.text) && !parse_object(db_decode(f.text), root, why))
        options_file_.damaged();
    return f;
}

user_options sys_env::options_of(const file_text& db, const file_text& legacy, std::vector<std::string>& notes) const {
    std::vector<json_source> sources;
    if (db.what == file_text::ok)
        add_scrambled(options_file_.path(), db_decode(db.text), sources, notes);
    if (legacy.what == file_text::ok)
        add_plain(utf8(legacy_options_file()), legacy.text, sources, notes);
    user_options o;
    member_reader r(sources, notes);
    r.read("game_opti", o.game_opti, as_flag);
    r.read("start_clock", o.start_clock, as_flag);
    r.read("open_proxy", o.open_proxy, as_flag);
    r.read("proxy_address", o.proxy_address, as_text);
    r.read("proxy_port", o.proxy_port, as_text);
    r.read("skin_theme", o.skin_theme, as_theme);
    r.read("hook_iecache", o.hook_iecache, as_flag);
    return o;
}

void sys_env::init_user_options() {
    const std::wstring legacy = legacy_options_file();
    std::vector<std::string> notes;
    options_file_ = wdra::store_file(utf8(get_user_options_file()));
    file_text options = read_options(notes);
    file_text legacy_file = read_whole_file(utf8(legacy));
    Json::Value legacy_root;
    std::string legacy_why;
    if (legacy_file.what == file_text::unreadable || legacy_file.what == file_text::failed) {
        // Its empty text would take the place of the options saved in the new file.
        notes.push_back(legacy_file.why + "; the legacy options are not converted");
    } else if (legacy_file.what == file_text::ok && holds_text(legacy_file.text) &&
               !parse_object(legacy_file.text, legacy_root, legacy_why)) {
        // Its text would go with it: a damaged legacy file stays where it is.
        notes.push_back(utf8(legacy) + ": is not a JSON object: " + legacy_why +
                        "; the legacy options are not converted");
        legacy_file = file_text();
    } else if (legacy_file.what == file_text::ok) {
        // The legacy file goes only once its text is safely in the new one.
        const std::string encoded = db_encode(legacy_file.text);
        const wdra::store_file::saved s = save_options(options_file_, encoded);
        notes.insert(notes.end(), s.log.begin(), s.log.end());
        if (s.ok) {
            options.what = file_text::ok;
            options.text = encoded;
            boost::system::error_code ec;
            fs::remove(fs_path(legacy), ec);
            if (ec)
                notes.push_back(utf8(legacy) + ": cannot be removed: " + ec.message());
            else
                legacy_file = file_text();
        } else {
            notes.push_back(utf8(legacy) + ": the legacy options could not be converted");
        }
    }
    // A legacy file still present (its conversion failed) is the fallback.
    *user_opts = options_of(options, legacy_file, notes);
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
    boost::lock_guard<boost::mutex> lock(mutex_);
    notes_.push_back(text);
}

std::vector<std::string> sys_env::start_notes() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return notes_;
}

// ---- logs --------------------------------------------------------------------

void log_env_init(const std::wstring& dir, const std::wstring& name, std::wstring) {
    config_logger(dir, name, log_def::env_release);
}

void sys_env::init_log(const std::wstring& name) {
    const std::wstring logs = main_conf->logs_path();
    config_logger_by_file(conf_file(L"log_conf.dat"), logs, name);
    log_env_init(logs, name, setting->log_level);
    for (const std::string& n : start_notes())
        UNILOG(log_def::asp_main, log_def::error) << "[err: sys_env::sys_env] : " << n;
}

void sys_env::clear_old_log() {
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

boost::shared_ptr<user_options> sys_env::get_user_options() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return boost::shared_ptr<user_options>(new user_options(*user_opts));
}

boost::shared_ptr<game_urls> sys_env::get_game_urls() {
    return boost::shared_ptr<game_urls>(new game_urls(*urls));
}

std::wstring sys_env::get_user_options_file() const {
    return normalize_path(main_conf->appdata_path + L"/_userconf/user_options.db");
}

std::wstring sys_env::legacy_options_file() const {
    return normalize_path(main_conf->appdata_path + L"/_userconf/user_options.conf");
}

namespace {

// The fields of the options, each with how it is told apart and copied.
struct option_field {
    bool (*differs)(const user_options& a, const user_options& b);
    void (*copy)(const user_options& from, user_options& to);
};

#define WDRA_OPTION_FIELD(f)                                                            \
    option_field {                                                                      \
        [](const user_options& a, const user_options& b) { return a.f != b.f; },       \
            [](const user_options& from, user_options& to) { to.f = from.f; }          \
    }
const option_field option_fields[] = {
    WDRA_OPTION_FIELD(game_opti),     WDRA_OPTION_FIELD(start_clock), WDRA_OPTION_FIELD(open_proxy),
    WDRA_OPTION_FIELD(hook_iecache),  WDRA_OPTION_FIELD(proxy_address), WDRA_OPTION_FIELD(proxy_port),
    WDRA_OPTION_FIELD(skin_theme),
};
#undef WDRA_OPTION_FIELD

std::string options_text(const user_options& p) {
    Json::Value o(Json::objectValue);
    o["game_opti"] = p.game_opti;
    o["start_clock"] = p.start_clock;
    o["open_proxy"] = p.open_proxy;
    o["hook_iecache"] = p.hook_iecache;
    o["proxy_address"] = wide_to_mb(p.proxy_address, cp_acp);
    o["proxy_port"] = wide_to_mb(p.proxy_port, cp_acp);
    o["skin_theme"] = wide_to_mb(p.skin_theme, cp_acp);
    Json::StreamWriterBuilder styled;
    styled["indentation"] = "   ";
    return db_encode(Json::writeString(styled, o));
}

}  // namespace

bool sys_env::update_user_options(boost::shared_ptr<user_options> p) {
    if (!p)
        return false;
    std::vector<std::string> said;
    bool stored = false;
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        // The fields the caller changed against the options it was given
        // (this process's copy): only they are stored, over the options as
        // the file holds them now (another session's main program may have
        // stored others since), so a field nobody changed keeps its value.
        std::vector<const option_field*> changed;
        for (const option_field& f : option_fields)
            if (f.differs(*p, *user_opts))
                changed.push_back(&f);
        user_options stored_options;
        wdra::store_file::turn turn(options_file_);
        const file_text f = turn.held() ? read_options(said) : file_text();
        if (!turn.held()) {
            said.push_back(turn.why());
        } else if (f.what == file_text::failed) {
            said.push_back(options_file_.path() + ": the options could not be read; the options handed in are not stored");
        } else {
            // A text that holds no options (it is set aside) gives way to this
            // process's copy.
            Json::Value root;
            std::string why;
            const bool theirs =
                f.what == file_text::missing ||
                (f.what == file_text::ok && (!holds_text(f.text) || parse_object(db_decode(f.text), root, why)));
            std::vector<std::string> told;  // at the start already
            stored_options = theirs ? options_of(f, read_whole_file(utf8(legacy_options_file())), told) : *user_opts;
            for (const option_field* c : changed)
                c->copy(*p, stored_options);
            // What the write finds in place is under this turn another
            // program's whole record: the newer one takes its place.
            const wdra::store_file::saved s = save_options(options_file_, options_text(stored_options));
            said.insert(said.end(), s.log.begin(), s.log.end());
            stored = s.ok;
            // Our own copy: the caller may go on editing the record it handed in.
            if (stored)
                user_opts.reset(new user_options(stored_options));
        }
    }
    for (const std::string& n : said) {
        note(n);
        UNILOG(log_def::asp_main, log_def::error) << "[err: sys_env::update_user_options] : " << n;
    }
    return stored;
}

// ---- versions ------------------------------------------------------------------

bool sys_env::is_version_text(const std::wstring& v) {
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
    if (exists(file))
        knowledge_ver = read_utf8(file);
}

std::wstring sys_env::get_knowledge_version() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return knowledge_ver;
}

bool sys_env::update_knowledge_version(const std::wstring& v) {
    if (!is_version_text(v) || !write_file(conf_file(L"knowledge_ver.dat"), utf8(v)))
        return false;
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        knowledge_ver = v;
    }
    return update_newest_knowledge_version(v);
}

std::wstring sys_env::get_newest_knowledge_version() {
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
    const std::wstring installed = get_cur_clock_version();
    return installed.empty() || version_less(installed, newest);
}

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
