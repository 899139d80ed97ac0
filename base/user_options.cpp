// sys_env's user options: read at the start (a legacy options file converted
// into the scrambled one), and stored field by field over the options as
// the file holds them under its turn.
#include "base/sys_env.h"

#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "base/sys_env_private.h"
#include "text/text_utls.h"
#include "unilog/log_def.h"

using wdra::user_options;
using namespace wdra::conf_read;

namespace fs = boost::filesystem;

namespace {

// The options are one whole record: the newest wins over any options file in
// place; a file that holds no options is set aside, never written over.
wdra::store_file::saved save_options(wdra::store_file& file, const std::string& encoded) {
    return file.save(encoded, false, [](const std::string& old) {
        Json::Value root;
        std::string why;
        return !holds_text(old) || parse_object(db_decode(old), root, why);
    });
}

// A theme name: absent or null means the default theme.
bool as_theme(const Json::Value& v, std::wstring& out) {
    if (v.isNull()) {
        out = L"default";
        return true;
    }
    return as_text(v, out);
}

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

boost::shared_ptr<user_options> sys_env::get_user_options() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return boost::shared_ptr<user_options>(new user_options(*user_opts));
}

std::wstring sys_env::get_user_options_file() const {
    return normalize_path(main_conf->appdata_path + L"/_userconf/user_options.db");
}

std::wstring sys_env::legacy_options_file() const {
    return normalize_path(main_conf->appdata_path + L"/_userconf/user_options.conf");
}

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
