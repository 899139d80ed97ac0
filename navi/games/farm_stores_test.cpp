#include "navi/games/farm_stores.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "text/odd_files_test_util.h"
#include "text/small_disk_test_util.h"
#include "text/text_utls.h"
#include "navi/games/farm_fixture.h"
#include "navi/games/farm_url.h"
#include "navi/games/reply_decode.h"
#include "unilog/log_def.h"
#include "unilog/log_test_util.h"

namespace wdra {
namespace {

TEST(ClassifyFarmUrl, TableAndMisses) {
    struct {
        std::string address;
        int site;
        int type;
    } cases[] = {
        {"nc.qzone.qq.com/cgi-bin/cgi_farm_getFriendList?mod=friend", 1, 0},
        {"nc.xiaoyou.qq.com/cgi-bin/cgi_farm_getFriendList?mod=friend&x=1", 0, 0},
        {"nc.qzone.qq.com/cgi-bin/cgi_farm_index?mod=user&act=run&ownerId=5", 1, 1},
        {"mc.xiaoyou.qq.com/cgi-bin/cgi_enter", 0, 4},
        {"nc.qzone.qq.com/cgi-bin/cgi_farm_getstatus_filter?cmd=1", 1, 2},
        {"nc.xiaoyou.qq.com/cgi-bin/cgi_farm_getstatus_filter?cmd=3", 0, 2},
        {"mc.qzone.qq.com/cgi-bin/cgi_get_Exp", 1, 3},
        {"http://mc.qzone.qq.com/cgi-bin/cgi_get_Exp?t=1", 1, 3},  // text around it still matches
        {"nc.qzone.qq.com/cgi-bin/cgi_farm_getstatus_filter?cmd=2", 2, 5},
        {"other.test/cgi-bin/cgi_enter", 2, 5},
        {"mc.qzone.qq.com/cgi-bin/CGI_ENTER", 2, 5},
    };
    for (const auto& c : cases) {
        const auto info = classify_farm_url(c.address);
        EXPECT_EQ(info->site, c.site) << c.address;
        EXPECT_EQ(info->type, c.type) << c.address;
    }
    EXPECT_EQ(classify_farm_url("x")->url, "");
}

class WillRipeStore : public ::testing::Test {
protected:
    farm_test::temp_dir dir;

    static farm_will_ripe entry(int uid, int crop, int ripe) {
        farm_will_ripe e;
        e.uid = uid;
        e.crop_id = crop;
        e.ripe_time = ripe / 60 * 60;
        e.amount = 1;
        return e;
    }
    static void add(will_ripe_store& s, int site, int uid, int crop, int ripe) {
        s.add(site, entry(uid, crop, ripe), will_ripe_key(uid, crop, ripe));
    }
    Json::Value file(const wchar_t* name) { return farm_test::read_json_file(dir.path() + L"/db/" + name); }
};

TEST_F(WillRipeStore, KnownKeyIsNeverAddedAgain) {
    will_ripe_store s(dir.env());
    const int past = static_cast<int>(unix_now()) - 3600;
    add(s, 1, 7, 40, past);
    add(s, 1, 7, 40, past);
    ASSERT_TRUE(s.save());
    EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"].size(), 1u);
    s.purge(1);
    EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"].size(), 0u);
    add(s, 1, 7, 40, past);  // purged, but the key is still known
    s.save();
    EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"].size(), 0u);
    EXPECT_TRUE(s.has_key(1, will_ripe_key(7, 40, past)));
    EXPECT_FALSE(s.has_key(0, will_ripe_key(7, 40, past)));
}

TEST_F(WillRipeStore, PurgeOnlyAbove550Entries) {
    const int now = static_cast<int>(unix_now());
    for (int count : {550, 551}) {
        farm_test::temp_dir own;
        will_ripe_store s(own.env());
        for (int i = 0; i < count; ++i)  // half of them ripened an hour ago
            add(s, 0, 1000 + i, 1, i % 2 ? now - 3600 : now + 3600);
        add(s, 0, 1, 2, now + 60);
        s.save();
        const Json::Value list = farm_test::read_json_file(own.path() + L"/db/xiaoyou_will_ripe.db")["xiaoyou"];
        const unsigned expected = count == 550 ? 551u : static_cast<unsigned>((count + 1) / 2 + 1);
        EXPECT_EQ(list.size(), expected) << count;
        EXPECT_EQ(list[list.size() - 1]["uid"].asInt(), 1) << count;
    }
}

TEST_F(WillRipeStore, FarmWaitJsonListsTheNextDayEarliestFirst) {
    will_ripe_store s(dir.env());
    const int now = static_cast<int>(unix_now());
    add(s, 1, 1, 1, now + 7200);
    add(s, 1, 2, 1, now - 600);      // ripened 10 minutes ago: kept
    add(s, 1, 3, 1, now - 1200);     // 20 minutes ago: purged
    add(s, 1, 4, 1, now + 90000);    // more than a day ahead: not listed
    add(s, 1, 5, 1, now + 60);
    add(s, 0, 6, 1, now + 60);       // the other site
    const Json::Value answer = farm_test::parse(s.farm_wait_json(1));
    ASSERT_EQ(answer["qzone"].size(), 3u);
    EXPECT_EQ(answer["qzone"][0]["uid"].asInt(), 2);
    EXPECT_EQ(answer["qzone"][1]["uid"].asInt(), 5);
    EXPECT_EQ(answer["qzone"][2]["uid"].asInt(), 1);
    EXPECT_TRUE(farm_test::parse(s.farm_wait_json(0)).isMember("xiaoyou"));
    // The purge was saved; the far entry stays in the file.
    EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"].size(), 4u);
}

TEST_F(WillRipeStore, RemindDropAndReload) {
    const int now = static_cast<int>(unix_now());
    {
        will_ripe_store s(dir.env());
        add(s, 1, 9, 40, now + 600);
        add(s, 1, 9, 41, now - 30);
        add(s, 1, 8, 41, now - 30);
        s.save();
        s.set_reminded(1, 9, 40, (now + 600) / 60 * 60 + 5);  // same minute
        EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"][0]["is_remind"].asInt(), 1);
        s.set_reminded(1, 9, 40, now + 6000);      // no such entry: nothing
        s.drop_ripened(1, 9);                      // 9's ripe crop 41 goes, 8's stays
        EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"].size(), 2u);
    }
    will_ripe_store again(dir.env());
    EXPECT_TRUE(again.has_key(1, will_ripe_key(9, 40, now + 600)));
    EXPECT_TRUE(again.has_key(1, will_ripe_key(8, 41, now - 30)));
    EXPECT_FALSE(again.has_key(1, will_ripe_key(9, 41, now - 30)));
}

TEST(FilterDataStore, RecordsOutliveRestartsForADay) {
    farm_test::temp_dir dir;
    {
        filter_data_store s(dir.env());
        EXPECT_FALSE(s.contains("{\"a\":1}", 0));
        ASSERT_TRUE(s.add("{\n   \"qq\" : \"小明\"\n}\n", 0, "10002_0"));
        ASSERT_TRUE(s.add("old", 4, "help_data_farm"));
        EXPECT_TRUE(s.contains("old", 4));
        EXPECT_FALSE(s.contains("old", 5));
    }
    // Age one record past a day, as a game window started tomorrow would see it.
    const std::wstring path = dir.path() + L"/db/old_filter_data.db";
    Json::Value file = farm_test::read_json_file(path);
    file["data"]["help_data_farm"]["createtime"] = static_cast<Json::Int>(unix_now() - 90000);
    ASSERT_TRUE(write_file(path, styled_json(file)));

    filter_data_store s(dir.env());
    EXPECT_TRUE(s.contains("{\n   \"qq\" : \"小明\"\n}\n", 0));  // key rebuilt from the stored text
    EXPECT_FALSE(s.contains("old", 4));
    EXPECT_FALSE(farm_test::read_json_file(path)["data"].isMember("help_data_farm"));
}

// A farm data file the stores cannot read (not a regular file, over the size
// bound, damaged text): an empty store at once, and the first save sets it
// aside whole as "<file>.bad" before a new file takes its place.
TEST(FarmStores, WhatCannotBeReadIsAnEmptyStoreSetAsideByASave) {
    const std::string damaged = "{\"qzone\": [{\"uid\": 7, \"crop_id\"";
    struct row {
        std::string what;
        std::function<bool(const std::string&)> make;
        std::function<bool(const std::string&)> kept;  // the thing as it was, under the ".bad" name
    };
    std::vector<row> rows;
    for (const odd_files::kind k : odd_files::all_kinds)
        rows.push_back({odd_files::name_of(k), [k](const std::string& p) { return odd_files::make(k, p); },
                        [k](const std::string& p) { return odd_files::is_made(k, p); }});
    rows.push_back({"damaged text", [&](const std::string& p) { return write_file(mb_to_wide(p, cp_utf8), damaged); },
                    [&](const std::string& p) { return read_file(mb_to_wide(p, cp_utf8)) == damaged; }});
    for (const row& k : rows) {
        farm_test::temp_dir dir;
        const auto env = dir.env();
        const std::string ripe = wide_to_mb(env->db_file_path(L"qzone_will_ripe.db"), cp_utf8);
        const std::string filter = wide_to_mb(env->db_file_path(L"old_filter_data.db"), cp_utf8);
        const int ripe_time = static_cast<int>(unix_now()) / 60 * 60 + 3600;
        ASSERT_TRUE(k.make(ripe) && k.make(filter)) << k.what;
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                will_ripe_store r(env);
                const bool known = r.has_key(1, will_ripe_key(7, 40, ripe_time));
                r.add(1, farm_will_ripe{7, 40, ripe_time, 1, 0}, will_ripe_key(7, 40, ripe_time));
                filter_data_store f(env);
                const bool saved = r.save() && f.add("{}", 0, "a");
                return std::string(known ? "known" : "empty") + (saved ? " saved" : " not saved");
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(run.finished) << k.what << ": " << run.failure;
        EXPECT_EQ(run.answer, "empty saved") << k.what;
        EXPECT_TRUE(k.kept(ripe + ".bad")) << k.what;
        EXPECT_TRUE(k.kept(filter + ".bad")) << k.what;
        EXPECT_TRUE(will_ripe_store(env).has_key(1, will_ripe_key(7, 40, ripe_time))) << k.what;
        EXPECT_TRUE(filter_data_store(env).contains("{}", 0)) << k.what;
        EXPECT_FALSE(boost::filesystem::exists(ripe + ".bad.1")) << k.what;  // a readable file is just written
    }
}

// A game window out of descriptors loads its stores empty, but a save does
// not write that over the saved harvests and help records: it is refused and
// says why. Once descriptors are free, the next save reads the file again and
// keeps both what it held and what the store gathered meanwhile.
TEST(FarmStores, APassingErrorAtTheLoadLosesNoRecord) {
    farm_test::temp_dir dir;
    const auto env = dir.env();
    const int ripe = static_cast<int>(unix_now()) / 60 * 60 + 3600;
    {
        will_ripe_store r(env);
        r.add(1, farm_will_ripe{7, 40, ripe, 1, 0}, will_ripe_key(7, 40, ripe));
        ASSERT_TRUE(r.save());
        ASSERT_TRUE(filter_data_store(env).add("{\"saved\":1}", 0, "saved"));
    }
    const std::string ripe_file = wide_to_mb(env->db_file_path(L"qzone_will_ripe.db"), cp_utf8);
    const std::string filter_file = wide_to_mb(env->db_file_path(L"old_filter_data.db"), cp_utf8);
    const std::string ripe_before = read_file(mb_to_wide(ripe_file, cp_utf8));
    const std::string filter_before = read_file(mb_to_wide(filter_file, cp_utf8));
    const std::wstring logs = dir.path() + L"/logs";
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            config_logger(logs, L"t", log_def::env_release);
            UNILOG(log_def::asp_main, log_def::error) << "the log file is open";
            std::vector<int> held = odd_files::use_up_descriptors();
            will_ripe_store r(env);
            filter_data_store f(env);
            std::string said = r.has_key(1, will_ripe_key(7, 40, ripe)) ? "known" : "unknown";
            r.add(1, farm_will_ripe{8, 41, ripe, 1, 0}, will_ripe_key(8, 41, ripe));
            said += r.save() ? " saved" : " refused";
            said += f.add("{\"new\":1}", 0, "new") ? " saved" : " refused";
            odd_files::give_back(held);
            const std::string files = read_file(mb_to_wide(ripe_file, cp_utf8)) + read_file(mb_to_wide(filter_file, cp_utf8));
            said += files == ripe_before + filter_before ? " unchanged" : " changed";
            said += r.save() && f.save() ? " saved" : " refused";
            for (const std::string& line : unilog_test::log_lines(wide_to_mb(logs + L"/t_main.log", cp_utf8)))
                said += "\n" + line;
            return said;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.answer.substr(0, run.answer.find('\n')), "unknown refused refused unchanged saved") << run.answer;
    EXPECT_NE(run.answer.find("qzone_will_ripe.db cannot be opened: Too many open files"), std::string::npos)
        << run.answer;
    // The refused save says why, once.
    int refused = 0;
    std::istringstream lines(run.answer);
    for (std::string line; std::getline(lines, line);)
        refused += line.find("write_farm_file") != std::string::npos &&
                           line.find("qzone_will_ripe.db") != std::string::npos &&
                           line.find("Too many open files") != std::string::npos
                       ? 1
                       : 0;
    EXPECT_EQ(refused, 1) << run.answer;
    EXPECT_FALSE(boost::filesystem::exists(ripe_file + ".bad"));
    EXPECT_FALSE(boost::filesystem::exists(filter_file + ".bad"));
    will_ripe_store r(env);
    EXPECT_TRUE(r.has_key(1, will_ripe_key(7, 40, ripe)));
    EXPECT_TRUE(r.has_key(1, will_ripe_key(8, 41, ripe)));
    filter_data_store f(env);
    EXPECT_TRUE(f.contains("{\"saved\":1}", 0));
    EXPECT_TRUE(f.contains("{\"new\":1}", 0));
}

// A list put in a store's place since the store read it (a copy restored)
// is read in: its records and the store's own are in the file; only text
// that holds no list is kept under a ".bad" name.
TEST(FarmStores, AListPutInPlaceSinceTheStoreReadIsReadIn) {
    const int ripe = static_cast<int>(unix_now()) / 60 * 60 + 3600;
    const std::string now = std::to_string(unix_now());
    struct row {
        const char* what;
        std::string ripe_text, filter_text;
        bool joined;
    };
    const row rows[] = {
        {"lists", "{\"qzone\": [{\"uid\": 9, \"crop_id\": 1, \"ripe_time\": " + std::to_string(ripe) + "}]}",
         "{\"data\": {\"theirs\": {\"createtime\": " + now + ", \"jsondata\": \"x\", \"type\": 0}}}", true},
        {"damaged text", "{\"qzone\": [", "{\"data\"", false},
    };
    for (const row& r : rows) {
        farm_test::temp_dir dir;
        const auto env = dir.env();
        will_ripe_store ripe_store(env);
        filter_data_store filter(env);
        const std::wstring files[] = {env->db_file_path(L"qzone_will_ripe.db"),
                                      env->db_file_path(L"old_filter_data.db")};
        ASSERT_TRUE(write_file(files[0], r.ripe_text));
        ASSERT_TRUE(write_file(files[1], r.filter_text));
        ripe_store.add(1, farm_will_ripe{7, 40, ripe, 1, 0}, will_ripe_key(7, 40, ripe));
        ASSERT_TRUE(ripe_store.save()) << r.what;
        ASSERT_TRUE(filter.add("{}", 0, "mine")) << r.what;
        EXPECT_EQ(boost::filesystem::exists(files[0] + L".bad"), !r.joined) << r.what;
        EXPECT_EQ(boost::filesystem::exists(files[1] + L".bad"), !r.joined) << r.what;
        if (!r.joined) {
            EXPECT_EQ(read_file(files[0] + L".bad"), r.ripe_text) << r.what;
            EXPECT_EQ(read_file(files[1] + L".bad"), r.filter_text) << r.what;
        }
        will_ripe_store ripe_after(env);
        filter_data_store filter_after(env);
        EXPECT_TRUE(ripe_after.has_key(1, will_ripe_key(7, 40, ripe))) << r.what;
        EXPECT_EQ(ripe_after.has_key(1, will_ripe_key(9, 1, ripe)), r.joined) << r.what;
        EXPECT_TRUE(filter_after.contains("{}", 0)) << r.what;
        EXPECT_EQ(filter_after.contains("x", 0), r.joined) << r.what;
    }
}

// Two game windows of one account hold the stores over one data folder, each
// loaded once, and save in turn: every record of both stays in the files,
// no copy is made, and saves go on.
TEST(FarmStores, TwoStoresOnOneFolderSavingInTurnKeepEveryRecord) {
    farm_test::temp_dir dir;
    const auto env = dir.env();
    const int ripe = static_cast<int>(unix_now()) / 60 * 60 + 3600;
    will_ripe_store ripe_a(env), ripe_b(env);
    filter_data_store filter_a(env), filter_b(env);
    constexpr int rounds = 200;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        will_ripe_store& ripe_store = i % 2 ? ripe_b : ripe_a;
        // Uids past the 550 the list is purged at stay: they ripen later.
        ripe_store.add(1, farm_will_ripe{i, 1, ripe, 1, 0}, will_ripe_key(i, 1, ripe));
        failed += ripe_store.save() ? 0 : 1;
        failed += (i % 2 ? filter_b : filter_a).add("{\"n\":" + std::to_string(i) + "}", 0, std::to_string(i)) ? 0 : 1;
    }
    EXPECT_EQ(failed, 0);
    will_ripe_store ripe_after(env);
    filter_data_store filter_after(env);
    int missing = 0;
    for (int i = 0; i < rounds; ++i)
        missing += ripe_after.has_key(1, will_ripe_key(i, 1, ripe)) &&
                           filter_after.contains("{\"n\":" + std::to_string(i) + "}", 0)
                       ? 0
                       : 1;
    EXPECT_EQ(missing, 0);
    int copies = 0;
    for (const auto& e : boost::filesystem::directory_iterator(boost::filesystem::path(env->db_file_path(L""))))
        copies += e.path().string().find(".bad") != std::string::npos ? 1 : 0;
    EXPECT_EQ(copies, 0);
}

// Two game windows of one account hold the will-ripe store over one folder,
// both loaded before either changes it. Each change is applied to the list
// as the file holds it: what one dropped or purged stays out when the other
// writes, a mark either made stays, and an entry either added stays.
TEST(FarmStores, TwoWindowsChangingOneListKeepEachOthersChanges) {
    const int now = static_cast<int>(unix_now());
    const int old = now - 3600, ripened = now - 60, later = now + 3600;
    struct row {
        const char* what;
        std::function<void(will_ripe_store&)> a, b;
        std::vector<std::string> file;  // "uid remind", sorted
    };
    const auto add = [later](int uid) {
        return [uid, later](will_ripe_store& s) {
            s.add(1, farm_will_ripe{uid, 3, later / 60 * 60, 1, 0}, will_ripe_key(uid, 3, later));
            s.save();
        };
    };
    const auto drop = [](will_ripe_store& s) { s.drop_ripened(1, 7); };
    const auto purge = [](will_ripe_store& s) { s.purge(1); };
    const auto mark = [later](will_ripe_store& s) { s.set_reminded(1, 8, 2, later); };
    const row rows[] = {
        {"A drops the ripened, B adds", drop, add(9), {"6 0", "8 0", "9 0"}},
        {"A purges, B adds", purge, add(9), {"7 0", "8 0", "9 0"}},
        {"A drops the ripened, B marks", drop, mark, {"6 0", "8 1"}},
        {"A marks, B adds", mark, add(9), {"6 0", "7 0", "8 1", "9 0"}},
        {"A marks, B drops the ripened", mark, drop, {"6 0", "8 1"}},
        {"A adds, B purges", add(9), purge, {"7 0", "8 0", "9 0"}},
        {"A adds, B adds another", add(9), add(10), {"10 0", "6 0", "7 0", "8 0", "9 0"}},
    };
    for (const row& r : rows) {
        farm_test::temp_dir dir;
        const auto env = dir.env();
        {
            will_ripe_store first(env);
            first.add(1, farm_will_ripe{6, 1, old / 60 * 60, 1, 0}, will_ripe_key(6, 1, old));
            first.add(1, farm_will_ripe{7, 1, ripened / 60 * 60, 1, 0}, will_ripe_key(7, 1, ripened));
            first.add(1, farm_will_ripe{8, 2, later / 60 * 60, 1, 0}, will_ripe_key(8, 2, later));
            ASSERT_TRUE(first.save()) << r.what;
        }
        will_ripe_store a(env), b(env);
        r.a(a);
        r.b(b);
        std::vector<std::string> file;
        const Json::Value written = farm_test::read_json_file(env->db_file_path(L"qzone_will_ripe.db"));
        for (const Json::Value& e : written["qzone"])
            file.push_back(std::to_string(e["uid"].asInt()) + " " + std::to_string(e["is_remind"].asInt()));
        std::sort(file.begin(), file.end());
        EXPECT_EQ(file, r.file) << r.what;
    }
}

// The help records of two windows: a record one left out (past its day)
// stays out when the other writes, and a name's newer record is not put
// back to the older one the other window read at its start.
TEST(FilterDataStore, TwoWindowsKeepEachOthersRecords) {
    farm_test::temp_dir dir;
    const auto env = dir.env();
    const std::wstring path = env->db_file_path(L"old_filter_data.db");
    {
        filter_data_store first(env);
        ASSERT_TRUE(first.add("aging", 0, "x"));
        ASSERT_TRUE(first.add("v0", 0, "n"));
    }
    filter_data_store b(env);  // started while "x" was young
    Json::Value file = farm_test::read_json_file(path);
    file["data"]["x"]["createtime"] = static_cast<Json::Int>(unix_now() - 90000);
    ASSERT_TRUE(write_file(path, styled_json(file)));
    filter_data_store a(env);  // started a day later: "x" goes
    EXPECT_FALSE(farm_test::read_json_file(path)["data"].isMember("x"));
    ASSERT_TRUE(a.add("v1", 0, "n"));
    ASSERT_TRUE(b.add("w", 0, "m"));
    const Json::Value data = farm_test::read_json_file(path)["data"];
    EXPECT_FALSE(data.isMember("x"));
    EXPECT_EQ(data["n"]["jsondata"].asString(), "v1");
    EXPECT_EQ(data["m"]["jsondata"].asString(), "w");
    filter_data_store after(env);
    EXPECT_FALSE(after.contains("aging", 0));
    EXPECT_TRUE(after.contains("v1", 0));
    EXPECT_TRUE(after.contains("w", 0));
}

// The page asks for the list again and again: a query whose purge takes
// nothing out writes no file (the one in place stays, and what was added
// and not saved is answered but not written); one that purges writes the
// site's file alone.
TEST_F(WillRipeStore, FarmWaitJsonWritesOnlyWhenThePurgeTookSomethingOut) {
    const int now = static_cast<int>(unix_now());
    const std::string qzone = wide_to_mb(dir.path() + L"/db/qzone_will_ripe.db", cp_utf8);
    const std::string xiaoyou = wide_to_mb(dir.path() + L"/db/xiaoyou_will_ripe.db", cp_utf8);
    {
        will_ripe_store s(dir.env());
        add(s, 1, 1, 1, now + 600);
        ASSERT_TRUE(s.save());
    }
    will_ripe_store s(dir.env());
    add(s, 1, 2, 1, now + 1200);  // not saved
    file_mark before, after, other;
    ASSERT_TRUE(mark_of(qzone, before));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(farm_test::parse(s.farm_wait_json(1))["qzone"].size(), 2u);
        farm_test::parse(s.farm_wait_json(0));
    }
    ASSERT_TRUE(mark_of(qzone, after));
    EXPECT_TRUE(after == before);
    ASSERT_TRUE(mark_of(xiaoyou, other));
    EXPECT_FALSE(other.present);
    EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"].size(), 1u);

    // An entry past the purge: the query writes, with what was added.
    will_ripe_store third(dir.env());
    add(third, 1, 3, 1, now - 1200);
    ASSERT_TRUE(third.save());
    EXPECT_EQ(farm_test::parse(s.farm_wait_json(1))["qzone"].size(), 2u);
    EXPECT_EQ(file(L"qzone_will_ripe.db")["qzone"].size(), 2u);
    ASSERT_TRUE(mark_of(xiaoyou, other));
    EXPECT_FALSE(other.present);
}

// A farm store's file that cannot be read, read again and again (each
// store built, each query of the page): the failure is logged once, and
// again only once it cleared and came back.
TEST(FarmStores, ARepeatedReadFailureIsLoggedOnce) {
    farm_test::temp_dir dir;
    const auto env = dir.env();
    const std::string ripe = wide_to_mb(env->db_file_path(L"qzone_will_ripe.db"), cp_utf8);
    const std::wstring logs = dir.path() + L"/logs";
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            config_logger(logs, L"t", log_def::env_release);
            if (!odd_files::make(odd_files::kind::folder, ripe))
                return std::string("no folder");
            for (int i = 0; i < 3; ++i)
                will_ripe_store(env).has_key(1, L"1_1_1");
            will_ripe_store queried(env);
            for (int i = 0; i < 3; ++i)
                queried.farm_wait_json(1);
            ::rmdir(ripe.c_str());
            will_ripe_store{env};  // read: it cleared
            odd_files::make(odd_files::kind::folder, ripe);
            will_ripe_store{env};
            int told = 0;
            for (const std::string& line : unilog_test::log_lines(wide_to_mb(logs + L"/t_main.log", cp_utf8)))
                told += line.find("read_farm_file") != std::string::npos &&
                                line.find("qzone_will_ripe.db") != std::string::npos
                            ? 1
                            : 0;
            return std::to_string(told);
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.answer, "2");
}

// A save that keeps failing with the same reason (the folder takes no new
// file) is logged once, and once more when it fails again after it worked.
TEST(FarmStores, ARepeatedSaveFailureIsLoggedOnce) {
    farm_test::temp_dir dir;
    const auto env = dir.env();
    const std::string db = wide_to_mb(env->db_file_path(L""), cp_utf8);
    const std::wstring logs = dir.path() + L"/logs";
    const int ripe = static_cast<int>(unix_now()) / 60 * 60 + 3600;
    const odd_files::child_run run = odd_files::run_bounded(
        [&] {
            config_logger(logs, L"t", log_def::env_release);
            will_ripe_store store(env);
            int uid = 0;
            const auto add = [&] {
                ++uid;
                store.add(1, farm_will_ripe{uid, 1, ripe, 1, 0}, will_ripe_key(uid, 1, ripe));
                return store.save();
            };
            if (!add())
                return std::string("the first save failed");
            std::string saved;
            for (const bool writable : {false, false, false, true, false})
                if (odd_files::read_only_folder(db, !writable)) {
                    saved += add() ? "1" : "0";
                    odd_files::read_only_folder(db, false);
                }
            int told = 0;
            for (const std::string& line : unilog_test::log_lines(wide_to_mb(logs + L"/t_main.log", cp_utf8)))
                told += line.find("write_farm_file") != std::string::npos &&
                                line.find("cannot be written") != std::string::npos
                            ? 1
                            : 0;
            return saved + " " + std::to_string(told);
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.answer, "00010 2");
}

// A list an earlier save kept beside the file (it came out of the place
// while that save wrote, and the process was killed before it wrote it in):
// the next write keeps what the file holds, adds what only the kept list
// holds, and the kept list goes.
TEST(FarmStores, AListKeptBesideTheFileIsJoinedByTheNextWrite) {
    farm_test::temp_dir dir;
    const auto env = dir.env();
    const int ripe = static_cast<int>(unix_now()) / 60 * 60 + 3600;
    const std::string now = std::to_string(unix_now());
    {
        will_ripe_store r(env);
        r.add(1, farm_will_ripe{1, 1, ripe, 1, 0}, will_ripe_key(1, 1, ripe));
        r.add(1, farm_will_ripe{2, 1, ripe, 1, 0}, will_ripe_key(2, 1, ripe));
        ASSERT_TRUE(r.save());
        ASSERT_TRUE(filter_data_store(env).add("file's", 0, "a"));
        ASSERT_TRUE(filter_data_store(env).add("b", 0, "b"));
    }
    const std::wstring kept_ripe = env->db_file_path(L".qzone_will_ripe.db.kept.A1b2C3");
    const std::wstring kept_filter = env->db_file_path(L".old_filter_data.db.kept.A1b2C3");
    const std::string r = std::to_string(ripe);
    ASSERT_TRUE(write_file(kept_ripe, "{\"qzone\": [{\"uid\": 1, \"crop_id\": 1, \"ripe_time\": " + r +
                                          ", \"is_remind\": 1}, {\"uid\": 9, \"crop_id\": 1, \"ripe_time\": " + r +
                                          "}]}"));
    ASSERT_TRUE(write_file(kept_filter, "{\"data\": {\"a\": {\"createtime\": " + now +
                                            ", \"jsondata\": \"kept's\", \"type\": 0}, \"k\": {\"createtime\": " +
                                            now + ", \"jsondata\": \"k\", \"type\": 0}}}"));
    will_ripe_store ripe_store(env);
    ripe_store.add(1, farm_will_ripe{5, 1, ripe, 1, 0}, will_ripe_key(5, 1, ripe));
    ASSERT_TRUE(ripe_store.save());
    ASSERT_TRUE(filter_data_store(env).add("n", 0, "n"));

    std::vector<std::string> entries;
    const Json::Value written = farm_test::read_json_file(env->db_file_path(L"qzone_will_ripe.db"));
    for (const Json::Value& e : written["qzone"])
        entries.push_back(std::to_string(e["uid"].asInt()) + " " + std::to_string(e["is_remind"].asInt()));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"1 1", "2 0", "5 0", "9 0"}));
    const Json::Value data = farm_test::read_json_file(env->db_file_path(L"old_filter_data.db"))["data"];
    EXPECT_EQ(data["a"]["jsondata"].asString(), "file's");
    EXPECT_EQ(data["b"]["jsondata"].asString(), "b");
    EXPECT_EQ(data["k"]["jsondata"].asString(), "k");
    EXPECT_EQ(data["n"]["jsondata"].asString(), "n");
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(kept_ripe)));
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(kept_filter)));
}

// A farm file written at every reply on a full disk: once a write met the
// full disk, the next ones cost a look at the folder, not a write, and once
// it has room the newest reply is written.
TEST(FarmFiles, OnAFullDiskTheNextWritesCostALookNotAWrite) {
    farm_test::temp_dir dir;
    const std::wstring file = dir.path() + L"/farm_1.db";
    const std::string reply(200000, 'x');
    small_disk::scope disk(dir.narrow(), 50000);
    EXPECT_FALSE(write_farm_file(file, reply));
    EXPECT_GT(disk.take_tried(), 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(write_farm_file(file, reply + std::to_string(i))) << i;
    EXPECT_EQ(disk.take_tried(), 0u) << "written again on a full disk";
    disk.set_room(std::uint64_t(1) << 30);
    EXPECT_TRUE(write_farm_file(file, reply + "new"));
    EXPECT_EQ(read_farm_file(file), reply + "new");
}

}  // namespace
}  // namespace wdra
