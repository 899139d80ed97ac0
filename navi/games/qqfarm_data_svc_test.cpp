/*
 * Tests of qqfarm_data_svc that feed recorded or hand-built HTTP exchanges to its save operations,
 * then check the files under db, the reply markers under log, the notices and the query answers.
 * The FarmDataSvc fixture gives each test a fresh temporary account folder, reloaded catalogs and
 * a service whose notices land in a list guarded by a mutex. A repeated reply is recognised
 * through the marker, which holds the MD5 hex of what was saved; several tests overwrite a file
 * with "sentinel" to prove that a repeat writes nothing. Other tests cover failed writes and
 * reads, leftovers of killed saves, two threads saving at once, and notices sent through neo.
 */
#include "navi/games/qqfarm_data_svc.h"

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "base/neo.h"
#include "text/odd_files_test_util.h"
#include "text/text_utls.h"
#include "navi/games/farm_catalog.h"
#include "navi/games/farm_env.h"
#include "navi/games/farm_fixture.h"
#include "navi/games/farm_url.h"
#include "navi/games/reply_decode.h"
#include "navi/md5.h"
#include "unilog/log_def.h"
#include "unilog/log_test_util.h"

namespace wdra {
namespace {

using farm_test::exchange;
using farm_test::load_exchange;
using farm_test::make_exchange;
using farm_test::parse;

// Seed catalog used by every fixture test; ripe times below are derived from its growHours, so
// changing these values changes the expected numbers.
const char* const crops =
    R"({"data":{"c2":{"id":2,"name":"萝卜","growHours":1},"c40":{"id":40,"name":"玉米","growHours":10},)"
    R"("c7":{"id":7,"name":"茄子","growHours":5}}})";
// One animal, id 1001, with a 48-hour life; the pasture test adds 48 * 3600 seconds to a buy time
// with it.
const char* const animals = R"({"data":{"a1":{"id":1001,"name":"鸡","lifeHours":48}}})";

// Each test gets its own folder and service. The notice callback may run on the threads of the
// two-thread test, hence the mutex around the list.
class FarmDataSvc : public ::testing::Test {
protected:
    // Holds the account's db and log folders; the helpers below build paths under it.
    farm_test::temp_dir dir;
    std::mutex notice_mutex;
    std::vector<std::pair<std::wstring, int>> notices;
    boost::shared_ptr<qqfarm_data_svc> svc;

    // The catalogs are process-wide singletons (ins()), so they are reloaded here before each
    // test, ahead of building the service that reads them.
    void SetUp() override {
        seed_catalog::ins().reload_text(crops);
        animal_catalog::ins().reload_text(animals);
        // Passing a callback collects the notices here; the last test shows that a service built
        // without one sends them through neo instead.
        svc.reset(new qqfarm_data_svc(dir.env(), [this](const std::wstring& name, int data) {
            std::lock_guard<std::mutex> lock(notice_mutex);
            notices.emplace_back(name, data);
        }));
    }

    // Pointer to any save operation taking a request and a response, so one helper can call each
    // of them.
    typedef bool (qqfarm_data_svc::*save_op)(const qqfarm_data_svc::request_ptr&,
                                             const qqfarm_data_svc::response_ptr&);
    bool save(save_op op, const exchange& ex) { return ((*svc).*op)(ex.request, ex.response); }
    // Loads the named recorded exchange and saves it through the first overload.
    bool save(save_op op, const std::string& fixture) { return save(op, load_exchange(fixture)); }

    // Widens the UTF-8 name and places it under the db folder of this test's root.
    std::wstring db(const std::string& name) const { return dir.path() + L"/db/" + mb_to_wide(name, cp_utf8); }
    Json::Value db_json(const std::string& name) const { return farm_test::read_json_file(db(name)); }
    bool db_exists(const std::string& name) const { return boost::filesystem::exists(db(name)); }
    // Marker files sit under log; a saved reply leaves the MD5 hex of its decoded body there,
    // which is how a repeat is recognised.
    std::string marker(const std::string& name) const {
        return read_file(dir.path() + L"/log/" + mb_to_wide(name, cp_utf8));
    }
    // Moving out leaves the vector empty, so each call returns only the notices sent since the
    // previous call.
    std::vector<std::pair<std::wstring, int>> take_notices() {
        std::lock_guard<std::mutex> lock(notice_mutex);
        return std::move(notices);
    }
    // Data defaults to 0, the value the notices without an owner carry.
    static std::pair<std::wstring, int> notice(const wchar_t* name, int data = 0) { return {name, data}; }
};

TEST_F(FarmDataSvc, FriendListWritesListsMapsAndMarker) {
    // Saving the QZone friend list writes the site's list, both QQ-uid maps, the merged list and
    // the marker.
    ASSERT_TRUE(save(&qqfarm_data_svc::save_friends, "friends_qzone.http"));
    const Json::Value qzone = db_json("friendlist_qzone.db")["qzone"];
    ASSERT_EQ(qzone.size(), 3u);
    EXPECT_EQ(qzone[0]["uId"].asInt(), 2002);
    EXPECT_EQ(qzone[0]["uin"].asString(), "10002");
    EXPECT_EQ(qzone[0]["userName"].asString(), base64_encode_text("小明"));
    // The uin arrives as a number but is stored as a string; exp does the reverse.
    EXPECT_EQ(qzone[1]["uin"].asString(), "10003");  // a number in the reply
    EXPECT_EQ(qzone[1]["exp"].asInt(), 45);           // a string in the reply
    // 2500000000 exceeds INT_MAX, yet as a string uin it is kept exactly.
    EXPECT_EQ(qzone[2]["uin"].asString(), "2500000000");
    // uid2qq maps uid strings to QQ strings; qq2uid maps QQ strings back to integer uids.
    EXPECT_EQ(db_json("uid2qq.db"), parse(std::string(R"({"2002":"10002","2003":"10003","2004":"2500000000"})")));
    EXPECT_EQ(db_json("qq2uid.db"), parse(std::string(R"({"10002":2002,"10003":2003,"2500000000":2004})")));
    // The other site's list was never saved, so the merged file has no key for it.
    EXPECT_FALSE(db_json("friendlist_all.db").isMember("xiaoyou"));
    EXPECT_EQ(db_json("friendlist_all.db")["qzone"], qzone);
    const auto ex = load_exchange("friends_qzone.http");
    EXPECT_EQ(marker("friends_qzone"), md5(decode_reply_body(ex.response)).hex_digest());
    EXPECT_EQ(take_notices(), (std::vector<std::pair<std::wstring, int>>{notice(L"friends_update")}));

    // The same reply again: nothing written, the page is still told.
    ASSERT_TRUE(write_file(db("friendlist_qzone.db"), "sentinel"));
    // The repeat answers false, leaves the file alone, yet still sends one friends_update notice.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_friends, ex));
    EXPECT_EQ(read_file(db("friendlist_qzone.db")), "sentinel");
    EXPECT_EQ(take_notices().size(), 1u);
}

// Only the QZone list feeds the maps; a school-friends list is merged into the "_all" file beside
// it.
TEST_F(FarmDataSvc, SchoolFriendsListMergesWithoutTouchingTheMaps) {
    ASSERT_TRUE(save(&qqfarm_data_svc::save_friends, "friends_qzone.http"));
    const Json::Value maps = db_json("uid2qq.db");
    ASSERT_TRUE(save(&qqfarm_data_svc::save_friends, "friends_xiaoyou.http"));  // gzip, wrapped in a call
    const Json::Value all = db_json("friendlist_all.db");
    EXPECT_EQ(all["qzone"].size(), 3u);
    ASSERT_EQ(all["xiaoyou"].size(), 2u);
    EXPECT_EQ(all["xiaoyou"][0]["userName"].asString(), base64_encode_text("同学甲"));
    // The second site's save leaves the uid-to-QQ map byte-equal to the one written before.
    EXPECT_EQ(db_json("uid2qq.db"), maps);
    EXPECT_FALSE(marker("friends_xiaoyou").empty());
}

TEST_F(FarmDataSvc, FriendListShapes) {
    // make_exchange splits this text at the "=== response ===" line into a request and a response.
    const std::string head = "POST /cgi-bin/cgi_farm_getFriendList?mod=friend HTTP/1.1\nHost: nc.qzone.qq.com\n\n"
                             "\n=== response ===\nHTTP/1.1 200 OK\n\n";
    // An object: "done", nothing written, nobody told.
    EXPECT_TRUE(save(&qqfarm_data_svc::save_friends, make_exchange(head + R"({"a":1})")));
    EXPECT_FALSE(db_exists("friendlist_qzone.db"));
    EXPECT_TRUE(take_notices().empty());
    // Unreadable: nothing at all.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_friends, make_exchange(head + "<html>busy</html>")));
    EXPECT_FALSE(db_exists("friendlist_qzone.db"));
    EXPECT_TRUE(take_notices().empty());
    // An empty list: null lists and maps, marker, notice.
    EXPECT_TRUE(save(&qqfarm_data_svc::save_friends, make_exchange(head + "[]")));
    // An empty array is saved as a null list, not as an empty one, and the maps are written as
    // null too.
    EXPECT_EQ(db_json("friendlist_qzone.db"), parse(std::string(R"({"qzone":null})")));
    EXPECT_TRUE(db_exists("uid2qq.db"));
    EXPECT_TRUE(db_json("uid2qq.db").isNull());
    EXPECT_FALSE(marker("friends_qzone").empty());
    EXPECT_EQ(take_notices().size(), 1u);
}

TEST_F(FarmDataSvc, FarmlandOfTheOwner) {
    // Taken before the save, so times computed inside it are compared with a 5-second tolerance.
    const int now = static_cast<int>(unix_now());
    const exchange ex = load_exchange("farmland_owner.http");  // one text for the repeat below
    ASSERT_TRUE(save(&qqfarm_data_svc::save_farmland, ex));
    // Farm files are named corps_ followed by the owner's uid, with no extension.
    const Json::Value farm = db_json("corps_1001");
    EXPECT_EQ(farm["user"]["uid"].asInt(), 1001);
    EXPECT_EQ(farm["dog"], parse(std::string(R"({"dog_id":2,"is_hungry":1})")));
    EXPECT_EQ(farm["sum"], parse(std::string(R"({"weed":1,"pest":2,"humidity":1})")));
    const Json::Value crops_out = farm["crops"];
    ASSERT_EQ(crops_out.size(), 5u);
    // The first plot was planted 7200 s ago; 36000 s is crop 40's 10 growHours, so it ripens at
    // now + 28800.
    EXPECT_NEAR(crops_out[0]["ripe_time"].asInt(), now - 7200 + 36000, 5);
    EXPECT_EQ(crops_out[0]["output"].asInt(), 20);
    EXPECT_EQ(crops_out[1]["pest"].asInt(), 2);
    // An empty plot has both its times set to 0.
    EXPECT_EQ(crops_out[4]["plant_time"].asInt(), 0);
    EXPECT_EQ(crops_out[4]["ripe_time"].asInt(), 0);
    // The farm notice carries the owner's uid as its data.
    EXPECT_EQ(take_notices(), (std::vector<std::pair<std::wstring, int>>{notice(L"get_current_farm", 1001)}));

    // Three plots of crop 40 ripen in one minute: one group of 3; the empty plot has none.
    const Json::Value wait = parse(svc->will_ripe().farm_wait_json(1))["qzone"];
    ASSERT_EQ(wait.size(), 2u);
    EXPECT_EQ(wait[0]["crop_id"].asInt(), 2);
    EXPECT_EQ(wait[1]["crop_id"].asInt(), 40);
    EXPECT_EQ(wait[1]["amount"].asInt(), 3);
    // Ripe times are whole minutes, which is what lets three plots ripening within one minute form
    // a single group.
    EXPECT_EQ(wait[1]["ripe_time"].asInt() % 60, 0);

    // Same plots again: nothing rewritten, still told.
    const std::string before = marker("farmland_1001");
    ASSERT_TRUE(write_file(db("corps_1001"), "sentinel"));
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmland, ex));
    EXPECT_EQ(read_file(db("corps_1001")), "sentinel");
    EXPECT_EQ(marker("farmland_1001"), before);
    EXPECT_EQ(take_notices().size(), 1u);
    // farm_json returns the file's text as it is, without parsing it, so the sentinel comes back
    // unchanged.
    EXPECT_EQ(svc->farm_json(1001), L"sentinel");
}

TEST_F(FarmDataSvc, FarmlandShapes) {
    // "farmlandStatus": null empties the owner's farm file (fields from the POST body).
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmland, "farmland_null.http"));
    EXPECT_TRUE(db_exists("corps_1002"));
    EXPECT_EQ(read_file(db("corps_1002")), "");
    // An empty file yields an empty answer.
    EXPECT_EQ(svc->farm_json(1002), L"");
    EXPECT_EQ(take_notices(), (std::vector<std::pair<std::wstring, int>>{notice(L"get_current_farm", 1002)}));

    // A GET without fields: the owner comes from the reply; all plots have water.
    EXPECT_TRUE(save(&qqfarm_data_svc::save_farmland, "farmland_visit.http"));
    // A humidity sum of 0 here means that every plot has water.
    EXPECT_EQ(db_json("corps_3001")["sum"]["humidity"].asInt(), 0);
    EXPECT_EQ(parse(svc->will_ripe().farm_wait_json(0))["xiaoyou"].size(), 1u);

    // Unreadable, corrupt gzip and a negative owner: no file.
    exchange bad = load_exchange("farmland_owner.http");
    bad.response->body->data[15] ^= 0x5a;
    EXPECT_THROW(save(&qqfarm_data_svc::save_farmland, bad), std::exception);
    std::string text = farm_test::fixture_text("farmland_visit.http");
    // A negative owner uid is refused: the save answers false and no file is named after it.
    boost::replace_all(text, "\"uId\":3001", "\"uId\":-5");
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmland, make_exchange(text)));
    EXPECT_FALSE(db_exists("corps_-5"));
    // Unquoting a key makes the reply unparseable, which also answers false.
    boost::replace_all(text, "{\"user\"", "{user");
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmland, make_exchange(text)));
}

TEST_F(FarmDataSvc, FailedWriteFailsTheSaveAndKeepsTheMarker) {
    const std::string folder = boost::filesystem::path(db("corps_1001")).parent_path().string();
    boost::filesystem::create_directories(folder);
    // Where the platform cannot make a folder read-only, the test is skipped rather than failed.
    if (!odd_files::read_only_folder(folder, true))
        GTEST_SKIP() << "no way to make a folder read-only here";
    const bool saved = save(&qqfarm_data_svc::save_farmland, "farmland_owner.http");
    // The folder is made writable again before any expectation, so a failing check cannot leave it
    // read-only for cleanup.
    ASSERT_TRUE(odd_files::read_only_folder(folder, false));
    EXPECT_FALSE(saved);
    // The marker is written only after the data, so a failed save is not later taken for a repeat;
    // the retry below proves this by answering true.
    EXPECT_EQ(marker("farmland_1001"), "");
    EXPECT_TRUE(take_notices().empty());
    EXPECT_TRUE(save(&qqfarm_data_svc::save_farmland, "farmland_owner.http"));
}

// A farm data file that no reader could read is set aside, not written over.
TEST_F(FarmDataSvc, AFileThatCannotBeReadIsSetAsideBeforeItIsWritten) {
    const std::string file = wide_to_mb(db("corps_1001"), cp_utf8);
    // A non-empty folder stands where corps_1001 should be, so nothing can open it as a file.
    boost::filesystem::create_directories(boost::filesystem::path(file) / "in-the-way");
    EXPECT_TRUE(save(&qqfarm_data_svc::save_farmland, "farmland_owner.http"));
    // It is renamed with a ".bad" suffix, keeping its contents, and a regular file is written in
    // its place.
    EXPECT_TRUE(boost::filesystem::is_directory(boost::filesystem::path(file + ".bad") / "in-the-way"));
    EXPECT_TRUE(boost::filesystem::is_regular_file(file));
}

// The account's folders, but the nth request for the path of one file takes
// every free descriptor, as a game window whose proxy holds many sockets may
// reach its limit: the read that follows fails for that passing reason. The
// next request of any path gives them back, so the writes after it succeed.
class starving_env : public farm_env {
public:
    // nth counts the requests for the path of the file called name; the nth one starves the
    // process.
    starving_env(boost::shared_ptr<farm_env> dirs, std::wstring name, int nth)
        : _dirs(std::move(dirs)), _name(std::move(name)), _left(nth) {}
    // Descriptors still held when the environment goes away are released.
    ~starving_env() override { give_back(); }

    // Each of the three path lookups runs through step, so any lookup releases descriptors grabbed
    // by the previous one.
    std::wstring db_file_path(const std::wstring& name) const override { return step(name, _dirs->db_file_path(name)); }
    std::wstring log_file_path(const std::wstring& name) const override { return step(name, _dirs->log_file_path(name)); }
    std::wstring userconf_file_path(const std::wstring& name) const override {
        return step(name, _dirs->userconf_file_path(name));
    }
    // const because step, reached from const overrides, calls it.
    void give_back() const { odd_files::give_back(_held); }

private:
    // Releases first, then starves only on the nth request for the name, so only the open of that
    // path, up to the next lookup, fails.
    std::wstring step(const std::wstring& name, std::wstring path) const {
        give_back();
        if (name == _name && --_left == 0)
            _held = odd_files::use_up_descriptors();
        return path;
    }

    boost::shared_ptr<farm_env> _dirs;
    std::wstring _name;
    // Both members are changed inside const lookups, hence mutable.
    mutable int _left;
    mutable std::vector<int> _held;
};

// A file built from another one's text (the merged "_all" lists, the help
// list rewritten after a visit, the help lists built through the QQ-uid maps)
// is left as it was when that text could not be read for a passing reason:
// written from an empty text, it would lose the part it did not read. The
// operation fails as for a failed write (no notice) and says why.
TEST_F(FarmDataSvc, AFailedReadLeavesTheFilesBuiltFromItAsTheyAre) {
    typedef std::function<bool(qqfarm_data_svc&)> operation;
    // Each run builds its exchange again from the text, inside the bounded run.
    auto saving = [](save_op op, std::string text) {
        return [op, text](qqfarm_data_svc& s) {
            const exchange ex = make_exchange(text);
            return (s.*op)(ex.request, ex.response);
        };
    };
    // Changing one id makes the reply differ as a whole, so its marker does not mark it as a
    // repeat.
    std::string status_again = farm_test::fixture_text("farmstatus_qzone.http");
    boost::replace_all(status_again, "\"99999\"", "\"99998\"");  // another reply as a whole
    std::string pasture_again = farm_test::fixture_text("pasturestatus_qzone.http");
    boost::replace_all(pasture_again, "\"2004\"", "\"2005\"");
    // One row per file built from another: which file's read fails, at which request, and which
    // files must stay unchanged.
    const struct {
        const char* what;
        save_op first_op;         // saved after the QZone friend list, when given
        const char* first_reply;
        const char* unread;       // the file whose read fails
        int nth;                  // at this request of its path in the operation
        operation op;
        std::vector<const char*> built;  // the files that must stay byte for byte as they were
    } rows[] = {
        {"the farm help lists merged", &qqfarm_data_svc::save_farmstatus_filter, "farmstatus_qzone.http",
         "friends_farm_help_qzone.db", 1,
         saving(&qqfarm_data_svc::save_farmstatus_filter, farm_test::fixture_text("farmstatus_xiaoyou.http")),
         {"friends_farm_help_all.db"}},
        {"the friend lists merged", nullptr, nullptr, "friendlist_qzone.db", 1,
         saving(&qqfarm_data_svc::save_friends, farm_test::fixture_text("friends_xiaoyou.http")),
         {"friendlist_all.db"}},
        {"the help list rewritten after a visit", &qqfarm_data_svc::save_farmstatus_filter, "farmstatus_qzone.http",
         "friends_farm_help_all.db", 1,
         [](qqfarm_data_svc& s) {
             // The lambda answers false itself, so that the row passes the same "false, 0 notices"
             // check as the saves.
             s.update_farm_help(L"10002", 2002, site_qzone);
             return false;
         },
         {"friends_farm_help_all.db"}},
        // The first two requests only ask whether the maps exist.
        {"the farm help lists through the QQ-to-uid map", &qqfarm_data_svc::save_farmstatus_filter,
         "farmstatus_qzone.http", "qq2uid.db", 3, saving(&qqfarm_data_svc::save_farmstatus_filter, status_again),
         {"friends_farm_help_qzone.db", "friends_farm_help_all.db"}},
        {"the pasture lists through the uid-to-QQ map", &qqfarm_data_svc::save_pasturestatus_filter,
         "pasturestatus_qzone.http", "uid2qq.db", 2, saving(&qqfarm_data_svc::save_pasturestatus_filter, pasture_again),
         {"friends_pasture_help_qzone.db", "friends_pasture_help_all.db", "friends_pasture_daichan_qzone.db",
          "friends_pasture_daichan_all.db"}},
    };
    // Each row gets its own root and service so the rows cannot affect one another.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        farm_test::temp_dir root;
        svc.reset(new qqfarm_data_svc(root.env(), [](const std::wstring&, int) {}));
        // The QZone list comes first so that the maps exist for the status filters.
        save(&qqfarm_data_svc::save_friends, "friends_qzone.http");
        if (r.first_op)
            save(r.first_op, r.first_reply);
        auto bytes_of = [&root](const char* name) {
            return read_whole_file(wide_to_mb(root.env()->db_file_path(mb_to_wide(name, cp_utf8)), cp_utf8));
        };
        std::vector<std::string> before;
        for (const char* name : r.built) {
            const file_text f = bytes_of(name);
            // The built files must exist and be readable beforehand, or comparing them afterwards
            // would prove nothing.
            ASSERT_EQ(f.what, file_text::ok) << name;
            before.push_back(f.text);
        }
        const std::wstring logs = root.path() + L"/logs";
        // The starved service runs inside run_bounded under a 20-second limit and reports only one
        // string: the answer, the notice count and the log lines.
        const odd_files::child_run run = odd_files::run_bounded(
            [&] {
                // Writing a line opens the log file before the descriptors run out, so the error
                // about the failed read can still be logged.
                config_logger(logs, L"t", log_def::env_release);
                UNILOG(log_def::asp_main, log_def::error) << "the log file is open";
                boost::shared_ptr<starving_env> env(new starving_env(root.env(), mb_to_wide(r.unread, cp_utf8), r.nth));
                int notices = 0;
                qqfarm_data_svc starved(env, [&notices](const std::wstring&, int) { ++notices; });
                const bool answer = r.op(starved);
                // Descriptors are released before the log is read, since reading it needs one.
                env->give_back();
                std::string said = std::string(answer ? "true" : "false") + ", " + std::to_string(notices) + " notices";
                for (const std::string& line : unilog_test::log_lines(wide_to_mb(logs + L"/t_main.log", cp_utf8)))
                    said += "\n" + line;
                return said;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(run.finished) << run.failure;
        // The first line must show a false answer and no notices, as for a failed write.
        EXPECT_EQ(run.answer.substr(0, run.answer.find('\n')), "false, 0 notices") << run.answer;
        // The log must name the unread file together with the system's message for running out of
        // descriptors.
        EXPECT_NE(run.answer.find(std::string(r.unread) + " cannot be opened: Too many open files"), std::string::npos)
            << run.answer;
        // Each built file must match its earlier bytes exactly.
        for (std::size_t i = 0; i < r.built.size(); ++i)
            EXPECT_EQ(bytes_of(r.built[i]).text, before[i]) << r.built[i];
    }
}

TEST_F(FarmDataSvc, Pasture) {
    const int now = static_cast<int>(unix_now());
    const exchange ex = load_exchange("animals.http");
    ASSERT_TRUE(save(&qqfarm_data_svc::save_animals, ex));
    const Json::Value pasture = db_json("animals_2003");
    EXPECT_EQ(pasture["user"]["uid"].asInt(), 2003);
    EXPECT_EQ(pasture["animal_food"].asInt(), 120);
    EXPECT_EQ(pasture["is_hungry"].asInt(), 1);
    ASSERT_EQ(pasture["animals"].size(), 2u);
    EXPECT_EQ(pasture["animals"][0]["qq"].asString(), "");
    // The first animal's buy time is now - 3600; the catalog's 48 lifeHours are added to it.
    EXPECT_NEAR(pasture["animals"][0]["harvest_time"].asInt(), now - 3600 + 48 * 3600, 5);
    // The second animal's harvest time equals its buy time: no life span is added for it.
    EXPECT_EQ(pasture["animals"][1]["harvest_time"].asInt(), pasture["animals"][1]["buy_time"].asInt());
    EXPECT_NEAR(pasture["animals"][1]["server_time"].asInt(), now, 5);
    // The repeat answers false but still sends a notice, hence the two notices checked below.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_animals, ex));  // duplicate
    EXPECT_EQ(take_notices(), (std::vector<std::pair<std::wstring, int>>{notice(L"get_current_pasture", 2003),
                                                                          notice(L"get_current_pasture", 2003)}));

    // Without animals: food only, marker rewritten each time, answer false.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_animals, "animals_none.http"));
    EXPECT_EQ(db_json("animals_3002"), parse(std::string(R"({"animal_food":7})")));
    // Overwriting the marker shows that it is rewritten on every such save.
    ASSERT_TRUE(write_file(dir.path() + L"/log/animals_3002", "x"));
    EXPECT_FALSE(save(&qqfarm_data_svc::save_animals, "animals_none.http"));
    // Here the marker hashes a short summary of the food rather than the reply body.
    EXPECT_EQ(marker("animals_3002"), md5(" | animalFood:7").hex_digest());
    EXPECT_EQ(take_notices().size(), 2u);
    // pasture_json returns the file's contents.
    EXPECT_EQ(parse(svc->pasture_json(3002)), parse(std::string(R"({"animal_food":7})")));
}

TEST_F(FarmDataSvc, FarmStatusNeedsTheQzoneFriendListFirst) {
    // Without the QZone friend list the maps are missing: nothing is written, but set_farm_help is
    // still sent.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmstatus_filter, "farmstatus_qzone.http"));
    EXPECT_FALSE(db_exists("friends_farm_help_qzone.db"));
    EXPECT_EQ(take_notices(), (std::vector<std::pair<std::wstring, int>>{notice(L"set_farm_help")}));
}

TEST_F(FarmDataSvc, FarmStatusListsOfBothSites) {
    ASSERT_TRUE(save(&qqfarm_data_svc::save_friends, "friends_qzone.http"));
    take_notices();
    const exchange ex = load_exchange("farmstatus_qzone.http");
    // Answers false here even though it writes both help lists.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmstatus_filter, ex));
    const int now = static_cast<int>(unix_now());
    const Json::Value qzone = db_json("friends_farm_help_qzone.db")["qzone"];
    // 2500000000 ripened more than 12 hours ago, 99999 is no known friend.
    ASSERT_EQ(qzone.size(), 2u);
    EXPECT_EQ(qzone[0]["qq"].asString(), "10002");
    EXPECT_EQ(qzone[0]["uid"].asInt(), 2002);
    // Harvest holds a time when one is due, and 0 otherwise.
    EXPECT_NEAR(qzone[0]["harvest"].asInt(), now - 100, 5);
    EXPECT_EQ(qzone[0]["weed"].asInt(), 1);
    EXPECT_EQ(qzone[1], parse(std::string(R"({"qq":"10003","uid":2003,"harvest":0,"weed":1,"pest":1})")));
    Json::Value all = db_json("friends_farm_help_all.db");
    EXPECT_EQ(all["qzone"], qzone);
    // A site that has never been saved gives an empty array in the merged file.
    EXPECT_EQ(all["xiaoyou"], Json::Value(Json::arrayValue));
    // The merged file is stamped with its creation time; the help answer later checks its age.
    EXPECT_NEAR(all["createtime"].asInt(), now, 5);
    EXPECT_EQ(take_notices(), (std::vector<std::pair<std::wstring, int>>{notice(L"set_farm_help")}));

    // The same reply once more: recognised as a whole, nothing written.
    ASSERT_TRUE(write_file(db("friends_farm_help_qzone.db"), "sentinel"));
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmstatus_filter, ex));
    EXPECT_EQ(read_file(db("friends_farm_help_qzone.db")), "sentinel");
    EXPECT_EQ(take_notices().size(), 1u);

    // The QZone help file now holds "sentinel", which does not parse, so the merge sees an empty
    // QZone list.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmstatus_filter, "farmstatus_xiaoyou.http"));
    all = db_json("friends_farm_help_all.db");
    EXPECT_EQ(all["qzone"], Json::Value(Json::arrayValue));  // the QZone file no longer parses
    ASSERT_EQ(all["xiaoyou"].size(), 2u);  // uid "0" is skipped
    // A uid missing from uid2qq gets the QQ "0".
    EXPECT_EQ(all["xiaoyou"][0]["qq"].asString(), "0");
    EXPECT_EQ(all["xiaoyou"][0]["uid"].asInt(), 3001);
    EXPECT_EQ(all["xiaoyou"][1]["pest"].asInt(), 1);
}

TEST_F(FarmDataSvc, VisitClearsAHelpAndTheFilterHidesItLater) {
    ASSERT_TRUE(save(&qqfarm_data_svc::save_friends, "friends_qzone.http"));
    std::string status = farm_test::fixture_text("farmstatus_qzone.http");  // one harvest time for both replies
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmstatus_filter, make_exchange(status)));
    ASSERT_EQ(db_json("friends_farm_help_all.db")["qzone"].size(), 2u);

    // Visiting 10002's farm (its harvest is due) drops its entry.
    std::string visit = farm_test::fixture_text("farmland_owner.http");
    // Points the farmland request at 2002's farm, making the save a visit to that friend.
    boost::replace_all(visit, "ownerId=1001&uinX=10001", "ownerId=2002&uinX=10002");
    // The visit removes that friend's entry from the merged help list and leaves the others as
    // they were.
    ASSERT_TRUE(save(&qqfarm_data_svc::save_farmland, make_exchange(visit)));
    const Json::Value left = db_json("friends_farm_help_all.db")["qzone"];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["qq"].asString(), "10003");
    EXPECT_EQ(left[0]["weed"].asInt(), 1);  // not visited: unchanged

    // A later status reply with 10002's same harvest leaves it out.
    boost::replace_all(status, "\"99999\"", "\"99998\"");  // a different reply as a whole
    // The filter remembers the harvest seen at the visit, so a later reply with the same harvest
    // does not bring the entry back.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_farmstatus_filter, make_exchange(status)));
    const Json::Value qzone = db_json("friends_farm_help_qzone.db")["qzone"];
    ASSERT_EQ(qzone.size(), 1u);
    EXPECT_EQ(qzone[0]["qq"].asString(), "10003");
}

TEST_F(FarmDataSvc, PastureStatus) {
    ASSERT_TRUE(save(&qqfarm_data_svc::save_friends, "friends_qzone.http"));
    take_notices();
    // Answers false even on success; the help and birth lists are written.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_pasturestatus_filter, "pasturestatus_qzone.http"));
    const Json::Value help = db_json("friends_pasture_help_qzone.db")["qzone"];
    ASSERT_EQ(help.size(), 3u);
    // "b" held the server time less one second: it reads as 1.
    EXPECT_EQ(help[0], parse(std::string(R"({"qq":"10002","uid":2002,"bianbian":1,"paipai":0,"touqie":0})")));
    EXPECT_EQ(help[1]["touqie"].asInt(), 1);
    // Uid 2009 is not in the maps, so its QQ is "0" and it is still listed.
    EXPECT_EQ(help[2], parse(std::string(R"({"qq":"0","uid":2009,"bianbian":0,"paipai":1,"touqie":0})")));
    const Json::Value births = db_json("friends_pasture_daichan_all.db");
    // The birth list holds only friends with a daichan count.
    EXPECT_EQ(births["qzone"], parse(std::string(R"([{"qq":"10003","uid":2003,"daichan":2}])")));
    EXPECT_EQ(births["xiaoyou"], Json::Value(Json::arrayValue));
    EXPECT_EQ(take_notices(), (std::vector<std::pair<std::wstring, int>>{notice(L"set_pasture_help")}));

    // A reply that is not "success": nothing written, nobody told.
    EXPECT_FALSE(save(&qqfarm_data_svc::save_pasturestatus_filter, "pasturestatus_fail.http"));
    EXPECT_FALSE(db_exists("friends_pasture_help_xiaoyou.db"));
    EXPECT_TRUE(take_notices().empty());

    // Visiting 2003's pasture, where a thief is, drops 2003 from the help lists.
    ASSERT_TRUE(save(&qqfarm_data_svc::save_animals, "animals.http"));
    const Json::Value left = db_json("friends_pasture_help_all.db")["qzone"];
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1]["uid"].asInt(), 2009);
}

TEST_F(FarmDataSvc, HelpAnswersFillIdsAndAge) {
    // Without a file, the answer has empty lists for both sites.
    EXPECT_EQ(parse(svc->farm_help_json()), parse(std::string(R"({"qzone":[],"xiaoyou":[]})")));
    ASSERT_TRUE(save(&qqfarm_data_svc::save_friends, "friends_qzone.http"));
    // The entries lack a QQ or a uid; the answer fills them from the maps.
    Json::Value saved = parse(std::string(
        R"({"qzone":[{"qq":"0","uid":2002,"harvest":1,"weed":0,"pest":0}],)"
        R"("xiaoyou":[{"qq":"10003","uid":0,"harvest":1,"weed":0,"pest":0},{"qq":"0","uid":777,"harvest":1,"weed":0,"pest":0}]})"));
    saved["createtime"] = static_cast<Json::Int>(unix_now() - 60);
    ASSERT_TRUE(write_file(db("friends_farm_help_all.db"), styled_json(saved)));
    Json::Value answer = parse(svc->farm_help_json());
    EXPECT_EQ(answer["qzone"][0]["qq"].asString(), "10002");
    EXPECT_EQ(answer["xiaoyou"][0]["uid"].asInt(), 2003);
    // Uid 777 is not in the maps, so its QQ stays "0".
    EXPECT_EQ(answer["xiaoyou"][1]["qq"].asString(), "0");
    EXPECT_FALSE(answer.isMember("createtime"));
    // The filled ids appear only in the answer, never in the file.
    EXPECT_EQ(db_json("friends_farm_help_all.db")["qzone"][0]["qq"].asString(), "0");  // not written back

    // 90000 s exceeds a day (86400 s), so the whole file is ignored.
    saved["createtime"] = static_cast<Json::Int>(unix_now() - 90000);  // more than a day old
    ASSERT_TRUE(write_file(db("friends_farm_help_all.db"), styled_json(saved)));
    EXPECT_EQ(parse(svc->farm_help_json()), parse(std::string(R"({"qzone":[],"xiaoyou":[]})")));
    // The birth lists have no age test.
    ASSERT_TRUE(write_file(db("friends_pasture_daichan_all.db"), styled_json(saved)));
    // The same old file still gives filled entries from the birth-list answer.
    EXPECT_EQ(parse(svc->pasture_daichan_json())["qzone"][0]["qq"].asString(), "10002");
}

// A game window killed while saving leaves ".~corps_N.XXXXXX" and
// ".~farmland_N.XXXXXX"; the next service over the folders removes them.
TEST_F(FarmDataSvc, LeftoversOfAKilledSaveGoAtTheNextStart) {
    const std::string root = wide_to_mb(dir.path(), cp_utf8);
    // Temporary files of the kind a save leaves half-written, one in each folder.
    const std::string left[] = {root + "/db/.~corps_2001.a1B2c3", root + "/log/.~farmland_2001.Zz9Yy8"};
    for (const std::string& p : left)
        std::ofstream(p) << "half";
    std::ofstream(root + "/db/corps_2001") << "{}";
    // Building the service is what removes them; finished files such as corps_2001 stay.
    svc.reset(new qqfarm_data_svc(dir.env()));
    for (const std::string& p : left)
        EXPECT_FALSE(boost::filesystem::exists(p)) << p;
    EXPECT_TRUE(boost::filesystem::exists(root + "/db/corps_2001"));
}

TEST_F(FarmDataSvc, TwoThreadsSavingAtOnceLoseNothing) {
    // Each thread saves a run of distinct friend lists of its own site; every
    // save rewrites the merged "friendlist_all.db" from the other site's file.
    // Once a save has returned, the merged file must hold that save's list until
    // the same thread saves again, whatever the other thread does meanwhile.
    auto run = [this](const char* fixture, const char* key, const char* money, int* lost) {
        const std::string base = farm_test::fixture_text(fixture);
        for (int i = 0; i < 25; ++i) {
            std::string text = base;
            // A different money value on each pass keeps every reply from being taken for a repeat
            // and marks which save the merged file reflects.
            boost::replace_all(text, money, "\"money\":" + std::to_string(i) + ",");
            if (!save(&qqfarm_data_svc::save_friends, make_exchange(text)))
                ++*lost;
            // Checked right after the thread's own save; a merge written by the other thread from
            // an older view of this site's list would fail it.
            if (db_json("friendlist_all.db")[key][0]["money"] != i)
                ++*lost;
        }
    };
    int lost_qzone = 0, lost_xiaoyou = 0;
    // Both threads use the same fixture service and folder.
    std::thread qzone(run, "friends_qzone.http", "qzone", "\"money\":1500,", &lost_qzone);
    std::thread xiaoyou(run, "friends_xiaoyou.http", "xiaoyou", "\"money\":10,", &lost_xiaoyou);
    qzone.join();
    xiaoyou.join();
    EXPECT_EQ(lost_qzone, 0);
    EXPECT_EQ(lost_xiaoyou, 0);
    // At the end the merged file must equal both site files.
    const Json::Value all = db_json("friendlist_all.db");
    EXPECT_EQ(all["qzone"], db_json("friendlist_qzone.db")["qzone"]);
    EXPECT_EQ(all["xiaoyou"], db_json("friendlist_xiaoyou.db")["xiaoyou"]);
}


TEST(FarmDataSvcNotices, GoThroughNeoWithTheOwnerInTheData) {
    farm_test::temp_dir dir;
    qqfarm_data_svc svc(dir.env());
    std::vector<std::pair<std::wstring, std::intptr_t>> seen;
    // The notice data is a pointer that carries the owner's uid as an integer.
    boost::signals2::scoped_connection conn = neo::ins()->sig_notice.connect([&seen](notice_data* n) {
        seen.emplace_back(n->name, reinterpret_cast<std::intptr_t>(n->data));
    });
    svc.notice_get_current_farm(123);
    svc.notice_get_current_pasture(456);
    svc.notice_friends_update();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::wstring(L"get_current_farm"), std::intptr_t(123)));
    EXPECT_EQ(seen[1], std::make_pair(std::wstring(L"get_current_pasture"), std::intptr_t(456)));
    EXPECT_EQ(seen[2], std::make_pair(std::wstring(L"friends_update"), std::intptr_t(0)));

    // A slot that throws is logged; the save goes on.
    boost::signals2::scoped_connection bad =
        neo::ins()->sig_notice.connect([](notice_data*) { throw std::runtime_error("window gone"); });
    EXPECT_NO_THROW(svc.notice_set_farm_help());
}

}  // namespace
}  // namespace wdra
