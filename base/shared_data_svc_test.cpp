/*
 * Exercises shared_data_svc against a fresh temporary appdata folder per test. It covers unset
 * keys, case folding and file mode, entry files that must be set aside, refused keys and the
 * first-write sweep of temporary files. It also covers a folder that cannot be made and writers
 * racing in threads and in a forked process. Separate shared_data_svc objects over one conf share
 * files but not data_mutex, so those tests rely on the file-level replacement alone.
 */
#include "base/shared_data_svc.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "text/odd_files_test_util.h"
#include "text/text_utls.h"

namespace fs = boost::filesystem;

namespace {

class store_tree : public ::testing::Test {
protected:
    void SetUp() override {
        // A unique name that is not created yet; only a set makes the folders, as the first test
        // checks.
        root = fs::temp_directory_path() / fs::unique_path("shared-%%%%%%%%");
        conf.reset(new wdra::meridia_conf);
        conf->appdata_path = mb_to_wide(root.string(), cp_utf8) + L"/";
        store.reset(new shared_data_svc(conf));
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    boost::shared_ptr<wdra::meridia_conf> conf;
    std::unique_ptr<shared_data_svc> store;
};

TEST_F(store_tree, a_key_never_set_reads_empty_and_creates_nothing) {
    EXPECT_EQ(store->get(L"user"), L"");
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(store_tree, set_then_get_with_keys_folded_to_lower_case) {
    ASSERT_TRUE(store->set(L"User", L"{\"id\":1,\"username\":\"名\"}"));
    EXPECT_TRUE(fs::exists(root / "_userdata" / "shared_user.db"));
    EXPECT_EQ(store->get(L"user"), L"{\"id\":1,\"username\":\"名\"}");
    ASSERT_TRUE(store->set(L"user", L"second"));
    EXPECT_EQ(store->get(L"USER"), L"second");
    struct stat st;
    ASSERT_EQ(::stat((root / "_userdata" / "shared_user.db").c_str(), &st), 0);
    // The entry file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(store->set(L"user", L""));
    EXPECT_EQ(store->get(L"user"), L"");
    // An empty value leaves an empty file rather than removing the entry.
    EXPECT_EQ(fs::file_size(root / "_userdata" / "shared_user.db"), 0u);
}

// An entry's file that no reader could read is set aside, not written over.
TEST_F(store_tree, an_entry_that_cannot_be_read_is_set_aside_before_it_is_set) {
    const fs::path file = root / "_userdata" / "shared_user.db";
    fs::create_directories(file.parent_path());
    for (const odd_files::kind k : odd_files::all_kinds) {
        fs::remove_all(file);
        // Each odd kind is made in the entry's place. set must still succeed and the odd file must
        // appear as .bad; symlink_status finds a link even when its target is missing.
        ASSERT_TRUE(odd_files::make(k, file.string())) << odd_files::name_of(k);
        ASSERT_TRUE(store->set(L"user", L"{\"id\":1}")) << odd_files::name_of(k);
        EXPECT_EQ(store->get(L"user"), L"{\"id\":1}") << odd_files::name_of(k);
        EXPECT_TRUE(fs::exists(fs::symlink_status(file.string() + ".bad"))) << odd_files::name_of(k);
        fs::remove_all(file.string() + ".bad");
    }
    // Bytes that are no text (a torn write, a zero byte) cannot be given back as they are.
    for (const std::string& damaged : {std::string("{\"id\":1,\"username\":\"\xE5\x90"), std::string("{\"id\"\0:1}", 10)}) {
        std::ofstream(file.string(), std::ios::binary) << damaged;
        ASSERT_TRUE(store->set(L"user", L"{\"id\":2}"));
        std::ifstream kept(file.string() + ".bad", std::ios::binary);
        // The set-aside file keeps the damaged bytes exactly.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
        fs::remove(file.string() + ".bad");
    }
    ASSERT_TRUE(store->set(L"user", L"名"));  // what reads is just replaced
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
}

TEST_F(store_tree, keys_that_would_name_other_files_are_refused) {
    // file_of refuses the empty key and any character outside ASCII letters, digits, _ and -, so
    // slashes, dots and non-ASCII letters never reach a path.
    for (const wchar_t* bad : {L"", L"../x", L"a/b", L"a.b", L"名"}) {
        EXPECT_FALSE(store->set(bad, L"v")) << bad;
        EXPECT_EQ(store->get(bad), L"");
    }
    EXPECT_TRUE(store->set(L"ok_Key-2", L"v"));
    // Upper case is folded, while _ and - are kept.
    EXPECT_TRUE(fs::exists(root / "_userdata" / "shared_ok_key-2.db"));
}

TEST_F(store_tree, the_first_write_removes_what_a_killed_writer_left_of_the_entries) {
    const fs::path data = root / "_userdata";
    fs::create_directories(data);
    for (const char* name : {".~shared_user.db.a1B2c3", ".~Clock.db.a1B2c3"})
        std::ofstream((data / name).string()) << "half";
    // The sweep's filter takes only names beginning shared_ and ending .db, so the clock's
    // leftover stays.
    ASSERT_TRUE(store->set(L"user", L"v"));
    EXPECT_FALSE(fs::exists(data / ".~shared_user.db.a1B2c3"));
    EXPECT_TRUE(fs::exists(data / ".~Clock.db.a1B2c3")) << "the clock's own";
}

TEST_F(store_tree, a_folder_that_cannot_be_made_is_a_failed_write) {
    fs::create_directories(root);
    std::ofstream((root / "_userdata").string()) << "a file in the way";
    // create_directories throws when a file holds the folder's name, and set turns that into
    // false.
    EXPECT_FALSE(store->set(L"user", L"v"));
}

TEST_F(store_tree, readers_see_whole_values_while_another_thread_writes) {
    const std::wstring a(4000, L'a'), b(4000, L'b');
    ASSERT_TRUE(store->set(L"user", a));
    // A second object has its own data_mutex, so the reads below are not held off by the writer's
    // lock.
    shared_data_svc other(conf);  // another reader of the same files
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i)
            store->set(L"user", i % 2 ? a : b);
    });
    for (int i = 0; i < 400; ++i) {
        const std::wstring v = other.get(L"user");
        // Every read is one whole value, never a mix or a partial file.
        ASSERT_TRUE(v == a || v == b) << v.size();
    }
    writer.join();
}

// Two writers of one entry (two sessions' programs) at once: each set is
// whole, the newest value wins, and no copy of the entry is ever made.
TEST_F(store_tree, two_writers_at_once_take_turns_and_make_no_copy) {
    // other and store lock different mutexes, so only the file layer orders the two writers.
    shared_data_svc other(conf);
    int failed = 0, failed_other = 0;
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i)
            failed_other += other.set(L"user", L"theirs " + std::to_wstring(i)) ? 0 : 1;
    });
    for (int i = 0; i < 100; ++i)
        failed += store->set(L"user", L"mine " + std::to_wstring(i)) ? 0 : 1;
    writer.join();
    EXPECT_EQ(failed + failed_other, 0);
    const std::wstring last = store->get(L"user");
    EXPECT_TRUE(last == L"theirs 99" || last == L"mine 99") << last;
    // No .bad file anywhere means no concurrent write ever looked unreadable to the other.
    for (const auto& e : boost::filesystem::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().string().find(".bad"), std::string::npos) << e.path();
}

// Two processes (two sessions' programs) each setting its own entry again
// and again at once: each entry holds the value its writer set last, and
// neither write takes the other's entry back.
TEST_F(store_tree, two_processes_setting_their_own_entries_keep_each_others) {
    ASSERT_TRUE(store->set(L"theirs", L"before"));
    ASSERT_TRUE(store->set(L"mine", L"before"));
    const int rounds = 30;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Built after the fork, so each process has its own store object.
    shared_data_svc own(conf);  // a process's own store
    const wchar_t* key = child == 0 ? L"theirs" : L"mine";
    int failed = 0;
    for (int i = 0; i < rounds; ++i)
        failed += own.set(key, std::wstring(key) + L" " + std::to_wstring(i)) ? 0 : 1;
    if (child == 0)
        ::_exit(failed == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failed, 0);
    // A fresh store reads both entries from disk after both processes have finished.
    shared_data_svc after(conf);
    EXPECT_EQ(after.get(L"mine"), L"mine " + std::to_wstring(rounds - 1));
    EXPECT_EQ(after.get(L"theirs"), L"theirs " + std::to_wstring(rounds - 1));
}

}  // namespace
