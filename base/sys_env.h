// The environment of a process: where the installation and the user data lie,
// the configuration records, the version files and game catalogues, and the
// set-up of the process's logs.
//
// The programs lie in <root>/Bin.  Normal mode: `home` is <root>/ and the user
// data lie in the user's own folder, $XDG_DATA_HOME/wendra/ (mode 0700).  Space
// mode (the environment variable WENDRA_SPACE names a folder that holds the
// running program): `home` is <space>/meridia/ and the user data
// <space>/appdata/.  Paths keep their case.  The rule itself is
// wdra::find_user_folders (base/user_folders.h), shared by every program.
//
//   sys_env* env = sys_env::ins();     // main thread, before any worker
//   env->init_log(L"meridia");
//   std::wstring title = env->get_sys_setting_conf()->title;
//
// Files that other processes read are replaced atomically; every writer
// answers whether it wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "base/conf_def.h"
#include "base/user_folders.h"
#include "text/store_file.h"

class sys_env {
public:
    // Where the process comes from (base/user_folders.h).
    using origin = wdra::env_origin;

    // The process's environment, built on the first call from origin::of_process().
    // A failure (a folder that cannot be created) leaves it unbuilt; the next
    // call tries again.
    static sys_env* ins();

    // An environment over any origin (tests build one over a temporary tree).
    explicit sys_env(const origin& from);

    // Folders.
    boost::shared_ptr<wdra::meridia_conf> get_main_conf() { return main_conf; }
    std::wstring get_exe_path() const;  // the program's folder, no trailing "/"
    void init_log(const std::wstring& name);
    void clear_old_log();

    // Records.  Each getter answers a copy; changing it changes nothing here.
    boost::shared_ptr<wdra::sys_setting> get_sys_setting_conf();
    boost::shared_ptr<wdra::user_options> get_user_options();
    boost::shared_ptr<wdra::game_urls> get_game_urls();
    // Stores the fields of `p` that differ from the environment's options (the
    // record get_user_options gave the caller, changed) over the options as
    // the file holds them now, under the file's turn: options another process
    // stored since keep their other fields. The environment's options become
    // what was written, only when it was.  Answers whether it was.  A file
    // that cannot be read for a passing reason (out of descriptors...) is not
    // written over: nothing is stored.
    bool update_user_options(boost::shared_ptr<wdra::user_options> p);
    std::wstring get_user_options_file() const;

    // Versions.  Version texts that name folders and files are accepted only
    // when they are digits and dots; a writer answers false for any other text,
    // for an empty one and for a failed write.
    std::wstring get_knowledge_version();
    bool update_knowledge_version(const std::wstring& v);
    std::wstring get_newest_knowledge_version();
    std::wstring get_newest_clock_version();
    bool update_newest_knowledge_version(const std::wstring& v);
    bool update_newest_clock_version(const std::wstring& v);
    bool update_clock_version(const std::wstring& v);
    std::wstring get_cur_clock_version();
    bool is_need_update_knowledge();
    bool is_need_update_clock();
    bool is_need_upgrade();
    std::wstring get_version();

    // Game data.
    std::wstring get_res_data_path();
    std::wstring get_gamedata_path();
    std::string get_cropdatas();
    std::string get_animaldatas();
    std::wstring get_qzone_env_file();
    std::wstring get_qzone_env_args();

    // What went wrong while reading the configuration (unreadable ".db" files,
    // members of the wrong type); written to the main log by init_log.
    std::vector<std::string> start_notes();

    // Digits and dots only, not empty.
    static bool is_version_text(const std::wstring& v);

    boost::shared_ptr<wdra::meridia_conf> main_conf;
    boost::shared_ptr<wdra::sys_setting> setting;
    std::wstring knowledge_ver;
    boost::shared_ptr<wdra::user_options> user_opts;
    boost::shared_ptr<wdra::game_urls> urls;
    std::wstring base_dir;
    bool is_space = false;

private:
    void init_env();
    void init_sys_setting();
    void init_knowledge_ver();
    void init_user_options();
    std::wstring legacy_options_file() const;  // converted to the options file at the start
    // Reads the options file through options_file_ (its damage marked, what
    // could not be read in `notes`).
    file_text read_options(std::vector<std::string>& notes);
    // The options of the options file's text (when read) with the legacy
    // file's as the fallback.
    wdra::user_options options_of(const file_text& db, const file_text& legacy, std::vector<std::string>& notes) const;
    void init_game_urls();
    std::wstring conf_file(const wchar_t* name) const;
    std::string catalogue(const std::wstring& kind);
    void note(const std::string& text);

    origin origin_;
    wdra::user_folders folders_;
    boost::mutex mutex_;  // guards user_opts, knowledge_ver, notes_ and options_file_
    std::vector<std::string> notes_;
    // The options file as last read or written: what it could not read is set
    // aside before new options take its place.
    wdra::store_file options_file_;
};

// Sets up the log files of `name` in `dir` with the release preset; `level`
// has no effect.
void log_env_init(const std::wstring& dir, const std::wstring& name, std::wstring level);
