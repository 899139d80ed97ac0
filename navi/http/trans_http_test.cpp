// Which requests the relay refuses before a byte goes upstream.
#include "navi/http/trans_http.h"

#include <gtest/gtest.h>

#include "navi/http/cache_test_support.h"
#include "navi/http/proxy_err.h"

namespace http {
namespace {

// An absolute target is sent upstream with the browser's own Host: the two
// must name one host and port, whatever spelling each has.
TEST(RefusalOf, AHostMustNameTheAbsoluteTargetsHostAndPort) {
    const boost::system::error_code ok, mismatch = proxy_errc::bad_authority, invalid = proxy_errc::bad_target;
    const struct {
        const char* authority;  // of the absolute target
        const char* host;       // the Host header
        boost::system::error_code expected;
    } rows[] = {
        {"a.test", "a.test", ok},
        {"A.Test", "a.test", ok},
        {"a.test:80", "a.test", ok},
        {"a.test", "A.TEST:80", ok},
        {"a.test:", "a.test", ok},
        {"a.test:8080", "a.test:8080", ok},
        {"[::1]:8080", "[::1]:8080", ok},
        {"[::1]", "[::1]:80", ok},
        // One final dot names the same host; ports are numbers.
        {"a.test", "a.test.", ok},
        {"A.test.:80", "a.test", ok},
        {"a.test", "a.test:080", ok},
        {"a.test:0080", "a.test:80", ok},
        {"a.test", "b.test", mismatch},
        {"a.test", "xa.test", mismatch},
        {"a.test", "a.test:81", mismatch},
        // What is no host name is refused in either place, whatever the other says.
        {"a.test..", "a.test..", invalid},
        {"a.test", "a.test..", invalid},
        {"a..test", "a..test", invalid},
        {".a.test", ".a.test", invalid},
        {"a%2etest", "a%2etest", invalid},
        {"a.test", "a%2etest", invalid},
        {"a .test", "a .test", invalid},
        {"a.test", "a.test\x80", invalid},
        {"a.test", "a.test;x", invalid},
        {"a.test:8o", "a.test:8o", invalid},
        {"a.test:65536", "a.test:65536", invalid},
        {"[::1%25eth0]", "[::1%25eth0]", invalid},
        {"a.test:8080", "a.test", mismatch},
        {"a.test", "a.test:8080", mismatch},
        {"a.test:8080", "a.test:8081", mismatch},
        {"[::1]:8080", "[::1]", mismatch},
        // User information is refused in either place, even naming the same host.
        {"u@a.test", "a.test", mismatch},
        {"u:p@a.test", "a.test", mismatch},
        {"b.test%5C@a.test", "a.test", mismatch},
        {"a.test", "u@a.test", mismatch},
    };
    for (const auto& row : rows) {
        request_ptr req = test::make_request("GET", "/x", row.host);
        req->absolute_target = true;
        req->target_authority = row.authority;
        EXPECT_EQ(row.expected, refusal_of(*req)) << row.authority << " / Host: " << row.host;
    }
    // An origin-form target goes by its Host alone.
    EXPECT_EQ(ok, refusal_of(*test::make_request("GET", "/x", "b.test")));
    EXPECT_EQ(mismatch, refusal_of(*test::make_request("GET", "/x", "u@b.test")));
    EXPECT_EQ(invalid, refusal_of(*test::make_request("GET", "/x", "b.test..")));
    EXPECT_EQ(invalid, refusal_of(*test::make_request("GET", "/x", "", {{HOST, {"Host", ""}}})));
    // A target that is neither a path nor an absolute address names no host of its own.
    EXPECT_EQ(invalid, refusal_of(*test::make_request("GET", "http:/x.test/a", "b.test")));
    EXPECT_EQ(invalid, refusal_of(*test::make_request("GET", "x.test/a", "b.test")));
    EXPECT_EQ(ok, refusal_of(*test::make_request("OPTIONS", "*", "b.test")));
    // More than one Host is refused, even two alike: each reader would take another.
    for (const char* second : {"b.test", "a.test"}) {
        request_ptr twice = test::make_request("GET", "/x", "a.test", {{HOST, {"Host", second}}});
        EXPECT_EQ(proxy_errc::bad_head, refusal_of(*twice));
        twice->absolute_target = true;
        twice->target_authority = "a.test";
        EXPECT_EQ(proxy_errc::bad_head, refusal_of(*twice));
    }
    // Compared without the user information, the authorities are the same.
    EXPECT_TRUE(same_authority("u:p@A.test:80", "a.test"));
    EXPECT_FALSE(same_authority("a.test@b.test", "a.test"));
}

// An empty Content-Length is skipped here, while a reader upstream may take
// it for the length: beside another one the body's end would be read twice.
TEST(RefusalOf, AnEmptyContentLengthBesideAnotherIsRefused) {
    const boost::system::error_code ok, refused = proxy_errc::bad_head;
    const struct {
        std::vector<std::string> lengths;
        boost::system::error_code expected;
    } rows[] = {
        {{"5", ""}, refused}, {{"", "5"}, refused}, {{"", ""}, refused},
        {{"5", "5"}, ok},     {{""}, ok},           {{"5"}, ok},
    };
    for (const auto& row : rows) {
        request_ptr req = test::make_request("POST", "/x", "a.test");
        for (const std::string& value : row.lengths)
            test::add_headers(req->headers, {{CONTENT_LENGTH, {"Content-Length", value}}});
        EXPECT_EQ(row.expected, refusal_of(*req))
            << row.lengths.size() << " lengths, first \"" << row.lengths[0] << "\"";
    }
}

// Straight to the origin only http is spoken: an https address would leave in
// clear.  The user's upstream proxy gets every target as sent.
TEST(RefusalOf, StraightToTheOriginAnAbsoluteTargetOfAnotherSchemeIsRefused) {
    for (const bool upstream : {false, true}) {
        use_upstream_proxy = upstream;
        for (const char* uri : {"https://a.test/x", "ftp://a.test/x", "/x"}) {
            request_ptr req = test::make_request("GET", uri, "a.test");
            req->absolute_target = true;
            req->target_authority = "a.test";
            const bool refused = !upstream && uri[0] != '/';
            EXPECT_EQ(refused ? boost::system::error_code(proxy_errc::not_http) : boost::system::error_code(),
                      refusal_of(*req))
                << uri << (upstream ? " through an upstream proxy" : " straight to the origin");
        }
    }
    use_upstream_proxy = false;
}

// An HTTP/1.0 client may leave Host out when its target names the host;
// HTTP/1.1 asks every request for one.
TEST(RefusalOf, OnlyAnHttp10AbsoluteTargetMayComeWithoutHost) {
    const boost::system::error_code no_host = proxy_errc::no_host;
    request_ptr req = test::make_request("GET", "/x", "");
    req->version = "HTTP/1.0";
    EXPECT_EQ(no_host, refusal_of(*req));
    req->absolute_target = true;
    req->target_authority = "a.test";
    EXPECT_EQ(boost::system::error_code(), refusal_of(*req));
    req->version = "HTTP/1.1";
    EXPECT_EQ(no_host, refusal_of(*req));
}

}  // namespace
}  // namespace http
