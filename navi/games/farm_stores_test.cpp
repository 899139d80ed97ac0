#include "navi/games/farm_stores.h"

#include <functional>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "text/odd_files_test_util.h"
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
    EXPECT_NE(run.answer.find("not written over"), std::string::npos) << run.answer;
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

}  // namespace
}  // namespace wdra
