/*
 * Tests version_info and the two tasks against a `world` whose HTTP routes serve canned replies.
 * `world` also records each request target and holds a conf folder. Each test builds its own
 * version_info over the world's environment instead of using ins(). It then checks the four
 * fields, the newest-version files the tasks write, the requests made and the signals fired.
 * Retries after a throw are counted through world::targets.
 */
#include "corvel/version_check.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <jsoncpp/json/json.h>

#include "base/neo.h"
#include "corvel/update_test_support.h"

namespace {

using namespace update_test;

// "data" is stored as a string of JSON, not as an object, because query() parses that member a
// second time.
std::string version_reply(const std::string& data_json) {
    Json::Value root;
    root["result"] = "true";
    root["data"] = data_json;
    Json::StreamWriterBuilder b;
    return Json::writeString(b, root);
}

const std::string full_data =
    R"({"knowledge_ver":"1.0.0.5","knowledge_url":"http://k/k.7z","clock_ver":"2.0.0.1","clock_url":"http://c/c.7z"})";

// The scoped_connection disconnects when the counter goes out of scope, so counts do not carry
// over between tests. The counter is atomic because a handler runs on whichever thread executes
// the task.
struct signal_count {
    std::atomic<int> n{0};
    boost::signals2::scoped_connection c;
    signal_count() : c(neo::ins()->sig_version_check_done.connect([this](int*) { ++n; })) {}
};

TEST(version_check, the_query_asks_once_with_the_documented_address) {
    world w;
    w.route_body("/api", version_reply(full_data));
    version_info rec(w.update_env());
    EXPECT_EQ(rec.knowledge_ver(), L"");  // nothing before the query
    rec.ensure();
    // A second ensure() on a built record sends no request, so only one target is expected.
    rec.ensure();
    ASSERT_EQ(w.targets("/api"),
              std::vector<std::string>{"/api?app=wendra&__echo=json&client_ver=1.0.0.1&clock_ver="});
    EXPECT_EQ(rec.knowledge_ver(), L"1.0.0.5");
    EXPECT_EQ(rec.knowledge_url(), L"http://k/k.7z");
    EXPECT_EQ(rec.clock_ver(), L"2.0.0.1");
    EXPECT_EQ(rec.clock_url(), L"http://c/c.7z");
    EXPECT_EQ(w.levels(), std::vector<int>{3});
}

TEST(version_check, replies_without_versions_leave_the_record_empty) {
    // Each row must leave all four fields empty. Concatenating the fields and comparing to L""
    // checks all of them at once.
    const std::string rows[] = {
        R"({"result":"false","data":")" + std::string("{}") + R"("})",
        "",
        "not json",
        R"(["result","true"])",
        R"("true")",
        R"({"result":"true","data":"not json"})",
        R"({"result":"true","data":"[1,2]"})",
        R"({"result":true})",  // a boolean reads as "true" but there is no data
        // nested past JsonCpp's limit, as the reply or as its data
        std::string(1001, '[') + std::string(1001, ']'),
        R"({"result":"true","data":")" + std::string(1001, '[') + std::string(1001, ']') + R"("})",
    };
    // One world serves every row. route_body replaces the reply before each row's fresh record
    // asks.
    world w;
    for (const std::string& reply : rows) {
        SCOPED_TRACE(reply);
        w.route_body("/api", reply);
        version_info rec(w.update_env());
        rec.ensure();
        EXPECT_EQ(rec.knowledge_ver() + rec.knowledge_url() + rec.clock_ver() + rec.clock_url(), L"");
    }
}

// Only the knowledge members are announced. The knowledge file gets its version, no clock file
// appears, and each task still signals once.
TEST(version_check, a_partial_reply_fills_what_it_names) {
    world w;
    w.route_body("/api", version_reply(R"({"knowledge_ver":"1.0.0.5","knowledge_url":"http://k"})"));
    version_info rec(w.update_env());
    signal_count signals;
    wdra::check_knowledge_ver_task(&rec).execute(nullptr);
    wdra::check_clock_ver_task(&rec).execute(nullptr);
    EXPECT_EQ(get(w.conf / "newest_knowledge_ver.dat"), "1.0.0.5");
    EXPECT_FALSE(fs::exists(w.conf / "newest_clock_ver.dat"));
    EXPECT_EQ(signals.n, 2);
}

// In each row, the first ensure() throws from member_text. The clock task's ensure() then asks
// again and throws again, which adds the second request. The thrown task fires no signal, and the
// fields stay empty.
TEST(version_check, a_member_of_the_wrong_kind_throws_and_the_next_call_asks_again) {
    world w;
    for (const char* data : {R"({"knowledge_ver":5})", R"({"clock_url":["x"]})", R"({"clock_ver":{}})"}) {
        SCOPED_TRACE(data);
        w.route_body("/api", version_reply(data));
        version_info rec(w.update_env());
        const std::size_t before = w.targets("/api").size();
        try {
            rec.ensure();
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Type is not convertible to string");
        }
        signal_count signals;
        EXPECT_THROW(wdra::check_clock_ver_task(&rec).execute(nullptr), std::runtime_error);
        EXPECT_EQ(signals.n, 0);  // no signal for a task that failed
        EXPECT_EQ(w.targets("/api").size(), before + 2);
        EXPECT_EQ(rec.knowledge_ver(), L"");
    }
    // A non-string "result" is expected to throw as well, from the first parse.
    w.route_body("/api", R"({"result":7})");
    version_info rec(w.update_env());
    EXPECT_THROW(rec.ensure(), std::runtime_error);
}

TEST(version_check, tasks_note_new_versions_unless_an_update_waits) {
    world w;
    w.route_body("/api", version_reply(full_data));
    {
        // The first record ends with this block, so the second record below asks the service
        // afresh.
        version_info rec(w.update_env());
        wdra::check_knowledge_ver_task(&rec).execute(nullptr);
        wdra::check_clock_ver_task(&rec).execute(nullptr);
        EXPECT_EQ(get(w.conf / "newest_knowledge_ver.dat"), "1.0.0.5");
        EXPECT_EQ(get(w.conf / "newest_clock_ver.dat"), "2.0.0.1");
    }
    // Both updates now wait; an even newer announcement leaves the files alone.
    w.route_body("/api", version_reply(R"({"knowledge_ver":"1.0.0.9","clock_ver":"2.0.0.9"})"));
    version_info rec(w.update_env());
    wdra::check_knowledge_ver_task(&rec).execute(nullptr);
    wdra::check_clock_ver_task(&rec).execute(nullptr);
    EXPECT_EQ(get(w.conf / "newest_knowledge_ver.dat"), "1.0.0.5");
    EXPECT_EQ(get(w.conf / "newest_clock_ver.dat"), "2.0.0.1");
}

// "result" is "false", so the reply counts as an answer but announces nothing. A file that is
// already present keeps its text, and both tasks signal.
TEST(version_check, the_result_false_writes_nothing_and_signals_twice) {
    world w;
    w.route_body("/api", R"({"result":"false"})");
    put(w.conf / "newest_knowledge_ver.dat", "0.0.0.1");
    version_info rec(w.update_env());
    signal_count signals;
    wdra::check_knowledge_ver_task(&rec).execute(nullptr);
    wdra::check_clock_ver_task(&rec).execute(nullptr);
    EXPECT_EQ(signals.n, 2);
    EXPECT_EQ(get(w.conf / "newest_knowledge_ver.dat"), "0.0.0.1");
    EXPECT_FALSE(fs::exists(w.conf / "newest_clock_ver.dat"));
}

// Six threads share one record. The mutex in ensure() makes all but one of them wait for the
// single query.
TEST(version_check, three_openings_of_the_check_ask_once) {
    world w;
    w.route_body("/api", version_reply(full_data));
    version_info rec(w.update_env());
    std::vector<std::thread> workers;
    for (int opening = 0; opening < 3; ++opening) {
        workers.emplace_back([&] { wdra::check_knowledge_ver_task(&rec).execute(nullptr); });
        workers.emplace_back([&] { wdra::check_clock_ver_task(&rec).execute(nullptr); });
    }
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(w.targets("/api").size(), 1u);
    EXPECT_EQ(rec.clock_ver(), L"2.0.0.1");
}

TEST(version_check, the_installed_clock_version_and_what_counts_as_newer) {
    world w;
    w.route_body("/api", version_reply(R"({"knowledge_ver":"0","clock_ver":"0.0.0.1"})"));
    version_info rec(w.update_env());
    rec.ensure();
    EXPECT_EQ(rec.current_clock_version(), L"0.0.0.0");  // no clock program
    EXPECT_TRUE(rec.is_clock_newer());
    EXPECT_FALSE(rec.is_knowledge_newer());  // "0" is installed
    static const char program[] = "ELF@(#)WENDRA_FILE_VERSION=1.0.2.8\0rest";
    // sizeof - 1 drops only the literal's final terminator. The embedded '\0' and "rest" reach the
    // file, so the version text is followed by more bytes.
    put(w.bin / "wen_clock", std::string(program, sizeof program - 1));
    EXPECT_EQ(rec.current_clock_version(), L"1.0.2.8");
    EXPECT_FALSE(rec.is_clock_newer());
    // A clock program with no version marker reads as "none".
    put(w.bin / "wen_clock", "no marker");
    EXPECT_EQ(rec.current_clock_version(), L"none");
}

TEST(version_check, a_dead_service_gives_an_empty_record) {
    world w;
    // The service address points at a port with nothing listening. The failed request must not
    // throw, and it must leave the record empty.
    put(w.conf / "system.conf",
        "{\"upgrade_api\": \"http://127.0.0.1:" + std::to_string(wdra::test_http_server::dead_port()) +
            "/api?x=1\", \"version\": \"1.0.0.1\"}");
    version_info rec(w.update_env());
    EXPECT_NO_THROW(rec.ensure());
    EXPECT_EQ(rec.knowledge_ver(), L"");
}

// The tasks tell the dialog whether the update service answered at all, so a
// service that is missing or cannot be reached never reads as "up to date".
TEST(version_check, the_tasks_tell_whether_the_service_answered) {
    struct row {
        const char* what;
        // An empty `api` keeps the world's own system.conf. "none" writes an empty upgrade_api, so
        // query() returns before asking.
        std::string api;  // "" keeps the world's service; "none" leaves the address empty
        std::string reply;
        bool answered;
    };
    // Used by the row where nothing listens.
    const std::string dead = "http://127.0.0.1:" + std::to_string(wdra::test_http_server::dead_port()) + "/api?x=1";
    const row rows[] = {
        {"no service address", "none", "", false},
        {"nobody listens", dead, "", false},
        {"no reply of the service", "", "<html>busy</html>", false},
        {"a 404 page", "", "", false},
        {"no versions", "", R"({"result":"false"})", true},
        {"versions", "", version_reply(full_data), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        world w;
        if (!r.reply.empty())
            w.route_body("/api", r.reply);
        if (!r.api.empty())
            put(w.conf / "system.conf", "{\"upgrade_api\": \"" + (r.api == "none" ? std::string() : r.api) +
                                            "\", \"version\": \"1.0.0.1\"}");
        std::vector<int> flags;
        boost::signals2::scoped_connection c(
            neo::ins()->sig_version_check_done.connect([&flags](int* unanswered) { flags.push_back(unanswered ? *unanswered : -1); }));
        version_info rec(w.update_env());
        wdra::check_knowledge_ver_task(&rec).execute(nullptr);
        wdra::check_clock_ver_task(&rec).execute(nullptr);
        EXPECT_EQ(rec.answered(), r.answered);
        // Both tasks must report the same flag: 0 when the service answered, 1 otherwise.
        EXPECT_EQ(flags, std::vector<int>(2, r.answered ? 0 : 1));
        if (r.api == "none") {
            // With no address, no request may be made at all.
            EXPECT_TRUE(w.targets("/api").empty()) << "asked without an address";
        }
    }
}

}  // namespace
