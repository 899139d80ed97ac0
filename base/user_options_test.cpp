#include "base/sys_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "base/sys_env_test_util.h"
#include "text/odd_files_test_util.h"
#include "text/text_utls.h"

namespace fs = boost::filesystem;
using sys_env_test::env_tree;
using wdra::user_options;

namespace {

TEST_F(env_tree, user_options_read_their_defaults_and_special_members) {
    auto o = make()->get_user_options();  // no file
    EXPECT_TRUE(o->start_clock);
    EXPECT_EQ(o->skin_theme, L"default");

    fs::create_directories(user_conf());
    put(user_conf() / "user_options.db",
        db_encode(R"({"open_proxy": "false", "skin_theme": "", "proxy_port": 8080, "proxy_address": "host"})"));
    auto env = make();
    o = env->get_user_options();
    EXPECT_FALSE(o->start_clock);  // absent from the file reads false
    EXPECT_TRUE(o->open_proxy);    // a non-empty string
    EXPECT_EQ(o->skin_theme, L"");
    EXPECT_EQ(o->proxy_address, L"host");
    EXPECT_EQ(o->proxy_port, L"");  // a number: logged, default kept, the program goes on
    EXPECT_EQ(env->start_notes().size(), 1u);
}

TEST_F(env_tree, legacy_options_are_converted_and_then_removed) {
    put(user_conf() / "user_options.conf", R"({"game_opti": true, "start_clock": true})");
    put(user_conf() / "user_options.db", db_encode(R"({"game_opti": false})"));
    auto o = make()->get_user_options();
    EXPECT_TRUE(o->game_opti);
    EXPECT_FALSE(fs::exists(user_conf() / "user_options.conf"));
    EXPECT_EQ(db_decode(get(user_conf() / "user_options.db")), R"({"game_opti": true, "start_clock": true})");
}

TEST_F(env_tree, legacy_options_stay_when_the_new_file_cannot_be_written) {
    make();  // the folders are there
    put(user_conf() / "user_options.conf", R"({"game_opti": true})");
    if (!odd_files::read_only_folder(user_conf().string(), true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    std::unique_ptr<sys_env> env;
    EXPECT_NO_THROW(env = make());
    ASSERT_TRUE(odd_files::read_only_folder(user_conf().string(), false));
    ASSERT_TRUE(env);
    EXPECT_TRUE(fs::exists(user_conf() / "user_options.conf"));
    EXPECT_TRUE(env->get_user_options()->game_opti);  // read from the legacy file
}

// Options that could not be read are set aside before new ones take their
// place, each damage under its own name; a folder in the place too.
TEST_F(env_tree, unreadable_options_are_set_aside_before_options_are_saved) {
    const std::string damaged[] = {db_encode(R"({"game_opti": tr)"), "not scrambled at all"};
    for (const std::string& text : damaged) {
        put(user_conf() / "user_options.db", text);
        auto env = make();
        auto o = env->get_user_options();
        o->skin_theme = L"other";
        ASSERT_TRUE(env->update_user_options(o)) << text;
        EXPECT_EQ(make()->get_user_options()->skin_theme, L"other") << text;
    }
    EXPECT_EQ(get(user_conf() / "user_options.db.bad"), damaged[0]);
    EXPECT_EQ(get(user_conf() / "user_options.db.bad.1"), damaged[1]);

    // The legacy file converted over a damaged new file: that one is kept too.
    put(user_conf() / "user_options.db", "damaged again");
    put(user_conf() / "user_options.conf", R"({"game_opti": true})");
    EXPECT_TRUE(make()->get_user_options()->game_opti);
    EXPECT_EQ(get(user_conf() / "user_options.db.bad.2"), "damaged again");

    fs::remove(user_conf() / "user_options.db");
    fs::create_directories(user_conf() / "user_options.db");
    auto env = make();
    auto o = env->get_user_options();
    o->skin_theme = L"third";
    ASSERT_TRUE(env->update_user_options(o));
    EXPECT_TRUE(fs::is_directory(user_conf() / "user_options.db.bad.3"));
}

TEST_F(env_tree, saved_options_read_back_in_the_next_process) {
    auto env = make();
    auto o = env->get_user_options();
    o->game_opti = true;
    o->start_clock = false;
    o->open_proxy = true;
    o->hook_iecache = true;
    o->proxy_address = L"代理.example";
    o->proxy_port = L"8080";
    o->skin_theme = L"蓝色";
    EXPECT_FALSE(env->get_user_options()->game_opti);  // a copy until stored
    ASSERT_TRUE(env->update_user_options(o));
    auto again = make()->get_user_options();
    EXPECT_EQ(again->game_opti, true);
    EXPECT_EQ(again->start_clock, false);
    EXPECT_EQ(again->open_proxy, true);
    EXPECT_EQ(again->hook_iecache, true);
    EXPECT_EQ(again->proxy_address, L"代理.example");
    EXPECT_EQ(again->proxy_port, L"8080");
    EXPECT_EQ(again->skin_theme, L"蓝色");
    EXPECT_EQ(env->get_user_options()->skin_theme, L"蓝色");
}

TEST_F(env_tree, a_failed_options_write_is_reported_and_changes_nothing) {
    auto env = make();
    put(user_conf() / "user_options.db", "damaged");
    if (!odd_files::read_only_folder(user_conf().string(), true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    auto o = env->get_user_options();
    o->skin_theme = L"other";
    const bool stored = env->update_user_options(o);
    ASSERT_TRUE(odd_files::read_only_folder(user_conf().string(), false));
    EXPECT_FALSE(stored);
    EXPECT_EQ(env->get_user_options()->skin_theme, L"default");
    EXPECT_EQ(get(user_conf() / "user_options.db"), "damaged");
}

// Options that a start could not read for a passing reason (out of
// descriptors) are neither replaced by the defaults it had to start with nor
// set aside: its saves are refused and say why; once descriptors are free a
// save stores the field changed over the options as read, the others kept.
// A legacy file waits for a start that can read.
TEST_F(env_tree, options_that_could_not_be_read_are_not_stored_over) {
    const std::string saved = db_encode(R"({"proxy_address": "saved", "skin_theme": "blue"})");
    for (const bool legacy : {false, true}) {
        fs::remove_all(root);
        put(user_conf() / "user_options.db", saved);
        if (legacy)
            put(user_conf() / "user_options.conf", R"({"proxy_address": "legacy"})");
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                std::vector<int> held = odd_files::use_up_descriptors();
                std::unique_ptr<sys_env> env = make();
                auto o = env->get_user_options();
                std::string said = wide_to_mb(o->proxy_address, cp_utf8) + "|";
                o->game_opti = true;
                said += env->update_user_options(o) ? "stored|" : "refused|";
                odd_files::give_back(held);
                said += env->update_user_options(o) ? "stored|" : "refused|";
                const std::string on_disk = get(user_conf() / "user_options.db");
                said += on_disk == saved ? "unchanged|" : "changed|";
                o = env->get_user_options();
                said += wide_to_mb(o->proxy_address + L" " + o->skin_theme, cp_utf8) + "|";
                o->game_opti = true;
                said += env->update_user_options(o) ? "stored|" : "refused|";
                for (const std::string& n : env->start_notes())
                    said += "\n" + n;
                return said;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(run.finished) << legacy << ": " << run.failure;
        EXPECT_EQ(run.answer.substr(0, run.answer.find('\n')), "|refused|stored|changed|saved blue|stored|")
            << legacy << ": " << run.answer;
        EXPECT_NE(run.answer.find("user_options.db cannot be opened: Too many open files"), std::string::npos)
            << run.answer;
        EXPECT_NE(run.answer.find("not stored"), std::string::npos) << run.answer;
        EXPECT_FALSE(fs::exists(user_conf() / "user_options.db.bad")) << legacy;
        // The legacy file is converted only now, over the options stored.
        auto again = make()->get_user_options();
        EXPECT_EQ(again->game_opti, !legacy);
        EXPECT_EQ(again->proxy_address, legacy ? L"legacy" : L"saved");
    }
}

// Options put in place since the environment read them (a second session's
// main program, a copy restored) take the field changed, their others kept,
// with no copy made; only a file that holds no options is kept, as
// "user_options.db.bad".
TEST_F(env_tree, options_put_in_place_since_the_start_give_way_unless_they_cannot_be_read) {
    struct row {
        const char* what;
        std::string theirs;
        bool kept;
        const wchar_t* address;  // after the save
    };
    const row rows[] = {
        {"another session's options", db_encode(R"({"skin_theme": "restored", "proxy_address": "host"})"), false,
         L"host"},
        {"the same options touched", db_encode(R"({"skin_theme": "first"})"), false, L""},
        {"damaged text", "not options at all", true, L""},
    };
    for (const row& r : rows) {
        put(user_conf() / "user_options.db", db_encode(R"({"skin_theme": "first"})"));
        auto env = make();
        put(user_conf() / "user_options.db", r.theirs);
        auto o = env->get_user_options();
        o->skin_theme = L"mine";
        ASSERT_TRUE(env->update_user_options(o)) << r.what;
        EXPECT_EQ(make()->get_user_options()->skin_theme, L"mine") << r.what;
        EXPECT_EQ(make()->get_user_options()->proxy_address, r.address) << r.what;
        if (r.kept)
            EXPECT_EQ(get(user_conf() / "user_options.db.bad"), r.theirs) << r.what;
        else
            EXPECT_FALSE(fs::exists(user_conf() / "user_options.db.bad")) << r.what;
        fs::remove(user_conf() / "user_options.db.bad");
    }
}

// Two sessions' main programs on one data folder, both started before
// either stores: each stores the field it changed over the options as the
// file holds them, so neither loses the other's; a field both set has the
// value set last, and each environment's options are what it wrote.
TEST_F(env_tree, two_sessions_storing_options_keep_each_others_fields) {
    struct row {
        const char* what;
        std::function<void(user_options&)> a, b;
        std::function<void(const user_options&)> check;
    };
    const row rows[] = {
        {"game_opti, then a proxy port", [](user_options& o) { o.game_opti = true; },
         [](user_options& o) { o.proxy_port = L"8080"; },
         [](const user_options& o) {
             EXPECT_TRUE(o.game_opti);
             EXPECT_EQ(o.proxy_port, L"8080");
         }},
        {"an address, then the clock off", [](user_options& o) { o.proxy_address = L"a.example"; },
         [](user_options& o) { o.start_clock = false; },
         [](const user_options& o) {
             EXPECT_EQ(o.proxy_address, L"a.example");
             EXPECT_FALSE(o.start_clock);
         }},
        {"one theme, then another", [](user_options& o) { o.skin_theme = L"blue"; },
         [](user_options& o) { o.skin_theme = L"red"; },
         [](const user_options& o) { EXPECT_EQ(o.skin_theme, L"red"); }},
    };
    for (const row& r : rows) {
        fs::remove_all(root);
        put(user_conf() / "user_options.db", db_encode(R"({"start_clock": true, "skin_theme": "default"})"));
        auto a = make(), b = make();
        auto oa = a->get_user_options(), ob = b->get_user_options();
        r.a(*oa);
        ASSERT_TRUE(a->update_user_options(oa)) << r.what;
        r.b(*ob);
        ASSERT_TRUE(b->update_user_options(ob)) << r.what;
        SCOPED_TRACE(r.what);
        r.check(*make()->get_user_options());
        r.check(*b->get_user_options());
        EXPECT_FALSE(fs::exists(user_conf() / "user_options.db.bad"));
    }
}

// The same from two processes at once, each storing its own field again and
// again: the last value of each is in the file.
TEST_F(env_tree, two_processes_storing_options_at_once_keep_each_others_fields) {
    make();  // the folders
    const int rounds = 20;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    bool ok = true;
    {
        auto env = make();
        for (int i = 0; i < rounds; ++i) {
            auto o = env->get_user_options();
            (child == 0 ? o->skin_theme : o->proxy_port) = std::to_wstring(i);
            ok = env->update_user_options(o) && ok;
        }
    }
    if (child == 0)
        ::_exit(ok ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ok);
    auto o = make()->get_user_options();
    EXPECT_EQ(o->skin_theme, std::to_wstring(rounds - 1));
    EXPECT_EQ(o->proxy_port, std::to_wstring(rounds - 1));
}

}  // namespace
