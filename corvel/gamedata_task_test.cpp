/*
 * Tests the game-data refresh and the QZone probe against a test world that serves each route's
 * reply, records the level of each fetch, and owns the folder the catalogues are written into. The
 * gamedata tests drive upgrade_gamedatas_task and check three things: which files appear in the
 * "knowledges" folder, what the environment reads back as the stored catalogue, and what the
 * sig_gamedata_updated signal reports. The qzone tests check the settings line built from a page
 * and the file the probe writes.
 */
#include "corvel/gamedata_task.h"

#include <atomic>
#include <ctime>

#include <gtest/gtest.h>

#include "base/neo.h"
#include "text/text_utls.h"
#include "corvel/update_test_support.h"

namespace {

using namespace update_test;

// The files of the game-data folder, by name.
std::vector<std::string> knowledge_files(const world& w) {
    // The names are sorted, so a before-and-after comparison does not depend on the order in which
    // the directory is listed.
    std::vector<std::string> names;
    for (fs::directory_iterator it(w.res / "knowledges"), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh world, and signals counts every sig_gamedata_updated emission; the scoped
// connection ends with the fixture, so a later test's emissions are not counted here.
struct gamedata_fixture : ::testing::Test {
    world w;
    std::atomic<int> signals{0};
    boost::signals2::scoped_connection c{
        neo::ins()->sig_gamedata_updated.connect([this](int*) { ++signals; })};
};

TEST_F(gamedata_fixture, new_catalogues_are_written_data_first_and_read_back) {
    const std::string crops = R"({"data": {"crops": [1, 2]}, "stamp": 1})";
    const std::string animals = R"({"data": {"animals": "cow"}})";
    w.route_body("/crops", crops);
    w.route_body("/animals", animals);
    wdra::upgrade_gamedatas_task task(false, w.update_env());
    EXPECT_TRUE(task.execute(nullptr));
    EXPECT_EQ(signals, 1);

    const std::string tag = get(w.res / "knowledges" / "crops_version.dat");
    ASSERT_FALSE(tag.empty());
    // The tag comes from std::time written in decimal, so it holds only digits, and it also names
    // the catalogue file read back on the next line.
    EXPECT_EQ(tag.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(db_decode(get(w.res / "knowledges" / ("crops_" + tag + ".db"))), crops);
    EXPECT_EQ(w.env().get_cropdatas(), crops);
    EXPECT_EQ(w.env().get_animaldatas(), animals);
    // Both fetches ran with manual false, and the world records them as 3 each, one for crops and
    // one for animals.
    EXPECT_EQ(w.levels(), (std::vector<int>{3, 3}));
}

TEST_F(gamedata_fixture, equal_data_writes_nothing_and_still_signals) {
    put(w.res / "knowledges" / "crops.dat", R"({"data": {"b": 2, "a": [1]}, "other": "x"})");
    // Spacing, member order and members beside "data" do not count.
    w.route_body("/crops", R"({"other":"y","data":{"a":[ 1 ],"b":2}})");
    const auto before = knowledge_files(w);
    wdra::upgrade_gamedatas_task task(true, w.update_env());
    // The reply's "data" equals the stored one's, so update_crops returns false, yet execute below
    // still fires the signal once.
    EXPECT_FALSE(task.update_crops());
    task.execute(nullptr);
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(knowledge_files(w), before);
    // Three fetches are made: one by update_crops and two by execute. All carry level 0 because
    // the task was made with manual true.
    EXPECT_EQ(w.levels(), (std::vector<int>{0, 0, 0}));  // asked for by the user
}

TEST_F(gamedata_fixture, replies_without_data_never_replace_the_catalogue) {
    const std::string stored = R"({"data": {"a": 1}})";
    put(w.res / "knowledges" / "crops.dat", stored);
    const auto before = knowledge_files(w);
    // The "data" value here is nested 1001 arrays deep; like the other replies in the list, it
    // must count as carrying no usable data.
    const std::string deep = R"({"data": )" + std::string(1001, '[') + std::string(1001, ']') + "}";
    for (const std::string& reply : {std::string(), std::string("not json"), std::string("[1]"),
                                     std::string(R"({"other": 1})"), std::string(R"({"data": null})"), deep}) {
        SCOPED_TRACE(reply);
        w.route_body("/crops", reply);
        // Each reply gets a fresh task. update_crops returns false, and both the folder listing
        // and the stored catalogue stay as they were.
        EXPECT_FALSE(wdra::upgrade_gamedatas_task(false, w.update_env()).update_crops());
        EXPECT_EQ(knowledge_files(w), before);
        EXPECT_EQ(w.env().get_cropdatas(), stored);
    }
    // A 404 page is no reply either.
    wdra::test_http_server::reply missing;
    // The body does carry a usable "data", but the 404 status must still make it count as no
    // reply.
    missing.status = 404;
    missing.body = R"({"data": {"b": 2}})";
    w.route("/crops", missing);
    EXPECT_FALSE(wdra::upgrade_gamedatas_task(false, w.update_env()).update_crops());
    EXPECT_EQ(knowledge_files(w), before);
}

TEST_F(gamedata_fixture, the_version_file_moves_only_after_its_catalogue_is_written) {
    put(w.res / "knowledges" / "crops_version.dat", "5");
    put(w.res / "knowledges" / "crops_5.dat", R"({"data": 1})");
    // Every catalogue name of the next minute is taken by a folder: the write fails.
    const long long now = static_cast<long long>(std::time(nullptr));
    // The folders take every crops_<time>.db name from a second before now to a minute after it,
    // so the catalogue write fails wherever the clock stands inside update.
    for (long long t = now - 1; t < now + 60; ++t)
        fs::create_directories(w.res / "knowledges" / ("crops_" + std::to_string(t) + ".db"));
    w.route_body("/crops", R"({"data": 2})");
    EXPECT_FALSE(wdra::upgrade_gamedatas_task(false, w.update_env()).update_crops());
    // The version file is written only after the catalogue, so a failed catalogue write leaves it
    // at "5".
    EXPECT_EQ(get(w.res / "knowledges" / "crops_version.dat"), "5");
    EXPECT_EQ(w.env().get_cropdatas(), R"({"data": 1})");
}

TEST_F(gamedata_fixture, a_broken_stored_catalogue_is_replaced) {
    put(w.res / "knowledges" / "crops.dat", "garbage");
    w.route_body("/crops", R"({"data": []})");
    // For "garbage" data_form gives an empty old form, and the reply's "[]" styles to something
    // else, so the reply is written.
    EXPECT_TRUE(wdra::upgrade_gamedatas_task(false, w.update_env()).update_crops());
    EXPECT_EQ(w.env().get_cropdatas(), R"({"data": []})");
}

// The refresh tells the dialog when a catalogue's address gave no reply, so a
// service that cannot be reached never reads as "updated".
TEST_F(gamedata_fixture, the_signal_says_whether_every_catalogue_address_answered) {
    std::vector<int> flags;
    boost::signals2::scoped_connection seen(
        neo::ins()->sig_gamedata_updated.connect([&flags](int* unanswered) { flags.push_back(unanswered ? *unanswered : -1); }));
    w.route_body("/crops", R"({"data": {"a": 1}})");
    w.route_body("/animals", R"({"data": {"b": 1}})");
    wdra::upgrade_gamedatas_task(true, w.update_env()).execute(nullptr);
    w.route_body("/crops", R"({"data": {"a": 1}})");  // unchanged: answered all the same
    w.route_body("/animals", "");                     // no reply
    // In this second run, crops still gets a JSON object back, while animals gets an empty reply,
    // which is not an object; that sets unanswered_, and the run reports 1.
    wdra::upgrade_gamedatas_task(true, w.update_env()).execute(nullptr);
    EXPECT_EQ(flags, (std::vector<int>{0, 1}));
}

// The pattern needs all three settings in order, each of [a-zA-Z0-9_.] or empty. A space, "&" or
// "/" in any one value, or a missing setting, makes the whole search fail and all three come back
// empty.
TEST(qzone_probe, the_page_settings_table) {
    struct row {
        const char* page;
        const char* line;
    } rows[] = {
        {R"(var g_Set="s1.a_b",x=1,g_SPrefix="sp",y,g_DPrefix="dp.2";)",
         "g_set=s1.a_b&g_sprefix=sp&g_dprefix=dp.2"},
        {"head\ng_Set=\"a\"\n,g_SPrefix=\"b\",\nmore g_DPrefix=\"c\"\n",  // across lines
         "g_set=a&g_sprefix=b&g_dprefix=c"},
        {R"(g_Set="",g_SPrefix="",g_DPrefix="")", "g_set=&g_sprefix=&g_dprefix="},
        {R"(g_Set="a",g_DPrefix="c")", "g_set=&g_sprefix=&g_dprefix="},  // no g_SPrefix
        {R"(g_Set="a b",g_SPrefix="b",g_DPrefix="c")", "g_set=&g_sprefix=&g_dprefix="},
        {R"(g_Set="a",g_SPrefix="b&x=1",g_DPrefix="c")", "g_set=&g_sprefix=&g_dprefix="},
        {R"(g_Set="a",g_SPrefix="b",g_DPrefix="c/../d")", "g_set=&g_sprefix=&g_dprefix="},
        {"", "g_set=&g_sprefix=&g_dprefix="},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.page);
        EXPECT_EQ(wdra::check_qzone_env_task::env_line(r.page), r.line);
    }
}

TEST(qzone_probe, the_probe_writes_the_settings_file_at_level_four) {
    world w;
    w.route_body("/qzone", R"(<script>g_Set="x1",g_SPrefix="y2",g_DPrefix="z3"</script>)");
    EXPECT_TRUE(wdra::check_qzone_env_task(w.update_env()).execute(nullptr));
    EXPECT_EQ(w.env().get_qzone_env_args(), L"g_set=x1&g_sprefix=y2&g_dprefix=z3");
    EXPECT_EQ(w.levels(), std::vector<int>{4});

    // An empty page still writes a file, holding the empty settings line.
    w.route_body("/qzone", "");  // no reply: the empty settings
    wdra::check_qzone_env_task(w.update_env()).execute(nullptr);
    EXPECT_EQ(get(fs::path(wide_to_mb(w.env().get_qzone_env_file(), cp_utf8))), "g_set=&g_sprefix=&g_dprefix=");
}

}  // namespace
