#include "navi/games/account_store.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "text/exchange_hook_test_util.h"
#include "text/odd_files_test_util.h"
#include "text/small_disk_test_util.h"
#include "text/text_utls.h"
#include "navi/games/farm_fixture.h"
#include "navi/games/reply_decode.h"
#include "unilog/log_def.h"
#include "unilog/log_test_util.h"

namespace wdra {
namespace {

account_store::info_ptr account(const std::wstring& qq, const std::wstring& name, int uid = 1) {
    account_store::info_ptr a(new account_info);
    a->qq = qq;
    a->name = name;
    a->uid = uid;
    a->pwd = L"cGFzcw==";
    a->headpic = L"http://img.test/" + qq;
    a->lasttime = 1700000000;
    return a;
}

class AccountStore : public ::testing::Test {
protected:
    farm_test::temp_dir dir;
    std::wstring path() const { return dir.path() + L"/myqq.json"; }
    // Two accounts in the file, then `change` in another process killed
    // right after its exchange: the file before it stands under a kept name.
    void killed_after_exchange(const std::function<void(account_store&)>& change) {
        {
            account_store store(path());
            ASSERT_TRUE(store.upsert(account(L"111", L"first")));
            ASSERT_TRUE(store.upsert(account(L"222", L"second")));
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            account_store store(path());
            exchange_hook::after_exchange = [] { ::_exit(0); };
            change(store);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not killed at the exchange";
        ASSERT_EQ(kept_files().size(), 1u);
    }
    // The names of the files kept beside the store.
    std::vector<std::string> kept_files() const {
        std::vector<std::string> all;
        for (const auto& e : boost::filesystem::directory_iterator(boost::filesystem::path(dir.path())))
            if (e.path().filename().string().rfind(".myqq.json.kept.", 0) == 0)
                all.push_back(e.path().filename().string());
        return all;
    }
};

TEST_F(AccountStore, UpsertKeepsPlaceAndRoundTripsUtf8) {
    {
        account_store store(path());
        ASSERT_TRUE(store.upsert(account(L"10001", L"小明")));
        ASSERT_TRUE(store.upsert(account(L"10002", L"Bob")));
        auto changed = account(L"10001", L"明明", 77);
        changed->pwd = L"bmV3";
        ASSERT_TRUE(store.upsert(changed));
    }
    account_store store(path());
    ASSERT_EQ(store.records().size(), 2u);
    EXPECT_EQ(store.records()[0]->qq, L"10001");
    EXPECT_EQ(store.records()[0]->name, L"明明");
    EXPECT_EQ(store.records()[0]->uid, 77);
    EXPECT_EQ(store.records()[0]->pwd, L"bmV3");
    EXPECT_NE(read_file(path()).find("明明"), std::string::npos);  // UTF-8 in the file
    struct stat st;
    ASSERT_EQ(::stat(wide_to_mb(path(), cp_utf8).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Json::Value file = farm_test::read_json_file(path());
    EXPECT_EQ(file[1], farm_test::parse(std::string(
                           R"({"qq":"10002","uid":1,"pwd":"cGFzcw==","name":"Bob","headpic":"http://img.test/10002","lasttime":1700000000})")));
}

TEST_F(AccountStore, RemovingTheLastLeavesAnEmptyFile) {
    account_store store(path());
    ASSERT_TRUE(store.upsert(account(L"10001", L"a")));
    ASSERT_TRUE(store.remove(L"10001"));
    EXPECT_TRUE(boost::filesystem::exists(boost::filesystem::path(path())));
    EXPECT_EQ(read_file(path()), "");
    EXPECT_EQ(store.to_string(), L"");
    EXPECT_TRUE(account_store(path()).records().empty());
}

TEST_F(AccountStore, RepeatedNumbersAndUnknownNumbers) {
    ASSERT_TRUE(write_file(path(), R"([{"qq":"1","name":"first"},{"qq":"2","name":"x"},{"qq":"1","name":"second","uid":9}])"));
    account_store store(path());
    EXPECT_EQ(store.find(L"1")->name, L"second");
    EXPECT_EQ(store.find(L"1")->uid, 9);
    ASSERT_TRUE(store.upsert(account(L"1", L"changed")));
    EXPECT_EQ(store.records()[0]->name, L"changed");
    EXPECT_EQ(store.records()[2]->name, L"second");
    ASSERT_TRUE(store.remove(L"1"));
    ASSERT_EQ(store.records().size(), 2u);
    EXPECT_EQ(store.records()[1]->name, L"second");

    const auto none = store.find(L"404");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->qq, L"");
    EXPECT_EQ(none->uid, 0);
    EXPECT_EQ(none->lasttime, 0);
}

TEST_F(AccountStore, UnreadableFilesAreEmptyStores) {
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    for (const std::string& text : {std::string(), std::string("{\"qq\":\"1\"}"), std::string("[]"),
                                    std::string("[{\"qq\":"), deep}) {
        ASSERT_TRUE(write_file(path(), text));
        std::unique_ptr<account_store> store;
        ASSERT_NO_THROW(store.reset(new account_store(path()))) << text.size();
        EXPECT_TRUE(store->records().empty()) << text.substr(0, 20);
    }
    account_info one;
    one.qq = L"7";
    ASSERT_NO_THROW(one.from_json(mb_to_wide(deep, cp_utf8)));  // one account's text: unchanged
    EXPECT_EQ(one.qq, L"7");
    EXPECT_TRUE(account_store(dir.path() + L"/missing.json").records().empty());
}

TEST_F(AccountStore, AnUnreadableFileIsSetAsideBeforeItIsFirstOverwritten) {
    {
        account_store store(path());
        for (const wchar_t* qq : {L"1", L"2", L"3", L"4", L"5"})
            ASSERT_TRUE(store.upsert(account(qq, L"n")));
    }
    const std::string whole = read_file(path());
    const std::string truncated = whole.substr(0, whole.size() / 2);
    ASSERT_TRUE(write_file(path(), truncated));
    const std::wstring bad = path() + L".bad";

    account_store store(path());
    EXPECT_TRUE(store.records().empty());
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(bad)));  // reading alone keeps nothing
    ASSERT_TRUE(store.upsert(account(L"6", L"new")));
    EXPECT_EQ(read_file(bad), truncated);
    EXPECT_EQ(account_store(path()).records().size(), 1u);

    // A readable file is written as it is; later damage is kept under its own name.
    ASSERT_TRUE(account_store(path()).upsert(account(L"7", L"x")));
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(bad + L".1")));
    ASSERT_TRUE(write_file(path(), "[{\"qq\""));
    ASSERT_TRUE(account_store(path()).remove(L"7"));
    EXPECT_EQ(read_file(bad), truncated);
    EXPECT_EQ(read_file(bad + L".1"), "[{\"qq\"");
    boost::filesystem::remove(boost::filesystem::path(bad + L".1"));
    // An empty file or an empty list is no damage.
    boost::filesystem::remove(boost::filesystem::path(bad));
    for (const char* text : {"", "[]", " \n"}) {
        ASSERT_TRUE(write_file(path(), text));
        ASSERT_TRUE(account_store(path()).upsert(account(L"8", L"y")));
        EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(bad))) << text;
    }
}

TEST_F(AccountStore, WhatIsNoStoreIsAnEmptyStoreSetAsideByASave) {
    const std::string file = wide_to_mb(path(), cp_utf8);
    for (const odd_files::kind k : odd_files::all_kinds) {
        boost::filesystem::remove_all(file);
        boost::filesystem::remove_all(file + ".bad");
        ASSERT_TRUE(odd_files::make(k, file)) << odd_files::name_of(k);
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                account_store store(path());
                const std::size_t records = store.records().size();
                return std::to_string(records) + (store.upsert(account(L"1", L"a")) ? " saved" : " not saved");
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(run.finished) << odd_files::name_of(k) << ": " << run.failure;
        EXPECT_EQ(run.answer, "0 saved") << odd_files::name_of(k);
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << odd_files::name_of(k);
        EXPECT_EQ(account_store(path()).records().size(), 1u) << odd_files::name_of(k);
        // What stood in the place is kept as it was, never followed.
        EXPECT_TRUE(odd_files::is_made(k, file + ".bad")) << odd_files::name_of(k);
    }
}

// Damaged accounts in a folder where they cannot be set aside: nothing is
// written over them, and the save answers false.
TEST_F(AccountStore, FailedWriteAnswersFalse) {
    EXPECT_FALSE(account_store(std::wstring()).upsert(account(L"1", L"a")));
    ASSERT_TRUE(write_file(path(), "[{\"qq\""));
    const std::string folder = wide_to_mb(dir.path(), cp_utf8);
    if (!odd_files::read_only_folder(folder, true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    account_store store(path());
    const bool saved = store.upsert(account(L"1", L"a"));
    ASSERT_TRUE(odd_files::read_only_folder(folder, false));
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(path()), "[{\"qq\"");
}

TEST_F(AccountStore, PlantedLinksAreNotFollowed) {
    namespace fs = boost::filesystem;
    const fs::path other = fs::path(dir.path()) / "someone_elses";
    {
        std::ofstream(other.string()) << "theirs";
    }
    ::chmod(other.c_str(), 0644);
    // The store file is a link: the link is replaced, its target keeps its mode and bytes.
    fs::create_symlink(other, fs::path(path()));
    ASSERT_TRUE(account_store(path()).upsert(account(L"1", L"a")));
    EXPECT_FALSE(fs::is_symlink(fs::path(path())));
    EXPECT_EQ("theirs", read_file(other.wstring()));
    struct stat st;
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The lock file is a link: nothing is locked through it and nothing changes.
    const fs::path lock_target = fs::path(dir.path()) / "lock_target";
    const fs::path lock = store_file(wide_to_mb(path(), cp_utf8)).lock_path();
    fs::remove(lock);
    fs::create_symlink(lock_target, lock);
    EXPECT_FALSE(account_store(path()).upsert(account(L"2", L"b")));
    EXPECT_FALSE(account_store(path()).remove(L"1"));
    EXPECT_FALSE(fs::exists(lock_target));
    EXPECT_EQ(account_store(path()).records().size(), 1u);
}

// A game window out of descriptors (its proxy's sockets) neither loses the
// saved accounts nor sets them aside: its read and its saves fail and say
// why, and a save of what it did not read stays refused once descriptors
// are free again. Then every account is read and saved.
TEST_F(AccountStore, APassingErrorLosesNoAccount) {
    {
        account_store store(path());
        for (const wchar_t* qq : {L"1", L"2", L"3"})
            ASSERT_TRUE(store.upsert(account(qq, L"n")));
    }
    const std::string before = read_file(path());
    const std::wstring logs = dir.path() + L"/logs";
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            config_logger(logs, L"t", log_def::env_release);
            UNILOG(log_def::asp_main, log_def::error) << "the log file is open";
            std::vector<int> held = odd_files::use_up_descriptors();
            account_store store(path());
            std::string said = std::to_string(store.records().size());
            said += store.upsert(account(L"4", L"new")) ? " saved" : " refused";
            odd_files::give_back(held);
            for (const std::string& line : unilog_test::log_lines(wide_to_mb(logs + L"/t_main.log", cp_utf8)))
                said += "\n" + line;
            return said;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.answer.substr(0, run.answer.find('\n')), "0 refused") << run.answer;
    EXPECT_NE(run.answer.find("myqq.json cannot be opened: Too many open files"), std::string::npos) << run.answer;
    EXPECT_EQ(read_file(path()), before);
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(path() + L".bad")));

    account_store store(path());
    EXPECT_EQ(store.records().size(), 3u);
    ASSERT_TRUE(store.upsert(account(L"4", L"new")));
    EXPECT_EQ(account_store(path()).records().size(), 4u);
}

// Another window's change, made in its turn, is read before the next change
// and kept in the file; accounts put in the store's place by another program
// (a copy restored) are the file's; only a file that holds no accounts is
// kept as "myqq.json.bad" before the store's own are written.
TEST_F(AccountStore, AccountsPutInPlaceSinceTheStoreReadAreKept) {
    ASSERT_TRUE(account_store(path()).upsert(account(L"1", L"mine")));
    account_store store(path());
    ASSERT_TRUE(account_store(path()).upsert(account(L"2", L"another window's")));
    ASSERT_TRUE(store.upsert(account(L"3", L"mine")));
    EXPECT_EQ(account_store(path()).records().size(), 3u);
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(path() + L".bad")));

    const std::string restored = R"([{"qq":"9","name":"restored"}])";
    ASSERT_TRUE(write_file(path(), restored));
    ASSERT_TRUE(store.upsert(account(L"3", L"mine")));
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(path() + L".bad")));
    EXPECT_EQ(account_store(path()).records().size(), 2u);
    EXPECT_EQ(account_store(path()).find(L"9")->name, L"restored");

    const std::string damaged = R"([{"qq":"9","na)";
    ASSERT_TRUE(write_file(path(), damaged));
    ASSERT_TRUE(store.upsert(account(L"3", L"mine")));
    EXPECT_EQ(read_file(path() + L".bad"), damaged);
    EXPECT_EQ(account_store(path()).records().size(), 1u);
}

// Accounts a save kept beside the file (killed before it wrote them) are
// listed by the next store and written into the file, and the kept file goes.
TEST_F(AccountStore, AccountsKeptBesideTheFileAreListedAndWrittenAtTheNextStart) {
    ASSERT_TRUE(account_store(path()).upsert(account(L"1", L"in the file")));
    const std::wstring kept = dir.path() + L"/.myqq.json.kept.Ab12Cd";
    ASSERT_TRUE(write_file(kept, R"([{"qq":"2","name":"kept"}])"));
    account_store next(path());
    EXPECT_EQ(next.records().size(), 2u);
    EXPECT_EQ(next.find(L"2")->name, L"kept");
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(kept)));
    Json::Value root;
    ASSERT_TRUE(parse_json(read_file(path()), root));
    EXPECT_EQ(root.size(), 2u);
}

// A save killed right after its exchange, while the old file stands under a
// kept name (a power cut before its removal reached the disk leaves it
// alike): an account the save removed, with its password, does not come back.
TEST_F(AccountStore, AnAccountRemovedByASaveKilledAfterItsExchangeStaysRemoved) {
    ASSERT_NO_FATAL_FAILURE(killed_after_exchange([](account_store& store) { store.remove(L"111"); }));
    account_store next(path());
    ASSERT_EQ(next.records().size(), 1u);
    EXPECT_EQ(next.records()[0]->qq, L"222");
    // The start that listed them removed the old file and its password.
    EXPECT_EQ(kept_files(), std::vector<std::string>{});
    ASSERT_TRUE(next.upsert(account(L"333", L"new")));
    EXPECT_EQ(read_file(path()).find("111"), std::string::npos);
    EXPECT_EQ(account_store(path()).records().size(), 2u);
}

// A save killed after its exchange left the accounts' previous file under a
// kept name, and the new file was cut in the middle since: the next start
// lists the previous file's accounts, passwords and all, and writes them;
// the cut file is kept as "myqq.json.bad".
TEST_F(AccountStore, AFileCutBesideItsPreviousFileCostsNoAccount) {
    ASSERT_NO_FATAL_FAILURE(
        killed_after_exchange([](account_store& store) { store.upsert(account(L"333", L"third")); }));
    const boost::filesystem::path file(path());
    boost::filesystem::resize_file(file, boost::filesystem::file_size(file) / 2);
    const std::string cut = read_file(path());

    account_store next(path());
    ASSERT_EQ(next.records().size(), 2u);
    EXPECT_EQ(next.find(L"111")->pwd, L"cGFzcw==");
    EXPECT_EQ(next.find(L"222")->name, L"second");
    EXPECT_EQ(read_file(path() + L".bad"), cut);
    EXPECT_EQ(kept_files(), std::vector<std::string>{});
    EXPECT_EQ(account_store(path()).records().size(), 2u) << "written at once";
}

// An account list found beside the file that would take the file past what
// a start reads is not read in: it is set aside whole, the file's accounts
// are listed, and saves go on.
TEST_F(AccountStore, AListBesideTheFileTooLargeToJoinIsSetAsideAndSavesGoOn) {
    const std::size_t limit = 1000;
    ASSERT_TRUE(account_store(path(), limit).upsert(account(L"1", L"in the file")));
    const std::string list = R"([{"qq":"2","name":")" + std::string(850, 'x') + R"("}])";
    ASSERT_LE(list.size(), limit) << "the list alone is read";
    ASSERT_TRUE(write_file(dir.path() + L"/.myqq.json.kept.Ab12Cd", list));
    account_store store(path(), limit);
    EXPECT_EQ(store.records().size(), 1u);
    EXPECT_EQ(read_file(path() + L".bad"), list);
    EXPECT_EQ(kept_files(), std::vector<std::string>{});
    EXPECT_TRUE(store.upsert(account(L"3", L"mine")));
    EXPECT_EQ(account_store(path(), limit).records().size(), 2u);
}

// Accounts kept beside the file are read in by a save; one that fails (the
// folder takes no file) keeps them where they are, and the next change
// writes them. A store built while nothing is kept takes no turn: another
// program holding it does not hold the command up.
TEST_F(AccountStore, KeptAccountsReachTheFileAfterAFailedSaveAndOnlyThenIsTheTurnTaken) {
    ASSERT_TRUE(account_store(path()).upsert(account(L"1", L"in the file")));
    {
        odd_files::lock_holder holder(store_file(wide_to_mb(path(), cp_utf8)).lock_path());
        ASSERT_TRUE(holder.holding());
        const auto at = std::chrono::steady_clock::now();
        account_store busy(path());
        EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::milliseconds(500));
        EXPECT_EQ(busy.records().size(), 1u);
    }
    const std::wstring kept = dir.path() + L"/.myqq.json.kept.Ab12Cd";
    ASSERT_TRUE(write_file(kept, R"([{"qq":"2","name":"kept"}])"));
    const std::string folder = wide_to_mb(dir.path(), cp_utf8);
    ASSERT_TRUE(odd_files::read_only_folder(folder, true));
    account_store store(path());  // reads the kept accounts in; its save fails
    EXPECT_FALSE(store.upsert(account(L"3", L"mine")));
    ASSERT_TRUE(odd_files::read_only_folder(folder, false));
    EXPECT_TRUE(boost::filesystem::exists(boost::filesystem::path(kept)));
    ASSERT_TRUE(store.upsert(account(L"3", L"mine")));
    const account_store after(path());
    EXPECT_EQ(after.records().size(), 3u);
    EXPECT_EQ(after.find(L"2")->name, L"kept");
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(kept)));
}

// Each page query builds its own store, and a store built while accounts are
// kept beside the file writes them at once. On a full disk that write fails;
// the stores of the next queries then cost a look at the folder, not a
// write, until it has room, when the kept accounts reach the file.
TEST_F(AccountStore, OnAFullDiskEachQuerysStoreCostsALookNotAWrite) {
    {
        account_store store(path());
        for (int i = 1; i <= 100; ++i)
            ASSERT_TRUE(store.upsert(account(std::to_wstring(1000 + i), L"in the file")));
    }
    const std::wstring kept = dir.path() + L"/.myqq.json.kept.Ab12Cd";
    ASSERT_TRUE(write_file(kept, R"([{"qq":"2","name":"kept"}])"));
    small_disk::scope disk(dir.narrow(), 1000);
    EXPECT_EQ(account_store(path()).records().size(), 101u);
    EXPECT_GT(disk.take_tried(), 1000u) << "the first store did not meet the full disk";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(account_store(path()).records().size(), 101u) << i;
    EXPECT_EQ(disk.take_tried(), 0u) << "written again on a full disk";
    EXPECT_EQ(kept_files(), std::vector<std::string>{".myqq.json.kept.Ab12Cd"});
    disk.set_room(std::uint64_t(1) << 30);
    EXPECT_EQ(account_store(path()).records().size(), 101u);
    EXPECT_EQ(kept_files(), std::vector<std::string>{});
    EXPECT_EQ(account_store(path()).find(L"2")->name, L"kept");
}

// A window that starts while another removes an account, its new file
// standing under a kept name just before its exchange (and with another
// program's list kept beside the file): the start waits for that save's turn
// and reads the file after it, so the removed account stays removed and the
// kept list's accounts are in the file.
TEST_F(AccountStore, AWindowStartedWhileAnotherRemovesAnAccountDoesNotBringItBack) {
    for (const bool list_kept : {false, true}) {
        const std::string what = list_kept ? "with a list kept beside the file" : "with nothing kept";
        boost::filesystem::remove(boost::filesystem::path(path()));
        {
            account_store store(path());
            ASSERT_TRUE(store.upsert(account(L"111", L"stays")));
            ASSERT_TRUE(store.upsert(account(L"222", L"removed")));
        }
        int at_exchange[2];
        ASSERT_EQ(::pipe(at_exchange), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            account_store store(path());
            if (list_kept)
                write_file(dir.path() + L"/.myqq.json.kept.Ab12Cd", R"([{"qq":"333","name":"kept"}])");
            exchange_hook::before_exchange = [&] {
                (void)!::write(at_exchange[1], "x", 1);
                // A slow disk: the other window starts while this save holds its turn.
                struct pollfd none {-1, 0, 0};
                ::poll(&none, 1, 1000);
            };
            ::_exit(store.remove(L"222") ? 0 : 1);
        }
        struct pollfd p {at_exchange[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1) << what;
        account_store other(path());
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(at_exchange[0]);
        ::close(at_exchange[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
        EXPECT_EQ(other.find(L"222")->qq, L"") << what << ": the start read the file before the removal";
        EXPECT_EQ(read_file(path()).find("222"), std::string::npos) << what << ": a removed account came back";
        const account_store after(path());
        EXPECT_EQ(after.records().size(), list_kept ? 2u : 1u) << what;
        EXPECT_EQ(after.find(L"333")->name, list_kept ? L"kept" : L"") << what;
        EXPECT_EQ(kept_files(), std::vector<std::string>{}) << what;
    }
}

// A list kept beside the file is read in at start and its save fails: a
// removal of one of its accounts then holds, in the file and in a new window.
TEST_F(AccountStore, AnAccountOfAKeptListWhoseSaveFailedCanBeRemoved) {
    ASSERT_TRUE(account_store(path()).upsert(account(L"1", L"in the file")));
    ASSERT_TRUE(write_file(dir.path() + L"/.myqq.json.kept.Ab12Cd",
                           R"([{"qq":"2","name":"kept"},{"qq":"333","name":"kept too"}])"));
    const std::string folder = wide_to_mb(dir.path(), cp_utf8);
    ASSERT_TRUE(odd_files::read_only_folder(folder, true));
    account_store store(path());  // reads the kept list in; its save fails
    ASSERT_TRUE(odd_files::read_only_folder(folder, false));
    EXPECT_EQ(store.records().size(), 3u);
    ASSERT_TRUE(store.remove(L"333"));
    EXPECT_EQ(store.records().size(), 2u);
    EXPECT_EQ(read_file(path()).find("333"), std::string::npos);
    const account_store after(path());
    EXPECT_EQ(after.records().size(), 2u);
    EXPECT_EQ(after.find(L"333")->qq, L"");
    EXPECT_EQ(after.find(L"2")->name, L"kept");
    EXPECT_EQ(kept_files(), std::vector<std::string>{});
}

TEST_F(AccountStore, InfoJsonAndSaveThroughTheInstalledEnvironment) {
    account_info info;
    info.from_json(LR"({"qq":"10001","uid":"12","pwd":"eA==","name":"小明","headpic":"h","lasttime":5})");
    EXPECT_EQ(info.uid, 12);
    EXPECT_EQ(info.name, L"小明");
    info.from_json(L"not json");  // unchanged
    EXPECT_EQ(info.qq, L"10001");
    EXPECT_EQ(farm_test::parse(info.to_json()),
              farm_test::parse(std::string(R"({"qq":"10001","uid":12,"pwd":"eA==","name":"小明","headpic":"h","lasttime":5})")));

    install_farm_env(dir.env());
    EXPECT_TRUE(info.save());
    EXPECT_EQ(account_store().find(L"10001")->name, L"小明");
    install_farm_env(boost::shared_ptr<farm_env>());
}

TEST_F(AccountStore, TwoProcessesUpdatingAtOnceLoseNoAccount) {
    const int each = 20;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const int base = child == 0 ? 20000 : 10000;
    bool ok = true;
    for (int i = 0; i < each; ++i) {
        account_store store(path());  // every command builds its own store
        ok = store.upsert(account(std::to_wstring(base + i), L"n")) && ok;
    }
    if (child == 0)
        ::_exit(ok ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(account_store(path()).records().size(), 2u * each);
}

// Another window saves between this store's load and its change: the change
// is applied to the accounts as the file holds them then, so that window's
// removal and rename stay, and an account this store removes stays removed.
TEST_F(AccountStore, AChangeAppliesToTheAccountsAnotherWindowSavedSinceTheLoad) {
    struct row {
        const char* what;
        std::function<bool(account_store&)> change;
        std::vector<std::wstring> file;  // "qq name", in the file's order
    };
    const row rows[] = {
        {"remove", [](account_store& s) { return s.remove(L"1"); }, {L"3 theirs"}},
        {"upsert", [](account_store& s) { return s.upsert(account(L"1", L"mine")); }, {L"1 mine", L"3 theirs"}},
        {"upsert new", [](account_store& s) { return s.upsert(account(L"4", L"new")); },
         {L"1 n", L"3 theirs", L"4 new"}},
    };
    for (const row& r : rows) {
        boost::filesystem::remove(boost::filesystem::path(path()));
        {
            account_store first(path());
            for (const wchar_t* qq : {L"1", L"2", L"3"})
                ASSERT_TRUE(first.upsert(account(qq, L"n"))) << r.what;
        }
        account_store store(path());
        {
            account_store other(path());
            ASSERT_TRUE(other.remove(L"2")) << r.what;
            ASSERT_TRUE(other.upsert(account(L"3", L"theirs"))) << r.what;
        }
        ASSERT_TRUE(r.change(store)) << r.what;
        std::vector<std::wstring> file;
        const account_store after(path());
        for (const account_store::info_ptr& a : after.records())
            file.push_back(a->qq + L" " + a->name);
        EXPECT_EQ(file, r.file) << r.what;
        EXPECT_EQ(store.to_string(), after.to_string()) << r.what;  // memory is what it wrote
    }
}

// A change while another window holds the turn (it read the accounts and is
// about to write them with its own change) waits for that window's save and
// applies itself to it: a removed account, password and all, does not come
// back with the other window's file, and an added one is not lost to it.
TEST_F(AccountStore, AChangeWaitsForTheTurnOfAnotherWindowsSave) {
    struct row {
        const char* what;
        std::function<bool(account_store&)> change;
        std::function<void(Json::Value&)> theirs;  // the other window's change
        std::vector<std::wstring> file;            // "qq name", in the file's order
    };
    const row rows[] = {
        {"remove", [](account_store& s) { return s.remove(L"1"); },
         [](Json::Value& accounts) { accounts[1]["name"] = "theirs"; }, {L"2 theirs"}},
        {"upsert", [](account_store& s) { return s.upsert(account(L"3", L"mine")); },
         [](Json::Value& accounts) { accounts.resize(1); }, {L"1 n", L"3 mine"}},
    };
    for (const row& r : rows) {
        boost::filesystem::remove(boost::filesystem::path(path()));
        {
            account_store first(path());
            ASSERT_TRUE(first.upsert(account(L"1", L"n"))) << r.what;
            ASSERT_TRUE(first.upsert(account(L"2", L"n"))) << r.what;
        }
        account_store store(path());
        store_file other(wide_to_mb(path(), cp_utf8));
        std::future<bool> changed;
        {
            store_file::turn turn(other);
            ASSERT_TRUE(turn.held()) << r.what;
            const file_text read = other.read();
            ASSERT_EQ(read.what, file_text::ok) << r.what;
            changed = std::async(std::launch::async, [&] { return r.change(store); });
            // The change must not get past the turn held here. Nothing tells
            // that it waits: one that did not wait is done within this bound.
            (void)changed.wait_for(std::chrono::milliseconds(300));
            Json::Value accounts = farm_test::parse(read.text);
            r.theirs(accounts);
            const store_file::saved s =
                other.save([&accounts] { return styled_json(accounts); },
                           [](const std::string&, std::size_t) { return found::superseded; }, true);
            ASSERT_TRUE(s.ok) << r.what << ": " << s.error;
        }
        ASSERT_EQ(changed.wait_for(std::chrono::seconds(20)), std::future_status::ready) << r.what;
        EXPECT_TRUE(changed.get()) << r.what;
        const account_store after(path());
        std::vector<std::wstring> file;
        for (const account_store::info_ptr& a : after.records())
            file.push_back(a->qq + L" " + a->name);
        EXPECT_EQ(file, r.file) << r.what;
    }
}

// Every command builds its own store: a file that cannot be read is logged
// once while the failure repeats, and again once it cleared and came back.
TEST_F(AccountStore, ARepeatedReadFailureIsLoggedOnce) {
    const std::string file = wide_to_mb(path(), cp_utf8);
    const std::wstring logs = dir.path() + L"/logs";
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            config_logger(logs, L"t", log_def::env_release);
            if (!odd_files::make(odd_files::kind::folder, file))
                return std::string("no folder");
            for (int i = 0; i < 3; ++i)
                account_store{path()};
            ::rmdir(file.c_str());
            account_store{path()};  // read: it cleared
            odd_files::make(odd_files::kind::folder, file);
            account_store{path()};
            int told = 0;
            for (const std::string& line : unilog_test::log_lines(wide_to_mb(logs + L"/t_main.log", cp_utf8)))
                told += line.find("myqq.json") != std::string::npos ? 1 : 0;
            return std::to_string(told);
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.answer, "2");
}

}  // namespace
}  // namespace wdra
