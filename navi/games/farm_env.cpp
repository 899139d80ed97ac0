/*
 * Implements the farm folder environment and the file helpers around store_file. farm_dirs maps
 * each file name into one of three folders, creating the folder at each lookup. A single installed
 * farm_env is shared process-wide behind a mutex. The read, save and turn wrappers log through
 * first_telling and failure_cleared, keyed by the file path plus the action, so a failure that
 * repeats is logged once until a success clears it.
 */
#include "navi/games/farm_env.h"

#include <mutex>

#include <boost/filesystem.hpp>

#include "text/repeat_note.h"
#include "text/text_utls.h"
#include "unilog/log_def.h"

namespace wdra {

namespace {

// Every path lookup tries to create the folder and ignores failure. Either form of folder yields
// one slash: "/a/" and "/a" with "x" both give "/a/x".
std::wstring join(const std::wstring& dir, const std::wstring& name) {
    ensure_private_dir(dir);
    if (!dir.empty() && dir.back() == L'/')
        return dir + name;
    return dir + L"/" + name;
}

// The mutex guards the shared pointer because installing and reading can happen on different
// threads.
std::mutex env_mutex;
boost::shared_ptr<farm_env> env_installed;

// What a farm file's save set aside, read in or refused goes to the log.
bool logged(const store_file::saved& s) {
    // Every line is logged, with no repeat throttling, unlike save_farm_store.
    for (const std::string& line : s.log)
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::write_farm_file] : " << line;
    return s.ok;
}

}  // namespace

farm_dirs::farm_dirs(std::wstring db_dir, std::wstring log_dir, std::wstring userconf_dir)
    : _db_dir(std::move(db_dir)), _log_dir(std::move(log_dir)), _userconf_dir(std::move(userconf_dir)) {}

farm_dirs::farm_dirs(const std::wstring& root)
    : farm_dirs(root + L"/db", root + L"/log", root + L"/userconf") {}

std::wstring farm_dirs::db_file_path(const std::wstring& name) const {
    return join(_db_dir, name);
}

std::wstring farm_dirs::log_file_path(const std::wstring& name) const {
    return join(_log_dir, name);
}

std::wstring farm_dirs::userconf_file_path(const std::wstring& name) const {
    return join(_userconf_dir, name);
}

void install_farm_env(const boost::shared_ptr<farm_env>& env) {
    std::lock_guard<std::mutex> lock(env_mutex);
    env_installed = env;
}

boost::shared_ptr<farm_env> installed_farm_env() {
    std::lock_guard<std::mutex> lock(env_mutex);
    // A copy of the shared pointer is returned, so the caller keeps the environment alive even if
    // another one is installed meanwhile.
    return env_installed;
}

bool ensure_private_dir(const std::wstring& dir) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    const fs::path p(dir);
    // An existing directory keeps its permissions; only a newly made one is set to 0700.
    if (fs::is_directory(p, ec))
        return true;
    // create_directories returns false when the directory already exists, so a folder made by
    // another thread in between still counts as success.
    if (!fs::create_directories(p, ec) && !fs::is_directory(p, ec))
        return false;
    // Only the last component gets owner-only access, and a failure to set it is ignored.
    fs::permissions(p, fs::owner_all, ec);
    return true;
}

std::string read_farm_file(const std::wstring& path) {
    return read_file(path);
}

bool write_farm_file(const std::wstring& path, const std::string& text) {
    // The newest reply wins over whatever readable file is in place.
    return logged(store_file(wide_to_mb(path, cp_utf8)).save(text, true));
}

file_text read_farm_store(store_file& file) {
    file_text f = file.read();
    // The action is part of the key, so read, save and turn failures of one file are throttled
    // separately.
    const std::string place = file.path() + " read";
    if (f.what == file_text::unreadable || f.what == file_text::failed) {
        // A reason that repeats for the same place is logged once; a good read clears the place so
        // the next failure is logged again.
        if (first_telling(place, f.why)) {
            UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::read_farm_file] : " << f.why;
        }
    } else {
        failure_cleared(place);
    }
    return f;
}

bool save_farm_store(store_file& file, const std::function<std::string()>& text, const take_in& take) {
    const store_file::saved s = file.save(text, take, true);
    const std::string place = file.path() + " save";
    // On success every line is logged, including set-aside notes. On failure, lines other than the
    // error are always logged, and the error only when first_telling reports it as new.
    for (const std::string& line : s.log)
        if (s.ok || line != s.error || first_telling(place, line)) {
            UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::write_farm_file] : " << line;
        }
    if (s.ok)
        failure_cleared(place);
    return s.ok;
}

bool farm_turn_held(const store_file& file, const store_file::turn& turn) {
    const std::string place = file.path() + " turn";
    if (turn.held()) {
        failure_cleared(place);
        return true;
    }
    if (first_telling(place, turn.why())) {
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::write_farm_file] : " << turn.why();
    }
    return false;
}

bool farm_file_exists(const std::wstring& path) {
    boost::system::error_code ec;
    // The error_code form never throws: a missing path, a directory or an error all give false.
    return boost::filesystem::is_regular_file(boost::filesystem::path(path), ec);
}

}  // namespace wdra
