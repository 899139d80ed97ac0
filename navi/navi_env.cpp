/*
 * Keeps the process's single environment: the installation record, resource path, the signed-in
 * user's profile and the tab's account, each held by shared pointer under one mutex. Writers build
 * a new record and swap the pointer under the lock, and readers copy values under it. paths()
 * takes one consistent snapshot from which every folder and file path is derived. init_start reads
 * the profile and takes the account before it makes the folders, so it must run before those
 * folders are used.
 */
#include "navi/navi_env.h"

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/thread/lock_guard.hpp>

#include "base/shared_data_svc.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "remote/remote_service.h"

namespace wdra {

// Function-local static: built on the first call, with initialisation made thread-safe by the
// language.
navi_env* navi_env::ins() {
    static navi_env env;
    return &env;
}

// Default records let paths() and the readers dereference before init_start has run.
navi_env::navi_env()
    : _main_conf(new meridia_conf), _profile(new user_profile), _account(new game_account) {}

void navi_env::init_start(const game_account& account, unilog_logger* logger) {
    sys_env* env = sys_env::ins();
    init_start(account, logger, env->get_main_conf(), env->get_res_data_path());
}

void navi_env::init_start(const game_account& account, unilog_logger* logger,
                          const boost::shared_ptr<meridia_conf>& conf, const std::wstring& res_data) {
    _logger = logger;
    if (_logger)
        BOOST_LOG_SEV(*_logger, log_def::debug) << "[dbg: wdra::navi_env::init_start] : init logs over";
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _main_conf = conf;
        _res_data = res_data;
    }
    remote::cache_sgt_admin::init(remote_cache_path());
    init_user_profile();
    set_game_account(account);
    // Last, because the folders depend on the account just taken and the profile read above.
    create_dirs();
}

void navi_env::init_user_profile() {
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::navi_env::init_user_profile] : "
                                              << " ==  init_user_profile  BEGIN ==";
    boost::shared_ptr<meridia_conf> conf = main_conf();
    // An empty entry leaves the current profile in place.
    const std::wstring text = shared_data_svc(conf).get(L"user");
    if (!text.empty()) {
        boost::shared_ptr<user_profile> p(new user_profile);
        // Parsed into a fresh object outside the lock, so a throwing parse leaves _profile
        // untouched.
        conf_utls<user_profile>::from_json(*p, wide_to_mb(text, 65001));
        boost::lock_guard<boost::mutex> lock(_mutex);
        _profile = p;
    }
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::navi_env::init_user_profile] : "
                                              << "user_profile id=" << user_id();
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::navi_env::init_user_profile] : "
                                              << " ==  init_user_profile  End ==";
}

void navi_env::set_user_profile(const user_profile& profile) {
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        // Copy-on-write: the other fields keep their current values, and copies already handed out
        // stay unchanged.
        boost::shared_ptr<user_profile> p(new user_profile(*_profile));
        p->id = profile.id;
        p->username = profile.username;
        _profile = p;
    }
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::navi_env::set_user_profile] : "
                                              << "set_user_profile " << profile.id;
}

void navi_env::set_game_account(const game_account& account) {
    // Builds a new record from the seven listed fields, then swaps it in under the lock.
    boost::shared_ptr<game_account> a(new game_account);
    a->isp = account.isp;
    a->game = account.game;
    a->service = account.service;
    a->username = account.username;
    a->nickname = account.nickname;
    a->password = account.password;
    a->defaulturl = account.defaulturl;
    boost::lock_guard<boost::mutex> lock(_mutex);
    _account = a;
}

game_account navi_env::account() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return *_account;
}

user_profile navi_env::profile() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return *_profile;
}

int navi_env::user_id() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _profile->id;
}

std::wstring navi_env::user_name() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _profile->username;
}

boost::shared_ptr<meridia_conf> navi_env::main_conf() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _main_conf;
}

// One lock covers every field, so the roots, user id and account all come from the same moment.
navi_paths navi_env::paths() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    navi_paths p;
    p.appdata = _main_conf->appdata_path;
    p.home = _main_conf->home;
    p.res_data = _res_data;
    p.uid = _profile->id;
    p.game = _account->game;
    p.isp = _account->isp;
    p.username = _account->username;
    return p;
}

std::wstring navi_env::db_file_path(const std::wstring& name) const {
    // A file name does not end in '/', so ensure_dir makes its parent folder.
    return ensure_dir(paths().db_file_path(name));
}

std::wstring navi_env::userconf_file_path(const std::wstring& name) const {
    return ensure_dir(paths().userconf_file_path(name));
}

std::wstring navi_env::ensure_dir(const std::wstring& path) {
    namespace fs = boost::filesystem;
    fs::path dir(path);
    // A text ending in '/' or naming an existing folder is the folder itself; any other text
    // stands for its parent.
    if (!path.empty() && path.back() != L'/' && !fs::is_directory(dir))
        dir = dir.parent_path();
    if (dir.empty() || fs::is_directory(dir))
        return path;
    // Made one level at a time so that every new folder is the user's alone.
    std::vector<fs::path> missing;
    // Collects missing ancestors, deepest first: for .../a/b/ with only .../ present the list is b
    // then a, and creation runs in reverse, a then b.
    for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path())
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        boost::system::error_code ec;
        // Only folders made here get 0700. When creation fails, a folder that now exists (for
        // instance, made meanwhile by another thread) passes; anything else throws, using
        // not_a_directory when there is no error code.
        if (fs::create_directory(*it, ec))
            ::chmod(it->c_str(), 0700);
        else if (!fs::is_directory(*it))
            throw fs::filesystem_error("cannot make the folder", *it,
                                       ec ? ec : boost::system::errc::make_error_code(boost::system::errc::not_a_directory));
    }
    return path;
}

void navi_env::create_dirs() const {
    const navi_paths p = paths();
    // Twelve folders, each ending in '/' per the path rules, so ensure_dir makes each text itself.
    for (const std::wstring& d :
         {p.game_userconf_path(), p.game_userdata_path(), p.account_userdata_path(), p.account_userconf_path(),
          p.userconf_path(), p.game_cache_path(), p.ie_cache_path(), p.flash_cookies_path(), p.ie_cookies_path(),
          p.remote_cache_path(), p.log_path(), p.db_path()})
        ensure_dir(d);
}

}  // namespace wdra
