/*
 * Tests sys_env by building it from a sys_env::origin (a program path plus environment variables)
 * over the temporary tree that env_tree makes. The tests then check the paths it derives, the
 * folders and modes it creates, how it chooses between scrambled .db and plain settings files, how
 * it checks and stores version texts, and how it handles logs, leftover temporaries and failures.
 * Each test places files with put() before calling make(), because an environment sees only what
 * exists when it is built; several tests rebuild it after each change. Start-up problems are read
 * back through start_notes().
 */
#include "base/sys_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <gtest/gtest.h>
#include <jsoncpp/json/json.h>

#include "base/sys_env_test_util.h"
#include "text/odd_files_test_util.h"
#include "text/text_utls.h"
#include "unilog/log_def.h"

namespace fs = boost::filesystem;
using sys_env_test::env_tree;

namespace {

// In the default layout the program at Inst/Bin/wendra makes Inst the home (base_dir and home,
// both with a trailing slash), and XDG_DATA_HOME=<root>/xdg puts the per-user data root at
// <root>/xdg/wendra/.
TEST_F(env_tree, normal_mode_keeps_case_and_puts_user_data_in_the_users_folder) {
    auto env = make();
    const std::wstring home = w(inst) + L"/";
    const std::wstring app = w(root / "xdg" / "wendra") + L"/";
    auto c = env->get_main_conf();
    EXPECT_FALSE(env->is_space);
    EXPECT_EQ(env->get_exe_path(), w(inst / "Bin"));
    EXPECT_EQ(c->home, home);
    EXPECT_EQ(env->base_dir, home);
    EXPECT_EQ(c->appdata_path, app);

    // Each derived path is the home or the data root plus a fixed tail. For example,
    // userconf_path(42) is <data root>/_userconf/42/, and res_data_path(L"1.2") puts the version
    // after "datas_". The temp path and the work temp path are expected to be the same folder.
    const std::pair<std::wstring, std::wstring> table[] = {
        {c->userdata_path(), app + L"_userdata/"},
        {c->temp_path(), app + L"_userdata/_temp/"},
        {c->work_temp_path(), app + L"_userdata/_temp/"},
        {c->logs_path(), app + L"_userdata/_temp/logs/"},
        {c->userconf_path(0), app + L"_userconf/0/"},
        {c->userconf_path(42), app + L"_userconf/42/"},
        {c->res_path(), home + L"res/"},
        {c->res_data_path(L"1.2"), home + L"res/datas_1.2/"},
        {c->conf_path(), home + L"conf/"},
        {c->skins_path(), home + L"res/skins/"},
        {env->get_gamedata_path(), home + L"res/knowledges/"},
        {env->get_user_options_file(), app + L"_userconf/user_options.db"},
        {env->get_qzone_env_file(), app + L"_userconf/net_env.conf"},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.first, row.second);

    // Construction is expected to create these folders, but not _userconf/42: asking for a user's
    // conf path only builds the text.
    for (const char* made : {"_userconf/0", "_userdata/_temp/logs", "_userdata/_temp/remote"})
        EXPECT_TRUE(fs::is_directory(root / "xdg" / "wendra" / made)) << made;
    EXPECT_FALSE(fs::exists(root / "xdg" / "wendra" / "_userconf" / "42"));
    struct stat st;
    // Only the permission bits are compared; 0700 leaves group and others no access at all.
    ASSERT_EQ(::stat((root / "xdg" / "wendra").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // to_string is compared byte for byte, double spaces and " , " separator included, with the
    // paths written as UTF-8.
    EXPECT_EQ(c->to_string(), "{  \"appdata_path\" : \"" + wide_to_mb(app, cp_utf8) +
                                  "\" , \"home\" : \"" + wide_to_mb(home, cp_utf8) + "\"  }");
}

// With XDG_DATA_HOME unset, the data root falls back to $HOME/.local/share/wendra, the usual XDG
// default.
TEST_F(env_tree, without_xdg_data_home_the_users_folder_is_below_home) {
    sys_env::origin o = normal_origin();
    o.variables.erase("XDG_DATA_HOME");
    o.variables["HOME"] = (root / "h").string();
    EXPECT_EQ(make(o)->get_main_conf()->appdata_path, w(root / "h" / ".local" / "share" / "wendra") + L"/");
}

TEST_F(env_tree, space_mode_needs_the_program_inside_the_space_by_whole_folders) {
    struct row {
        const char* space;     // WENDRA_SPACE below root
        const char* program;   // program folder below root
        bool space_mode;
    };
    // Space mode is on only when the program's path lies inside WENDRA_SPACE, compared folder by
    // folder and with case kept; a trailing slash on the variable changes nothing. In space mode
    // the home is the program folder's parent, and the data root is <space>/appdata.
    const row rows[] = {
        {"Space", "Space/meridia/Bin", true},
        {"Space/", "Space/meridia/Bin", true},
        {"Space", "Space2/Bin", false},  // a longer name is another folder
        {"space", "Space/meridia/Bin", false},  // names keep their case
        {"Other", "Space/meridia/Bin", false},
    };
    for (const row& r : rows) {
        sys_env::origin o = normal_origin();
        o.program_file = w(root / r.program / "wendra");
        o.variables["WENDRA_SPACE"] = (root / r.space).string();
        auto env = make(o);
        EXPECT_EQ(env->is_space, r.space_mode) << r.space << " " << r.program;
        if (r.space_mode) {
            EXPECT_EQ(env->get_main_conf()->home, w(root / "Space" / "meridia") + L"/");
            EXPECT_EQ(env->get_main_conf()->logs_path(), w(root / "Space" / "appdata") + L"/_userdata/_temp/logs/");
            EXPECT_TRUE(fs::is_directory(root / "Space" / "appdata" / "_userdata" / "_temp" / "logs"));
        } else {
            // Outside space mode the home is the parent of the program's folder; for example,
            // Space2/Bin gives <root>/Space2/.
            EXPECT_EQ(env->get_main_conf()->home, w((root / r.program).parent_path()) + L"/");
        }
    }
}

// Another local user may not read the user's data in any layout; folders
// an older version left open are narrowed.  Only an installation that is
// itself the data root (no home folder known) keeps its own mode.
TEST_F(env_tree, the_data_folders_are_the_owners_alone_in_every_layout) {
    struct row {
        const char* layout;
        const char* program;           // below root
        const char* space;             // WENDRA_SPACE below root, or none
        const char* variable;          // XDG_DATA_HOME or HOME, or none
        const char* data_root;         // below root
        bool root_private;
    };
    const row rows[] = {
        {"default", "Inst/Bin/wendra", nullptr, "XDG_DATA_HOME", "xdg/wendra", true},
        {"home", "Inst/Bin/wendra", nullptr, "HOME", "h/.local/share/wendra", true},
        {"space", "Space/meridia/Bin/wendra", "Space", "XDG_DATA_HOME", "Space/appdata", true},
        {"no home", "Inst/Bin/wendra", nullptr, nullptr, "Inst", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.layout);
        // The tree is wiped for each row because each layout puts its data root somewhere else.
        // Setting 0755 on the root and on _userdata leaves folders that others may read, which
        // construction is expected to narrow.
        fs::remove_all(root);
        const fs::path data = root / r.data_root;
        fs::create_directories(data / "_userdata");  // as an older version left them
        fs::permissions(data, fs::perms(0755));
        fs::permissions(data / "_userdata", fs::perms(0755));
        sys_env::origin o;
        o.program_file = w(root / r.program);
        if (r.space)
            o.variables["WENDRA_SPACE"] = (root / r.space).string();
        if (r.variable)
            o.variables[r.variable] = (root / (std::string(r.variable) == "HOME" ? "h" : "xdg")).string();
        auto env = make(o);
        ASSERT_EQ(env->get_main_conf()->appdata_path, w(data) + L"/");
        for (const char* folder : {"_userconf", "_userconf/0", "_userdata", "_userdata/_temp",
                                   "_userdata/_temp/logs", "_userdata/_temp/remote"})
            EXPECT_EQ(fs::status(data / folder).permissions(), fs::perms(0700)) << folder;
        // With no home variable the data root is Inst itself, and it keeps its 0755; in every
        // other row the root is narrowed to 0700 too.
        EXPECT_EQ(fs::status(data).permissions(), fs::perms(r.root_private ? 0700 : 0755));
    }
}

// system.db is the preferred source and system.conf the fallback, and each member is looked up in
// the files in that order.
TEST_F(env_tree, scrambled_settings_win_and_a_broken_one_falls_back_to_the_plain_file) {
    put(conf() / "system.conf",
        R"({"title": "plain", "version": "1.0.0.1", "mem_limit_size": 300, "account_phrase": "plainphrase"})");
    EXPECT_EQ(make()->get_sys_setting_conf()->title, L"plain");

    put(conf() / "system.db", db_encode(R"({"title": "Wendra之窗", "mem_limit_size": "big"})"));
    auto env = make();
    auto s = env->get_sys_setting_conf();
    EXPECT_EQ(s->title, L"Wendra之窗");
    EXPECT_EQ(s->version, L"");          // absent from the preferred file: not taken from the plain one
    EXPECT_EQ(s->mem_limit_size, 300);   // wrong type in the preferred file: the plain file's
    // The cipher's phrase is never blanked by a preferred file that lacks it.
    EXPECT_EQ(s->account_phrase, L"plainphrase");
    // A missing member reads as JSON null, which counts as empty text, so version gives no note.
    // The string "big" is no integer, so it makes the one note.
    ASSERT_EQ(env->start_notes().size(), 1u);
    EXPECT_NE(env->start_notes()[0].find("mem_limit_size"), std::string::npos);

    // Text that db_encode did not produce does not decode, so every member comes from system.conf
    // and the first note says why.
    put(conf() / "system.db", "zz-not-hex");
    env = make();
    EXPECT_EQ(env->get_sys_setting_conf()->title, L"plain");
    EXPECT_EQ(env->get_version(), L"1.0.0.1");
    EXPECT_NE(env->start_notes()[0].find("does not decode"), std::string::npos);

    fs::remove(conf() / "system.conf");
    // With the plain file gone, an array of the wrong type in the only source leaves nothing to
    // take.
    put(conf() / "system.db", db_encode(R"({"mem_limit_size": [1]})"));
    EXPECT_EQ(make()->get_sys_setting_conf()->mem_limit_size, 200);  // then the member's default
}

TEST_F(env_tree, a_file_nested_too_deep_is_unreadable_and_start_up_goes_on_with_the_fallback) {
    // 1001 nested arrays exceed JsonCpp's default stackLimit of 1000, so parsing fails and the
    // parser's reason names stackLimit.
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    const fs::path datas = inst / "res" / "datas";
    struct row {
        fs::path file;
        std::string text;
        // What the environment holds after the start: the record's fallback.
        std::function<std::wstring(sys_env&)> read;
        std::wstring fallback;
    };
    auto title = [](sys_env& e) { return e.get_sys_setting_conf()->title; };
    auto tv_url = [](sys_env& e) { return e.get_game_urls()->tv_url; };
    auto theme = [](sys_env& e) { return e.get_user_options()->skin_theme; };
    // Each row gives the file made unreadable, a way to read one record member back, and the value
    // then expected: the member's default, or for system.db the plain file's title put behind it.
    const row rows[] = {
        {conf() / "system.conf", deep, title, L""},
        {conf() / "system.db", db_encode(deep), title, L"plain"},  // the plain file behind it
        {datas / "urls.dat", deep, tv_url, L""},
        {datas / "urls.db", db_encode(deep), tv_url, L""},
        {user_conf() / "user_options.conf", deep, theme, L"default"},
        {user_conf() / "user_options.db", db_encode(deep), theme, L"default"},
    };
    for (const row& r : rows) {
        fs::remove_all(root);
        fs::create_directories(root);
        if (r.file.filename() == "system.db")
            put(conf() / "system.conf", R"({"title": "plain"})");
        put(r.file, r.text);
        std::unique_ptr<sys_env> env;
        // An unreadable file must not make construction throw.
        ASSERT_NO_THROW(env = make()) << r.file;
        EXPECT_EQ(r.read(*env), r.fallback) << r.file;
        const std::vector<std::string> notes = env->start_notes();
        const std::string name = r.file.filename().string();
        // The log line names the file and the parser's reason.
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
            return n.find(name) != std::string::npos && n.find("stackLimit") != std::string::npos;
        })) << r.file;
        EXPECT_EQ(get(r.file), r.text) << r.file;  // a damaged legacy file too is never removed
    }
}

// Something that is no settings file in a file's place: start-up goes on at
// once with the fallback and a note naming the file, and a legacy options
// "file" of that kind is not converted over the options already saved.
TEST_F(env_tree, what_is_no_settings_file_gives_the_fallback_at_once) {
    const fs::path datas = inst / "res" / "datas";
    struct row {
        fs::path file;
        std::function<std::wstring(sys_env&)> read;
        std::wstring fallback;
    };
    const row rows[] = {
        {conf() / "system.conf", [](sys_env& e) { return e.get_sys_setting_conf()->title; }, L""},
        {datas / "urls.dat", [](sys_env& e) { return e.get_game_urls()->tv_url; }, L""},
        {user_conf() / "user_options.db", [](sys_env& e) { return e.get_user_options()->proxy_address; }, L""},
        {user_conf() / "user_options.conf", [](sys_env& e) { return e.get_user_options()->proxy_address; }, L"saved"},
    };
    // Every odd_files kind is placed in each settings file's position, and the tree is rebuilt for
    // each case.
    for (const odd_files::kind k : odd_files::all_kinds) {
        for (const row& r : rows) {
            fs::remove_all(root);
            fs::create_directories(r.file.parent_path());
            // For the legacy user_options.conf, saved options already exist in the .db, so reading
            // "saved" shows that the conversion did not write over them.
            if (r.file.filename() == "user_options.conf")
                put(user_conf() / "user_options.db", db_encode(R"({"proxy_address": "saved"})"));
            ASSERT_TRUE(odd_files::make(k, r.file.string())) << odd_files::name_of(k);
            // The environment is built in a bounded child run with a 20-second limit, so a kind
            // that blocks fails the test instead of hanging it. The answer is the member's value
            // on the first line, then one note per line.
            const odd_files::child_run run = odd_files::run_bounded(
                [&] {
                    std::unique_ptr<sys_env> env = make();
                    std::string out = wide_to_mb(r.read(*env), cp_utf8) + "\n";
                    for (const std::string& n : env->start_notes())
                        out += n + "\n";
                    return out;
                },
                std::chrono::seconds(20));
            ASSERT_TRUE(run.finished) << odd_files::name_of(k) << " " << r.file << ": " << run.failure;
            // The text before the first newline is the member's value, and some note must contain
            // the file's full path.
            EXPECT_EQ(run.answer.substr(0, run.answer.find('\n')), wide_to_mb(r.fallback, cp_utf8))
                << odd_files::name_of(k) << " " << r.file;
            EXPECT_NE(run.answer.find(r.file.string()), std::string::npos)
                << odd_files::name_of(k) << " " << r.file << ": no note names it\n" << run.answer;
        }
    }
}

// Each row writes a one-member system.conf. Text takes strings, null as "", and booleans as words.
// Integers drop the fraction toward zero (-7.9 gives -7), take true as 1, and reject strings and
// values outside int such as 3000000000. Flags are true for non-empty strings, non-zero numbers
// and non-empty arrays.
TEST_F(env_tree, settings_members_convert_as_the_tables_say) {
    struct row {
        const char* json;  // the member's JSON value
        const char* member;
        std::wstring text;
        int number;
        bool flag;
    };
    const row rows[] = {
        {"\"abc\"", "title", L"abc", 0, false},
        {"null", "title", L"", 0, false},
        {"true", "title", L"true", 0, false},
        {"12", "title", L"", 0, false},  // a number is no text: default ""
        {"7.9", "mem_min_size", L"", 7, false},
        {"-7.9", "mem_min_size", L"", -7, false},
        {"true", "mem_min_size", L"", 1, false},
        {"null", "mem_min_size", L"", 0, false},
        {"\"5\"", "mem_min_size", L"", 10, false},  // a string is no integer: default 10
        {"3000000000", "mem_min_size", L"", 10, false},
        {"\"false\"", "cpu_policy_enable", L"", 0, true},  // a non-empty string is true
        {"\"\"", "cpu_policy_enable", L"", 0, false},
        {"2", "cpu_policy_enable", L"", 0, true},
        {"0", "cpu_policy_enable", L"", 0, false},
        {"[0]", "cpu_policy_enable", L"", 0, true},
        {"{}", "cpu_policy_enable", L"", 0, false},
    };
    for (const row& r : rows) {
        // The member is the file's only one, and each row builds a fresh environment, so all other
        // fields keep their defaults.
        put(conf() / "system.conf", std::string("{\"") + r.member + "\": " + r.json + "}");
        auto s = make()->get_sys_setting_conf();
        const std::string what = std::string(r.member) + "=" + r.json;
        if (std::string(r.member) == "title")
            EXPECT_EQ(s->title, r.text) << what;
        else if (std::string(r.member) == "mem_min_size")
            EXPECT_EQ(s->mem_min_size, r.number) << what;
        else
            EXPECT_EQ(s->cpu_policy_enable, r.flag) << what;
    }
}

TEST_F(env_tree, settings_text_form_and_memory_flag) {
    put(conf() / "system.conf",
        R"({"title": "T \"q\"", "optimize_mem": "true", "mem_limit_size": 1, "single_win": "s",
            "mem_restore_size": 2, "version": "v", "log_level": "l"})");
    auto s = make()->get_sys_setting_conf();
    // optimize_mem is stored as the text "true", yet is_optimize_mem() reports true.
    EXPECT_TRUE(s->is_optimize_mem());
    // Text members are written quoted and followed by " , "; numbers are written bare and followed
    // by ","; the order is fixed. Inner quotes are escaped, so the text parses back as JSON.
    EXPECT_EQ(s->to_string(),
              "{  \"title\" : \"T \\\"q\\\"\" , \"optimize_mem\" : \"true\" , \"mem_limit_size\" : 1,"
              " \"single_win\" : \"s\" , \"mem_restore_size\" : 2, \"version\" : \"v\" ,"
              " \"log_level\" : \"l\"  }");
    Json::Value parsed;
    std::istringstream in(s->to_string());
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
}

TEST_F(env_tree, game_addresses_come_from_the_knowledge_folder_of_the_version) {
    // can_repeat is a '|'-separated list; empty pieces are dropped, and is_listed matches whole
    // entries only, so qqfar is not found.
    put(inst / "res" / "datas" / "urls.dat", R"({"can_repeat": "qqfarm||ddt|", "tv_url": "plain"})");
    auto u = make()->get_game_urls();
    EXPECT_EQ(u->tv_url, L"plain");
    EXPECT_EQ(wdra::game_urls::split_list(u->can_repeat), (std::vector<std::wstring>{L"qqfarm", L"ddt"}));
    EXPECT_TRUE(wdra::game_urls::is_listed(u->can_repeat, L"ddt"));
    EXPECT_FALSE(wdra::game_urls::is_listed(u->can_repeat, L"qqfar"));

    // Once knowledge_ver.dat says 1.2 and datas_1.2 exists, both the resource folder and the urls
    // source switch to it. That path ends with a slash, while the plain datas path does not.
    put(conf() / "knowledge_ver.dat", "1.2");
    put(inst / "res" / "datas_1.2" / "urls.db", db_encode(R"({"tv_url": "versioned"})"));
    auto env = make();
    EXPECT_EQ(env->get_knowledge_version(), L"1.2");
    EXPECT_EQ(env->get_res_data_path(), w(inst) + L"/res/datas_1.2/");
    EXPECT_EQ(env->get_game_urls()->tv_url, L"versioned");

    put(conf() / "knowledge_ver.dat", "1.2\n");  // a line end is no version: the plain folder
    EXPECT_EQ(make()->get_res_data_path(), w(inst) + L"/res/datas");

    // In space mode the plain datas folder is expected, even though the version file and datas_1.2
    // both exist.
    sys_env::origin o = normal_origin();
    o.program_file = w(root / "Sp" / "meridia" / "Bin" / "wendra");
    o.variables["WENDRA_SPACE"] = (root / "Sp").string();
    put(root / "Sp" / "meridia" / "conf" / "knowledge_ver.dat", "1.2");
    fs::create_directories(root / "Sp" / "meridia" / "res" / "datas_1.2");
    EXPECT_EQ(make(o)->get_res_data_path(), w(root / "Sp" / "meridia") + L"/res/datas");
}

// Version texts from outside are checked before use. Empty, path-like and line-ended values are
// refused by both update calls, and nothing is stored or written.
TEST_F(env_tree, versions_from_outside_must_be_digits_and_dots) {
    auto env = make();
    EXPECT_EQ(env->get_knowledge_version(), L"0");
    EXPECT_FALSE(env->is_need_update_knowledge());  // nothing announced
    for (const wchar_t* bad : {L"", L"../x", L"1.0\n", L"1.0/2"}) {
        EXPECT_FALSE(env->update_knowledge_version(bad));
        EXPECT_FALSE(env->update_newest_clock_version(bad));
    }
    EXPECT_EQ(env->get_knowledge_version(), L"0");
    EXPECT_FALSE(fs::exists(conf() / "knowledge_ver.dat"));

    fs::create_directories(conf());
    // The conf folder has to exist before a version can be written; once the current version
    // equals the newest, no update is needed.
    ASSERT_TRUE(env->update_newest_knowledge_version(L"1.0.0.3"));
    EXPECT_TRUE(env->is_need_update_knowledge());
    ASSERT_TRUE(env->update_knowledge_version(L"1.0.0.3"));
    EXPECT_EQ(get(conf() / "knowledge_ver.dat"), "1.0.0.3");
    EXPECT_EQ(get(conf() / "newest_knowledge_ver.dat"), "1.0.0.3");
    EXPECT_FALSE(env->is_need_update_knowledge());

    put(conf() / "newest_knowledge_ver.dat", "../../etc");  // a planted file is not used
    // A stored newest version that fails the same check reads as empty and asks for no update.
    EXPECT_EQ(env->get_newest_knowledge_version(), L"");
    EXPECT_FALSE(env->is_need_update_knowledge());
}

TEST_F(env_tree, a_waiting_clock_upgrade_follows_the_installed_clock_program) {
    // The clock program's version is read from a marker in its bytes. With no program, the current
    // version is empty and an update counts as needed.
    auto env = make();
    EXPECT_FALSE(env->is_need_upgrade());
    fs::create_directories(conf());
    ASSERT_TRUE(env->update_clock_version(L"1.0.2.10"));
    EXPECT_EQ(env->get_cur_clock_version(), L"");
    EXPECT_TRUE(env->is_need_update_clock());  // the clock program is missing
    EXPECT_TRUE(env->is_need_upgrade());

    static const char program[] = "\x7f" "ELF...@(#)WENDRA_FILE_VERSION=1.0.2.8\0rest";
    // The bytes are written with their embedded NUL; only the literal's final terminator is
    // dropped.
    put(inst / "Bin" / "wen_clock", std::string(program, sizeof program - 1));
    EXPECT_EQ(env->get_cur_clock_version(), L"1.0.2.8");
    EXPECT_TRUE(env->is_need_upgrade());  // 1.0.2.8 < 1.0.2.10, numbers not texts
    ASSERT_TRUE(env->update_newest_clock_version(L"1.0.2.8"));
    EXPECT_FALSE(env->is_need_update_clock());
    EXPECT_FALSE(env->is_need_upgrade());

    put(inst / "Bin" / "wen_clock", "no marker here");
    // A program without the marker reads as "none" rather than empty.
    EXPECT_EQ(env->get_cur_clock_version(), L"none");
}

// Each put adds a more preferred candidate. Scrambled beats plain, and the tag-named crops_<tag>
// beats the bare name, with the tag taken from crops_version.dat, or empty when that file is
// missing. A .db that does not decode is passed over for the next candidate.
TEST_F(env_tree, the_catalogue_is_the_first_file_that_exists_and_reads) {
    const fs::path k = inst / "res" / "knowledges";
    auto env = make();
    EXPECT_EQ(env->get_cropdatas(), "");
    put(k / "crops.dat", "plain");
    EXPECT_EQ(env->get_cropdatas(), "plain");
    put(k / "crops.db", db_encode("scrambled"));
    EXPECT_EQ(env->get_cropdatas(), "scrambled");
    put(k / "crops_.dat", "empty tag");  // no version file: the tag is empty
    EXPECT_EQ(env->get_cropdatas(), "empty tag");
    put(k / "crops_version.dat", "77");
    put(k / "crops_77.dat", "tagged plain");
    EXPECT_EQ(env->get_cropdatas(), "tagged plain");
    put(k / "crops_77.db", db_encode("tagged scrambled"));
    EXPECT_EQ(env->get_cropdatas(), "tagged scrambled");
    put(k / "crops_77.db", "broken");  // falls back to the next candidate
    EXPECT_EQ(env->get_cropdatas(), "tagged plain");
    // The animals catalogue follows the same scheme; with no file present it is empty text.
    EXPECT_EQ(env->get_animaldatas(), "");
    put(k / "animals.db", db_encode("{\"data\":{}}"));
    EXPECT_EQ(env->get_animaldatas(), "{\"data\":{}}");
}

TEST_F(env_tree, qzone_arguments_default_until_the_probe_writes_them) {
    auto env = make();
    // Before net_env.conf exists, the arguments are the three keys with empty values. The same
    // environment then returns the file's content once it is written.
    EXPECT_EQ(env->get_qzone_env_args(), L"g_set=&g_sprefix=&g_dprefix=");
    put(user_conf() / "net_env.conf", "g_set=1&g_sprefix=a&g_dprefix=b");
    EXPECT_EQ(env->get_qzone_env_args(), L"g_set=1&g_sprefix=a&g_dprefix=b");
}

TEST_F(env_tree, init_log_writes_into_the_logs_folder_with_what_went_wrong_at_start) {
    // A system.db that does not decode makes a start note, which init_log is expected to write
    // into <name>_main.log. Lines for the fps aspect go to <name>_fps.log, and log_conf.dat
    // appears in conf.
    put(conf() / "system.db", "not scrambled");
    auto env = make();
    env->init_log(L"logtest");
    UNILOG(log_def::asp_fps, log_def::info) << "[info : env_tree] : fps line";
    // Flushing the core makes the sinks write before the files are read.
    boost::log::core::get()->flush();
    const fs::path logs = root / "xdg" / "wendra" / "_userdata" / "_temp" / "logs";
    EXPECT_NE(get(logs / "logtest_main.log").find("system.db: does not decode"), std::string::npos);
    EXPECT_NE(get(logs / "logtest_fps.log").find("fps line"), std::string::npos);
    EXPECT_TRUE(fs::exists(conf() / "log_conf.dat"));

    put(logs / "old.1", "x");
    put(logs / "keep.txt", "x");
    boost::log::core::get()->remove_all_sinks();  // the open log files go first
    // clear_old_log is expected to remove old.1 and the main log but keep keep.txt.
    env->clear_old_log();
    EXPECT_FALSE(fs::exists(logs / "old.1"));
    EXPECT_FALSE(fs::exists(logs / "logtest_main.log"));
    EXPECT_TRUE(fs::exists(logs / "keep.txt"));
}

// The product's own data files, laid out as they are installed.
TEST_F(env_tree, the_installed_data_files_read) {
    // Runs only when WENDRA_SOURCE_DIR points at the source tree; its data folder is copied under
    // Inst as it would be installed.
    const char* source = std::getenv("WENDRA_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "WENDRA_SOURCE_DIR is not set";
    for (fs::recursive_directory_iterator it(fs::path(source) / "data"), end; it != end; ++it) {
        const fs::path to = inst / fs::relative(it->path(), fs::path(source) / "data");
        if (fs::is_directory(it->status()))
            fs::create_directories(to);
        else
            fs::copy_file(it->path(), to);
    }
    auto env = make();
    // The shipped files must raise no start note.
    EXPECT_TRUE(env->start_notes().empty());
    auto s = env->get_sys_setting_conf();
    EXPECT_EQ(s->title, L"Wendra之窗");
    EXPECT_FALSE(env->get_version().empty());
    // The account cipher's phrase: the one every stored account text was
    // written under, 16 lower-case letters.
    EXPECT_TRUE(s->service_host.empty());  // no service probe unless configured
    EXPECT_EQ(s->account_phrase.size(), 16u);
    EXPECT_EQ(s->account_phrase.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz"), std::wstring::npos);
    // The phrase must not appear in to_string, so the record's text form does not reveal it.
    EXPECT_EQ(s->to_string().find(wide_to_mb(s->account_phrase, cp_utf8)), std::string::npos);
    EXPECT_EQ(env->get_res_data_path(), w(inst) + L"/res/datas");
    // Each catalogue must parse as JSON with an object member named data.
    for (const std::string& catalogue : {env->get_cropdatas(), env->get_animaldatas()}) {
        Json::Value parsed;
        std::istringstream in(catalogue);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
        EXPECT_TRUE(parsed["data"].isObject());
    }
}

TEST_F(env_tree, temporary_files_of_killed_writers_go_at_start) {
    // Files named .~<name>.<suffix> are the temporaries of interrupted writes. They are expected
    // to go at start in conf, in _userconf and in a user's folder below it, while a .bak file
    // stays.
    put(conf() / ".~knowledge_ver.dat.a1B2c3", "1.2");
    put(user_conf() / ".~user_options.db.XXXXXX", "half");
    put(user_conf() / "0" / ".~myqq.json.q9W8e7", "half");
    put(user_conf() / "user_options.db.bak", "keep");
    make();
    EXPECT_FALSE(fs::exists(conf() / ".~knowledge_ver.dat.a1B2c3"));
    EXPECT_FALSE(fs::exists(user_conf() / ".~user_options.db.XXXXXX"));
    EXPECT_FALSE(fs::exists(user_conf() / "0" / ".~myqq.json.q9W8e7"));
    EXPECT_TRUE(fs::exists(user_conf() / "user_options.db.bak"));
}

TEST_F(env_tree, a_folder_that_cannot_be_made_leaves_the_environment_unbuilt) {
    // A plain file where the data root folder belongs makes construction throw filesystem_error,
    // so make() returns no environment.
    put(root / "xdg" / "wendra", "a file where the folder goes");
    EXPECT_THROW(make(), fs::filesystem_error);
}

}  // namespace
