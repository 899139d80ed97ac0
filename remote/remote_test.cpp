/*
 * Runs curl_accessor and service_base against a local test HTTP server whose routes route defines.
 * Each test gets its own server from the fixture, so srv.requests() lists only that test's
 * requests. The cases cover redirects, refused protocols, timeouts, write failures, option errors,
 * the stream post limit, multipart and url-encoded posts, and which bodies the service wrapper
 * hands on.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <boost/bind/bind.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "remote/curl_accessor.h"
#include "remote/remote_service.h"
#include "remote/test_http_server.h"
#include "unilog/err_def.h"

namespace wdra {
namespace {

typedef test_http_server server;

// Routes of the test origin.
server::reply route(const server::request& rq) {
    // Unlisted paths answer 500; /lower sends its length only under a lower-case header name, and
    // /hang never answers.
    server::reply rp;
    const std::string& t = rq.target;
    if (t == "/final") {
        rp.body = "final body";
    } else if (t == "/r1") {
        rp = server::redirect("/r2");
    } else if (t == "/r2") {
        rp = server::redirect("/final");
    } else if (t == "/loop") {
        rp = server::redirect("/loop");
    } else if (t == "/to-file") {
        rp = server::redirect("file:///etc/hostname");
    } else if (t == "/to-ftp") {
        rp = server::redirect("ftp://127.0.0.1/x");
    } else if (t == "/missing") {
        rp.status = 404;
        rp.body = "no such page";
    } else if (t == "/hang") {
        rp.hang = true;
    } else if (t == "/lower") {
        rp.content_length = false;
        rp.headers.emplace_back("content-length", "5");
        rp.body = "lower";
    } else if (t == "/echo") {
        rp.body = "got " + std::to_string(rq.body.size());
    } else {
        rp.status = 500;
    }
    return rp;
}

struct remote_fixture : ::testing::Test {
    server srv{route};
};

TEST_F(remote_fixture, get_follows_redirects_and_counts_progress) {
    transfer_observer ob;
    curl_accessor acs(&ob);
    std::stringstream out;
    const access_result r = acs.get(srv.url("/r1"), out, nullptr, 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(out.str(), "final body");
    // /r1 redirects to /r2 and /r2 to /final, making three requests; the 10 bytes of "final body"
    // are counted as received and announced as the total.
    EXPECT_EQ(ob.received, 10);
    EXPECT_EQ(ob._total_size, 10);
    // get's message has no newline after the address.
    EXPECT_EQ(r.message->str(), "url:" + srv.url("/r1"));
    EXPECT_EQ(srv.requests().size(), 3u);
}

TEST_F(remote_fixture, get_failures_come_back_as_results) {
    struct row {
        const char* path;
        long timeout;
        int code;
        const char* line;
    } rows[] = {
        {"/missing", 10, 404, "net code : 404"},
        {"/to-file", 10, CURLE_UNSUPPORTED_PROTOCOL, "curl code : 1"},
        {"/to-ftp", 10, CURLE_UNSUPPORTED_PROTOCOL, "curl code : 1"},
        {"/loop", 10, CURLE_TOO_MANY_REDIRECTS, "curl code : 47"},
        {"/hang", 1, CURLE_OPERATION_TIMEDOUT, "curl code : 28"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.path);
        // A fresh accessor per row keeps the rows independent of each other.
        curl_accessor acs(nullptr);
        std::stringstream out;
        const access_result r = acs.get(srv.url(w.path), out, nullptr, w.timeout);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, w.code);
        EXPECT_EQ(r.message->str(), "url:" + srv.url(w.path) + w.line);
        // The 404 body is written like any other body, while the redirect replies' own bodies must
        // not show up.
        if (w.code == 404)
            EXPECT_EQ(out.str(), "no such page");  // the error body is kept
        else
            EXPECT_EQ(out.str().find("moved"), std::string::npos);
    }
    // The refused redirects never reached the local file.
    for (const auto& rq : srv.requests())
        EXPECT_NE(rq.target, "/x");
}

TEST_F(remote_fixture, dead_server_and_unwritable_stream_fail) {
    curl_accessor acs(nullptr);
    std::stringstream out;
    const std::string dead = "http://127.0.0.1:" + std::to_string(server::dead_port()) + "/";
    access_result r = acs.get(dead, out, nullptr, 5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, CURLE_COULDNT_CONNECT);

    std::ofstream closed;  // never opened: every write fails
    // The same accessor is reused after the failed connect, and the closed stream's refused write
    // must surface as CURLE_WRITE_ERROR.
    r = acs.get(srv.url("/final"), closed, nullptr, 5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, CURLE_WRITE_ERROR);
}

TEST_F(remote_fixture, length_header_is_read_only_as_spelled) {
    transfer_observer ob;
    // -7 marks the value as untouched: the lower-case content-length header must leave it alone,
    // while received still counts the 5 body bytes.
    ob._total_size = -7;
    curl_accessor acs(&ob);
    std::stringstream out;
    EXPECT_TRUE(acs.get(srv.url("/lower"), out, nullptr, 10).ok);
    EXPECT_EQ(out.str(), "lower");
    EXPECT_EQ(ob._total_size, -7);
    EXPECT_EQ(ob.received, 5);
}

TEST_F(remote_fixture, failed_option_raises_sys_err_with_the_expression) {
    curl_accessor acs(nullptr);
    std::stringstream out;
    // libcurl refuses option texts longer than 8,000,000 bytes.
    const std::string huge = srv.url("/") + std::string(8000001, 'a');
    try {
        acs.get(huge, out, nullptr, 5);
        FAIL() << "no error";
    } catch (const sys_err& e) {
        // The expression text tagged on the error names the failing option; the server sees no
        // request because the URL option fails before perform.
        const char* const* expr = boost::get_error_info<tag_express>(e);
        ASSERT_NE(expr, nullptr);
        EXPECT_NE(std::string(*expr).find("CURLOPT_URL"), std::string::npos);
        EXPECT_STREQ(*boost::get_error_info<tag_function>(e), "wdra::curl_accessor::get");
    }
    EXPECT_TRUE(srv.requests().empty());
}

TEST_F(remote_fixture, stream_post_takes_three_mebibytes_and_no_byte_more) {
    // Exactly max_stream_post bytes, the largest stream post accepted.
    const std::string exact(remote_accessor::max_stream_post, 'z');
    curl_accessor acs(nullptr);
    std::istringstream in(exact);
    std::stringstream out;
    const access_result r = acs.post(srv.url("/echo"), "blob", in, out, 30);
    ASSERT_TRUE(r.ok) << r.message->str();
    ASSERT_EQ(srv.requests().size(), 1u);
    const server::request rq = srv.requests()[0];
    EXPECT_EQ(rq.method, "POST");
    EXPECT_EQ(rq.headers.at("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    // The part carries the field name and the literal type byte, then the whole payload.
    EXPECT_NE(rq.body.find("Content-Disposition: form-data; name=\"blob\"\r\n"
                           "Content-Type: byte\r\n\r\n" + exact + "\r\n"),
              std::string::npos);

    // One byte over the limit throws before any request is made, so the server's count stays at 1.
    std::istringstream over(exact + "!");
    try {
        acs.post(srv.url("/echo"), "blob", over, out, 30);
        FAIL() << "no error";
    } catch (const remote_err& e) {
        EXPECT_STREQ(e.message(), L"stream length is too large");
    }
    EXPECT_EQ(srv.requests().size(), 1u);  // nothing sent
}

TEST_F(remote_fixture, file_post_sends_a_multipart_body) {
    const boost::filesystem::path file =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("up-%%%%%%.txt");
    { std::ofstream(file.string()) << "file content"; }
    curl_accessor acs(nullptr);
    std::stringstream out;
    const access_result r = acs.post(srv.url("/echo"), "upfile", file.string(), out, 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message->str(), "url:" + srv.url("/echo") + "\n");
    // /echo answers with the size of the body it received, so out must name the size of the
    // multipart body.
    EXPECT_EQ(out.str(), "got " + std::to_string(srv.requests()[0].body.size()));
    // The part also carries the file's own name, and the test expects text/plain as its type.
    EXPECT_NE(srv.requests()[0].body.find("Content-Disposition: form-data; name=\"upfile\"; filename=\"" +
                                          file.filename().string() +
                                          "\"\r\nContent-Type: text/plain\r\n\r\nfile content\r\n"),
              std::string::npos);
    // Removing the file also sets up the next case, where a post of the missing file must throw
    // sys_err.
    boost::filesystem::remove(file);

    // A file that is not there: the form cannot be built.
    EXPECT_THROW(acs.post(srv.url("/echo"), "upfile", file.string(), out, 10), sys_err);
}

TEST_F(remote_fixture, post_fields_sends_the_form_and_fails_on_error_status) {
    curl_accessor acs(nullptr);
    std::stringstream out;
    // a=1&b=two is 9 bytes, so the echo is "got 9", and the body is sent as
    // application/x-www-form-urlencoded.
    access_result r = acs.post_fields(srv.url("/echo"), "a=1&b=two", out, 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(out.str(), "got 9");
    const server::request rq = srv.requests().back();
    EXPECT_EQ(rq.body, "a=1&b=two");
    EXPECT_EQ(rq.headers.at("content-type"), "application/x-www-form-urlencoded");

    std::stringstream moved;
    // post_fields follows redirects, unlike the multipart posts.
    r = acs.post_fields(srv.url("/r2"), "a=1", moved, 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(moved.str(), "final body");

    std::stringstream failed;
    r = acs.post_fields(srv.url("/missing"), "a=1", failed, 10);
    EXPECT_FALSE(r.ok);
    // With FAILONERROR set, the 404 comes back as CURLE_HTTP_RETURNED_ERROR rather than as the
    // status.
    EXPECT_EQ(r.code, CURLE_HTTP_RETURNED_ERROR);

    // A get after the failing form post reports the status again.
    std::stringstream again;
    // The reset in get drops FAILONERROR, so the same accessor now reports the status 404.
    r = acs.get(srv.url("/missing"), again, nullptr, 10);
    EXPECT_EQ(r.code, 404);
}

TEST_F(remote_fixture, remote_get_at_every_level_hands_only_good_bodies_on) {
    using remote::service_def;
    // The levels checked all behave alike, since get_acs ignores the level.
    for (auto level : {service_def::level_manual, service_def::level_auto, service_def::level_probe}) {
        SCOPED_TRACE(level);
        remote::service_base svc(boost::bind(&remote::remote_utls::get_acs, level), nullptr);
        std::stringstream out;
        EXPECT_TRUE(svc.remote_get(srv.url("/r1"), out, true, 10));
        EXPECT_EQ(out.str(), "final body");

        std::stringstream missing;
        // With only_ok the 404 body is dropped; without it the error page is written.
        EXPECT_FALSE(svc.remote_get(srv.url("/missing"), missing, true, 10));
        EXPECT_EQ(missing.str(), "");
        EXPECT_FALSE(svc.remote_get(srv.url("/missing"), missing, false, 10));
        EXPECT_EQ(missing.str(), "no such page");
    }
}

TEST(remote_service, dead_server_or_failing_factory_gives_an_empty_stream) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(server::dead_port()) + "/v";
    remote::service_base svc(
        boost::bind(&remote::remote_utls::get_acs, remote::service_def::level_auto), nullptr);
    std::stringstream out;
    EXPECT_FALSE(svc.remote_get(dead, out, true, 5));
    EXPECT_EQ(out.str(), "");

    // A throwing factory is caught inside remote_get, a factory returning null also gives false,
    // and out stays empty throughout.
    remote::service_base broken([]() -> remote_accessor_ptr { throw sys_err(L"no handle"); },
                                nullptr);
    EXPECT_NO_THROW(EXPECT_FALSE(broken.remote_get(dead, out, true, 5)));
    remote::service_base none([] { return remote_accessor_ptr(); }, nullptr);
    EXPECT_FALSE(none.remote_get(dead, out, true, 5));
    EXPECT_EQ(out.str(), "");
}

TEST(remote_service, init_makes_a_private_cache_folder) {
    const boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rc-%%%%%%") / "cache";
    remote::cache_sgt_admin::init(dir.wstring());
    EXPECT_EQ(remote::cache_sgt_admin::folder(), dir.wstring());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Only the deepest folder gets 0700; create_directories also makes the unique parent, so the
    // whole parent is removed.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    boost::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace wdra
