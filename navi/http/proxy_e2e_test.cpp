// The proxy end to end: real clients (libcurl with the proxy option, raw
// sockets) through a proxy on its own thread to an origin of the test's own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "navi/http/navi_record.h"
#include "navi/http/proxy_err.h"
#include "navi/http/proxy_test_support.h"
#include "navi/http/requ_walle.h"
#include "navi/http/socket_pool.h"
#include "navi/http/target_radar.h"
#include "unilog/log_def.h"

using namespace proxy_test;

namespace {

// A chunked reply with a chunk extension, a trailer and a header value with blanks inside and
// around it. The test compares it byte for byte, so the proxy may normalize none of these.
const std::string kChunkedReply =
    "HTTP/1.1 200 OK\r\nX-Odd:  two  spaces \r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
    "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n";

// A script that gives the same reply whatever the request's text and index.
test_origin::script always(const origin_reply& r) {
    return [r](const std::string&, int) { return r; };
}

// 3000 bytes of i*7 truncated to char. Because 7 and 256 share no factor, every byte value
// appears, NUL, CR and LF included. For example, i=37 gives 259, which lands as 3.
std::string binary_body() {
    std::string body;
    for (int i = 0; i < 3000; ++i)
        body.push_back(static_cast<char>(i * 7));
    return body;
}

}  // namespace

// read_n reads exactly the reply's length, so the test never waits for a close on this kept-alive
// connection.
TEST(ProxyRelay, GetIsRelayedByteForByteInDirectMode) {
    test_origin origin(always(exact(kChunkedReply)));
    proxy_runner proxy;
    raw_client browser(proxy.port());
    browser.send("GET http://" + origin.host_port() + "/a/b?c=1 HTTP/1.1\r\nHost: " + origin.host_port() +
                 "\r\nProxy-Connection: keep-alive\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(kChunkedReply, browser.read_n(kChunkedReply.size()));
    // The origin records each request as it read it, so the comparison below covers the request
    // line, header order and the dropped Proxy-Connection.
    ASSERT_TRUE(origin.wait_requests(1));
    // Origin form, and the proxy's own header becomes the origin's.
    EXPECT_EQ("GET /a/b?c=1 HTTP/1.1\r\nHost: " + origin.host_port() +
                  "\r\nConnection: keep-alive\r\nAccept: */*\r\n\r\n",
              origin.requests()[0]);
}

TEST(ProxyRelay, PostIsRelayedByteForByte) {
    const std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok!";
    test_origin origin(always(exact(reply, true)));
    proxy_runner proxy;
    const std::string body = binary_body();
    const std::string head = "POST /up HTTP/1.1\r\nHost: " + origin.host_port() +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // The raw request with its binary body must reach the origin unchanged, and the whole reply
    // must reach the client.
    EXPECT_EQ(reply, raw_exchange(proxy.port(), head + body));
    ASSERT_TRUE(origin.wait_requests(1));
    EXPECT_EQ(head + body, origin.requests()[0]);

    // curl adds headers of its own, so for this second pass only the request line and the body's
    // tail are compared.
    curl_client client(proxy.proxy());
    const curl_result r = client.post("http://" + origin.host_port() + "/up", body);
    EXPECT_EQ(0, r.curl_code);
    EXPECT_EQ(201, r.status);
    EXPECT_EQ("ok!", r.body);
    ASSERT_TRUE(origin.wait_requests(2));
    const std::string got = origin.requests()[1];
    EXPECT_EQ(0u, got.find("POST /up HTTP/1.1\r\n"));
    EXPECT_EQ(body, got.substr(got.size() - body.size()));
}

TEST(ProxyRelay, InterimContinueIsRelayedAndTheFinalReplyFollowsOnTheSameConnections) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // Every reply starts with a 100 Continue head. The request index i tells the two POSTs apart:
    // "done 0" for the first, "done 1" for the second.
    test_origin origin([&](const std::string&, int i) {
        const std::string body = "done " + std::to_string(i);
        return exact(interim + "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    proxy_runner proxy;
    curl_client client(proxy.proxy());
    const std::string url = "http://" + origin.host_port() + "/up";
    // The proxy reads the reply once the request is relayed whole, so curl
    // sends the body after its wait for the interim reply.
    const curl_result first = client.post_expecting_continue(url, "abc", 200);
    // The second POST must reuse both connections: curl opens no new one to the proxy, and the
    // origin counts a single accept.
    const curl_result second = client.post_expecting_continue(url, "defg", 200);
    EXPECT_EQ(0, first.curl_code);
    EXPECT_EQ(200, first.status);
    EXPECT_EQ("done 0", first.body);
    // The headers curl reports begin with the interim head, so the proxy relayed it rather than
    // swallowing it.
    EXPECT_EQ(0u, first.headers.find(interim));  // the interim head reached the browser
    EXPECT_EQ("done 1", second.body);
    EXPECT_EQ(0, second.new_connections);
    EXPECT_EQ(1, origin.accepts());
    ASSERT_TRUE(origin.wait_requests(2));
    const std::string got = origin.requests()[1];
    // The origin still sees the Expect header, so the proxy forwards it rather than answering it
    // itself.
    EXPECT_NE(std::string::npos, got.find("\r\nExpect: 100-continue\r\n"));
    EXPECT_EQ("defg", got.substr(got.size() - 4));
}

// An absolute target names the host the request goes to (an upper-case scheme
// too, rewritten to origin form like any); an origin-form target goes by its
// Host.
TEST(ProxyRelay, DirectTargetsGoWhereTheRequestLineSays) {
    // Each origin names itself in its body, so the body shows which one a request reached.
    test_origin named(always(reply_of("named", true)));
    test_origin hosted(always(reply_of("hosted", true)));
    proxy_runner proxy;
    // Both spellings of the scheme must reach the named origin, which therefore counts two
    // requests, each rewritten to "/a".
    for (const char* scheme : {"http://", "HTTP://"}) {
        const std::string to_named = proxy_test::raw_exchange(
            proxy.port(), "GET " + std::string(scheme) + named.host_port() + "/a HTTP/1.1\r\nHost: " +
                              named.host_port() + "\r\nConnection: close\r\n\r\n");
        EXPECT_NE(std::string::npos, to_named.find("\r\n\r\nnamed")) << to_named;
    }
    const std::string to_hosted = proxy_test::raw_exchange(
        proxy.port(), "GET /b HTTP/1.1\r\nHost: " + hosted.host_port() + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(std::string::npos, to_hosted.find("\r\n\r\nhosted")) << to_hosted;
    ASSERT_TRUE(named.wait_requests(2));
    ASSERT_TRUE(hosted.wait_requests(1));
    EXPECT_EQ(0u, named.requests()[0].find("GET /a HTTP/1.1\r\n"));
    EXPECT_EQ(0u, named.requests()[1].find("GET /a HTTP/1.1\r\n")) << named.requests()[1];
    EXPECT_EQ(0u, hosted.requests()[0].find("GET /b HTTP/1.1\r\n"));
    // The exact counts show that no request went to both origins or twice to one.
    EXPECT_EQ(2u, named.requests().size());
    EXPECT_EQ(1u, hosted.requests().size());
}

TEST(ProxyRelay, ThroughAnUpstreamProxyTheRequestKeepsItsAbsoluteTarget) {
    // The origin plays the user's upstream proxy: every request goes to it,
    // whatever its Host says.
    test_origin upstream(always(reply_of("via upstream")));
    // A process-wide flag: it is set before the runner is built and cleared only after the block,
    // so the runner is destroyed while the flag still holds.
    http::use_upstream_proxy = true;
    {
        proxy_runner proxy(http::target_radar_ptr(new http::proxy_radar("127.0.0.1", upstream.port())));
        const std::string request = "POST http://game.test:8080/cgi-bin/x HTTP/1.1\r\nHost: game.test:8080\r\n"
                                    "Proxy-Connection: keep-alive\r\nContent-Length: 4\r\n\r\nabcd";
        raw_client browser(proxy.port());
        browser.send(request);
        const std::string expected = reply_of("via upstream").bytes;
        EXPECT_EQ(expected, browser.read_n(expected.size()));
        ASSERT_TRUE(upstream.wait_requests(1));
        // The whole request, absolute target and Proxy-Connection included, reaches the upstream
        // unchanged.
        EXPECT_EQ(request, upstream.requests()[0]);

        curl_client client(proxy.proxy());
        const curl_result r = client.get("http://game.test/page");
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("via upstream", r.body);
        ASSERT_TRUE(upstream.wait_requests(2));
        // curl's request keeps its absolute target on the way through as well.
        EXPECT_EQ(0u, upstream.requests()[1].find("GET http://game.test/page HTTP/1.1\r\n"));
    }
    http::use_upstream_proxy = false;
}

TEST(ProxyKeepAlive, TwoRequestsOnOneBrowserConnectionShareOneUpstreamConnection) {
    test_origin origin([](const std::string&, int i) { return reply_of("reply " + std::to_string(i)); });
    proxy_runner proxy;
    curl_client client(proxy.proxy());
    const std::string url = "http://" + origin.host_port() + "/r";
    const curl_result first = client.get(url);
    const curl_result second = client.get(url);
    EXPECT_EQ("reply 0", first.body);
    EXPECT_EQ("reply 1", second.body);
    // The first transfer opens one connection to the proxy and the second opens none. The origin's
    // single accept shows the proxy also kept its upstream connection between them.
    EXPECT_EQ(1, first.new_connections);
    EXPECT_EQ(0, second.new_connections);  // the browser connection stayed
    EXPECT_EQ(1, origin.accepts());        // and so did the upstream one
}

TEST(ProxyKeepAlive, APooledConnectionTheOriginClosedIsReplaced) {
    test_origin origin([](const std::string&, int i) { return reply_of("reply " + std::to_string(i)); });
    proxy_runner proxy;
    const std::string url = "http://" + origin.host_port() + "/r";
    {
        curl_client client(proxy.proxy());
        EXPECT_EQ("reply 0", client.get(url).body);
    }
    // The origin ends its connections, so the pooled one is dead when the next client asks. The
    // proxy must notice, open a second connection and still answer without a curl error.
    origin.drop_connections();
    curl_client client(proxy.proxy());
    const curl_result r = client.get(url);
    EXPECT_EQ(0, r.curl_code);
    EXPECT_EQ("reply 1", r.body);
    EXPECT_EQ(2, origin.accepts());
}

TEST(ProxyKeepAlive, ARequestTheOriginDropsOnAReusedConnectionIsSentAgainOnlyWhenIdempotent) {
    // The origin closes (or resets) its kept-alive connection as the second
    // request arrives, before any byte of a reply: a stale connection.  A
    // connection that was never reused, or a reply already begun, is no stale
    // connection: that request is never sent again.
    enum drop_kind { stale, fresh, begun };
    struct row {
        const char* method;
        bool reset;
        drop_kind kind;
        bool resent;
    };
    // GET, HEAD and OPTIONS are sent again on a stale connection, whether it was closed or reset;
    // POST never is. A drop on a fresh connection, or after a reply has begun, is never resent for
    // any method.
    const row rows[] = {
        {"GET", false, stale, true},     {"GET", true, stale, true},    {"HEAD", false, stale, true},
        {"OPTIONS", true, stale, true},  {"POST", false, stale, false}, {"POST", true, stale, false},
        {"GET", false, fresh, false},    {"GET", true, fresh, false},   {"GET", false, begun, false},
    };
    // HEAD replies use a head alone whose Content-Length describes no sent body, because a HEAD
    // reply carries none.
    const std::string head_only = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: keep-alive\r\n\r\n";
    const char* const kinds[] = {"stale", "fresh", "begun"};
    // A worked row, GET closed stale: request 0 is /first and gets "reply 0"; request 1 is /second
    // and is dropped. The resent copy becomes request 2 on a new connection and gets "reply 2",
    // hence two accepts.
    for (const row& r : rows) {
        const std::string name = std::string(r.method) + (r.reset ? " reset " : " closed ") + kinds[r.kind];
        // The request the origin drops: the first one on a fresh connection,
        // else the second one on the kept connection.
        const int dropped = r.kind == fresh ? 0 : 1;
        // i counts every request the origin read, across its connections. The captured row decides
        // which one is dropped and whether with a reset.
        test_origin origin([&](const std::string& req, int i) {
            // For the begun rows the dropped request gets a truncated head, so part of a reply is
            // already on its way when the connection ends.
            if (i == dropped && r.kind == begun)
                return exact("HTTP/1.1 200 OK\r\nContent-Le", true);
            // HEAD requests get the head-only reply; the others get a body naming their index.
            origin_reply reply = req.compare(0, 5, "HEAD ") == 0 ? exact(head_only) : reply_of("reply " + std::to_string(i));
            reply.drop = i == dropped;
            reply.reset = r.reset;
            return reply;
        });
        proxy_runner proxy;
        raw_client browser(proxy.port());
        // Fresh rows skip the first request, so the dropped request is the first one on its
        // connection.
        if (r.kind != fresh) {
            browser.send("GET /first HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
            const std::string first = reply_of("reply 0").bytes;
            ASSERT_EQ(first, browser.read_n(first.size())) << name;
        }

        // Only POST carries a body, but every row sends a Content-Length: 4 for POST, 0 for the
        // others.
        const std::string body = std::string(r.method) == "POST" ? "data" : "";
        const std::string second = std::string(r.method) + " /second HTTP/1.1\r\nHost: " + origin.host_port() +
                                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        browser.send(second);
        if (r.resent) {
            // Resent requests are the origin's third, so the body reads "reply 2"; a HEAD gets the
            // same head-only reply as before.
            const std::string expected = std::string(r.method) == "HEAD" ? head_only : reply_of("reply 2").bytes;
            EXPECT_EQ(expected, browser.read_n(expected.size())) << name;
            ASSERT_TRUE(origin.wait_requests(3)) << name;
            // The origin got the second request twice, word for word: once on the kept connection
            // and once on the new one.
            EXPECT_EQ(second, origin.requests()[1]) << name;
            EXPECT_EQ(second, origin.requests()[2]) << name;
            EXPECT_EQ(2, origin.accepts()) << name;
        } else {
            // Not resent: the browser gets no bytes at all and its connection is closed. The
            // origin read dropped+1 requests over one connection, the last being the dropped one.
            bool closed = false;
            EXPECT_EQ("", browser.read_to_close(closed)) << name;
            EXPECT_TRUE(closed) << name << ": the browser's connection was not closed";
            const std::vector<std::string> got = origin.requests();
            EXPECT_EQ(static_cast<std::size_t>(dropped + 1), got.size()) << name << ": sent again";
            EXPECT_EQ(second, got.back()) << name;
            EXPECT_EQ(1, origin.accepts()) << name;
        }
    }
}

// With trailing bytes after the reply's end, the connection cannot be trusted for a next reply.
// The second request must therefore come over a new connection, which makes two accepts.
TEST(ProxyKeepAlive, AReplyWithBytesBeyondItsEndDoesNotPoolItsConnection) {
    // Bytes beyond the reply's end in the same write: they reach the proxy with it.
    const origin_reply chatty = exact(reply_of("first").bytes + "GARBAGE");
    test_origin origin([chatty](const std::string&, int i) { return i == 0 ? chatty : reply_of("second"); });
    proxy_runner proxy;
    curl_client client(proxy.proxy());
    const std::string url = "http://" + origin.host_port() + "/r";
    EXPECT_EQ("first", client.get(url).body);
    const curl_result r = client.get(url);
    EXPECT_EQ("second", r.body);
    EXPECT_EQ(2, origin.accepts());
}

TEST(ProxyKeepAlive, AReplyEndedByTheCloseEndsTheBrowserConnection) {
    // Keep-alive asked for, but the body only ends with the upstream's close.
    const origin_reply r = exact("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nuntil close", true);
    test_origin origin(always(r));
    proxy_runner proxy;
    const std::string got = raw_exchange(proxy.port(), "GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
    EXPECT_EQ(r.bytes, got);  // complete, and the connection closed after it
}

TEST(ProxyKeepAlive, ChunksAreFoundInEveryFormOfTheTransferEncodingAndTheConnectionGoesOn) {
    const std::string body = "5\r\nhello\r\n0\r\n\r\n";
    // Mixed case, a trailing blank, and chunked as the last coding of a list must all be read as
    // chunked.
    const char* forms[] = {"Chunked", "chunked ", "gzip, chunked", "GZIP,CHUNKED"};
    for (const char* form : forms) {
        const std::string reply =
            std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + form + "\r\nConnection: keep-alive\r\n\r\n" + body;
        test_origin origin(always(exact(reply)));
        proxy_runner proxy;
        raw_client browser(proxy.port());
        const std::string request = "GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n";
        // Two requests per form on one browser connection. The single accept asserted afterwards
        // shows the chunked end was found both times.
        for (int i = 0; i < 2; ++i) {
            // Read as until-close, the first reply would never end and the
            // second request would get no answer.
            browser.send(request);
            EXPECT_EQ(reply, browser.read_n(reply.size(), milliseconds(3000))) << form << " #" << i;
        }
        EXPECT_EQ(1, origin.accepts()) << form;
    }
}

TEST(ProxyKeepAlive, ABrowserThatAsksForCloseGetsItsConnectionClosed) {
    test_origin origin([](const std::string&, int i) { return reply_of("r" + std::to_string(i)); });
    proxy_runner proxy;
    // A new browser per option, because each connection must end. The option is matched as a
    // token, in any case and also inside a list.
    for (const char* option : {"close", "Close", "keep-alive, close"}) {
        raw_client browser(proxy.port());
        browser.send("GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\nConnection: " + option + "\r\n\r\n");
        bool closed = false;
        const std::string got = browser.read_to_close(closed, milliseconds(3000));
        EXPECT_TRUE(closed) << option;
        // The body begins with "r" and the request index, so finding "\r\n\r\nr" shows a reply
        // arrived before the close.
        EXPECT_NE(std::string::npos, got.find("\r\n\r\nr")) << option;
    }
}

TEST(ProxyRelay, AReplyHeadIsNotHeldBackByASlowBody) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\n";
    std::promise<void> release;
    origin_reply r = exact(head);
    // The origin holds the body until the promise is set, so the head alone must already have
    // reached the browser by then.
    r.after = "body";
    r.after_gate = release.get_future().share();
    test_origin origin(always(r));
    proxy_runner proxy;
    raw_client browser(proxy.port());
    browser.send("GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
    EXPECT_EQ(head, browser.read_n(head.size()));  // while the origin still holds the body
    release.set_value();
    EXPECT_EQ("body", browser.read_n(4));
}

// Neither reply has body bytes: the HEAD reply declares 10 that never come, and a 204 has none. If
// the proxy waited for them, the DELETE would get no answer; the single accept shows the
// connection was kept.
TEST(ProxyRelay, RepliesWithoutBodyReachTheBrowserAndKeepTheConnection) {
    const std::string head_reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\n";
    const std::string no_content = "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n";
    test_origin origin([&](const std::string& req, int) { return exact(req.compare(0, 4, "HEAD") == 0 ? head_reply : no_content); });
    proxy_runner proxy;
    raw_client browser(proxy.port());
    browser.send("HEAD /a HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
    EXPECT_EQ(head_reply, browser.read_n(head_reply.size()));
    browser.send("DELETE /b HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
    EXPECT_EQ(no_content, browser.read_n(no_content.size()));
    EXPECT_EQ(1, origin.accepts());
}

TEST(ProxyRefusal, RequestsThatCannotBeRelayedGetAnErrorAndAClose) {
    test_origin origin(always(reply_of("never")));
    proxy_runner proxy;
    // The proxy's own address, as curl is given it. A request aimed at it would loop back into the
    // proxy.
    const std::string self = proxy.proxy();
    struct {
        std::string request;
        // Covered cases: no Host gives 400, a target naming the proxy itself (also as localhost
        // with a mixed-case Host) gives 403, and CONNECT gives 501.
        std::string status;
    } cases[] = {
        {"GET /x HTTP/1.1\r\nAccept: */*\r\n\r\n", "HTTP/1.1 400 "},
        {"GET http://" + self + "/x HTTP/1.1\r\nHost: " + self + "\r\n\r\n", "HTTP/1.1 403 "},
        {"GET http://localhost:" + std::to_string(proxy.port()) + "/ HTTP/1.1\r\nHost: LocalHost:" +
             std::to_string(proxy.port()) + "\r\n\r\n",
         "HTTP/1.1 403 "},
        {"CONNECT " + origin.host_port() + " HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n",
         "HTTP/1.1 501 "},
        // Control bytes in Host or target: keys and cache folders are built
        // from them, and a NUL would cut the text short.
        {"GET /x HTTP/1.1\r\nHost: " + origin.host_port() + std::string("\0evil", 5) + "\r\n\r\n",
         "HTTP/1.1 400 "},
        {"GET /x HTTP/1.1\r\nHost: " + origin.host_port() + "\x7f\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /x" + std::string("\0", 1) + "y HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n",
         "HTTP/1.1 400 "},
        {"GET /x\x01y HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n", "HTTP/1.1 400 "},
        // The request line's host is the request's: the same checks.
        {"GET http://127.0.0.1\x01:" + std::to_string(origin.port()) + "/x HTTP/1.1\r\nHost: " +
             origin.host_port() + "\r\n\r\n",
         "HTTP/1.1 400 "},
        {"GET http:///x HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n", "HTTP/1.1 400 "},
        // The Host goes upstream as sent: one that names another host than the
        // target would reach the target's address in that host's name.
        {"GET http://" + self + "/x HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n", "HTTP/1.1 400 "},
        {"GET http://" + origin.host_port() + "/x HTTP/1.1\r\nHost: other.test\r\n\r\n", "HTTP/1.1 400 "},
        {"GET http://" + origin.host_port() + "/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
        {"GET http://" + origin.host_port() + "/x HTTP/1.1\r\nHost: " + origin.host_port() +
             "\r\nHost: other.test\r\n\r\n",
         "HTTP/1.1 400 "},
        // User information: no game needs it, and the host is not where the authority begins.
        {"GET http://u@" + origin.host_port() + "/x HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n",
         "HTTP/1.1 400 "},
        {"GET /x HTTP/1.1\r\nHost: u@" + origin.host_port() + "\r\n\r\n", "HTTP/1.1 400 "},
    };
    // Each case gets its own connection. The reply must begin with the case's status, and the
    // proxy must close afterwards.
    for (const auto& c : cases) {
        raw_client browser(proxy.port());
        browser.send(c.request);
        bool closed = false;
        const std::string got = browser.read_to_close(closed);
        EXPECT_EQ(0u, got.find(c.status)) << c.request << " -> " << got;
        EXPECT_TRUE(closed) << c.request;
    }
    // No refused request ever opened a connection to the origin.
    EXPECT_EQ(0, origin.accepts());
}

namespace {

// `text` with every "{T}" replaced by `host`.
std::string with_host(std::string text, const std::string& host) {
    // Searches from the start each time. For example, "Host: {T}" with host "a:1" becomes "Host:
    // a:1".
    for (std::size_t at; (at = text.find("{T}")) != std::string::npos;)
        text.replace(at, 3, host);
    return text;
}

}  // namespace

// Tried as an attacker would, in both modes, against an upstream that reads
// leniently: a line the proxy would read as one and the upstream as two (or
// otherwise) is refused before anything goes, so that no request of the
// browser ever becomes two upstream; the upstream reads exactly the requests
// relayed.  A plain request beside them still passes.
TEST(ProxyRefusal, HeadLinesALenientUpstreamWouldReadOtherwiseAreRefusedInBothModes) {
    const std::string smuggled = "GET http://wendra.local/games/marker.html HTTP/1.1\r\nHost: wendra.local\r\n\r\n";
    // Read as chunked, this body ends after "0\r\n\r\n" and the rest is a second request. Read
    // with its Content-Length, all of it is one body; a proxy and an upstream that disagree would
    // split it differently.
    const std::string chunks = "0\r\n\r\n" + smuggled;
    // The length of the whole chunked text, so a reader that ignores Transfer-Encoding takes the
    // embedded request as body.
    const std::string chunks_length = "Content-Length: " + std::to_string(chunks.size());
    const std::string smuggled_length = "Content-Length: " + std::to_string(smuggled.size());
    const struct {
        const char* name;
        // Each head lacks its closing blank line, which the loop appends before the body.
        std::string head;  // up to the end of the head
        std::string body;
    } rows[] = {
        {"bare LF before a Transfer-Encoding",
         "POST http://{T}/p HTTP/1.1\r\nHost: {T}\r\nX-A: 1\nTransfer-Encoding: chunked\r\n" + chunks_length, chunks},
        {"blank before the colon",
         "POST http://{T}/p HTTP/1.1\r\nHost: {T}\r\nTransfer-Encoding : chunked\r\n" + chunks_length, chunks},
        {"tab before the colon",
         "POST http://{T}/p HTTP/1.1\r\nHost: {T}\r\nTransfer-Encoding\t: chunked\r\n" + chunks_length, chunks},
        {"bare CR before a Transfer-Encoding",
         "POST http://{T}/p HTTP/1.1\r\nHost: {T}\r\nX-A: 1\rTransfer-Encoding: chunked\r\n" + chunks_length, chunks},
        {"bare LF in the request line",
         "POST http://{T}/p HTTP/1.1\nTransfer-Encoding: chunked\r\nHost: {T}\r\n" + chunks_length, chunks},
        {"bare LF before a Host", "GET http://{T}/p HTTP/1.1\r\nHost: {T}\r\nX-A: 1\nHost: wendra.local", ""},
        {"bare LF before a Content-Length",
         "POST http://{T}/p HTTP/1.1\r\nHost: {T}\r\n" + smuggled_length + "\r\nX-A: 1\nContent-Length: 0", smuggled},
        {"an empty Content-Length after another",
         "POST http://{T}/p HTTP/1.1\r\nHost: {T}\r\n" + smuggled_length + "\r\nContent-Length:", smuggled},
        {"a line without a colon", "GET http://{T}/p HTTP/1.1\r\nHost: {T}\r\nTransfer-Encoding chunked", ""},
        {"a folded line", "GET http://{T}/p HTTP/1.1\r\nHost: {T}\r\nX-A: 1\r\n Host: wendra.local", ""},
        {"NUL in a value", "GET http://{T}/p HTTP/1.1\r\nHost: {T}\r\nX-A: 1" + std::string(1, '\0') + "2", ""},
        {"control byte in a name", "GET http://{T}/p HTTP/1.1\r\nHost: {T}\r\nX-\x0b" "A: 1", ""},
    };
    // An ordinary request with common headers, sent after each refused row to prove the proxy
    // still relays.
    const std::string plain =
        "POST http://{T}/p HTTP/1.1\r\nHost: {T}\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
        "Accept: */*\r\nCookie: a=1; b=2\r\nContent-Length: 4\r\nConnection: close\r\n\r\nabcd";
    for (const bool via_upstream : {false, true}) {
        // The upstream reads leniently. Any refused row that slipped through would show up there
        // as an extra request.
        test_origin upstream(always(reply_of("relayed")), reading::lenient);
        upstream_mode mode(via_upstream);
        // Through the user's upstream proxy every request goes to it; straight
        // to the origin the request's own host is it.
        proxy_runner proxy(via_upstream ? http::target_radar_ptr(new http::proxy_radar("127.0.0.1", upstream.port()))
                                        : http::target_radar_ptr());
        // In upstream mode the host need not resolve, since every request goes to the upstream.
        // Straight to the origin, it must be the upstream's own address.
        const std::string host = via_upstream ? "game.test" : upstream.host_port();
        std::size_t relayed = 0;
        for (const auto& row : rows) {
            const std::string what = std::string(via_upstream ? "upstream mode: " : "direct: ") + row.name;
            raw_client browser(proxy.port());
            browser.send(with_host(row.head, host) + "\r\n\r\n" + row.body);
            bool closed = false;
            const std::string got = browser.read_to_close(closed, milliseconds(3000));
            EXPECT_EQ(0u, got.find("HTTP/1.1 400 ")) << what << " -> " << got;
            EXPECT_TRUE(closed) << what;

            const std::string reply = raw_exchange(proxy.port(), with_host(plain, host));
            EXPECT_NE(std::string::npos, reply.find("\r\n\r\nrelayed")) << what << ": the plain request -> " << reply;
            // Only the plain requests count, so after n rows the upstream must have read exactly n
            // requests. A refused row that got through, or a body read as a second request, would
            // raise that number.
            ++relayed;
            ASSERT_TRUE(upstream.wait_requests(relayed)) << what;
            const std::vector<std::string> read = upstream.requests();
            EXPECT_EQ(relayed, read.size()) << what << ": the upstream read more than was relayed";
            EXPECT_EQ("abcd", read.back().substr(read.back().size() - 4)) << what;
        }
        // The embedded second request's host appears in no request the upstream read, in either
        // mode.
        for (const std::string& read : upstream.requests())
            EXPECT_EQ(std::string::npos, read.find("wendra.local")) << read;
    }
}

// Straight to the origin an https address is refused rather than sent in
// clear (to port 80 where it names none), and a bracketed IPv6 address is
// reached with its port.
TEST(ProxyRelay, DirectTargetsNeverSendHttpsInClearAndReachAnIpv6Origin) {
    test_origin plain(always(reply_of("in clear", true)));
    proxy_runner proxy;
    const std::string https = "GET https://" + plain.host_port() + "/secret HTTP/1.1\r\nHost: " + plain.host_port() +
                              "\r\n\r\n";
    // An https target gets 501, and the origin counts no accept, so nothing went out in clear.
    const std::string refused = raw_exchange(proxy.port(), https);
    EXPECT_EQ(0u, refused.find("HTTP/1.1 501 ")) << refused;
    EXPECT_EQ(0, plain.accepts());

    std::unique_ptr<test_origin> v6;
    // Binding ::1 may fail on a machine without IPv6 loopback; the test is then skipped and says
    // so.
    try {
        v6.reset(new test_origin(always(reply_of("over ipv6", true)), reading::strict, "::1"));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1 cannot be bound: " << e.what()
                     << "): direct mode to [::1] is NOT tested here";
    }
    // One absolute target and one origin-form target with a Host, both naming the IPv6 origin.
    for (const std::string& request :
         {"GET http://" + v6->host_port() + "/a HTTP/1.1\r\nHost: " + v6->host_port() + "\r\n\r\n",
          "GET /b HTTP/1.1\r\nHost: " + v6->host_port() + "\r\n\r\n"}) {
        const std::string got = raw_exchange(proxy.port(), request);
        EXPECT_NE(std::string::npos, got.find("\r\n\r\nover ipv6")) << request << " -> " << got;
    }
    ASSERT_TRUE(v6->wait_requests(2, milliseconds(1000)));
    EXPECT_EQ(0u, v6->requests()[0].find("GET /a HTTP/1.1\r\n"));
}

TEST(ProxyLog, ASlowExchangeIsLoggedWithItsStatusAndTime) {
    log_capture log;
    origin_reply slow = reply_of("slow");
    // 150 ms per slow reply, enough to pass the slow-log threshold the test relies on.
    slow.delay = milliseconds(150);
    test_origin origin([slow](const std::string& req, int) {
        return req.find("/slow") != std::string::npos ? slow : reply_of("fast");
    });
    proxy_runner proxy;
    curl_client client(proxy.proxy());
    // Quick exchanges stay out of the slow log; on a loaded machine (or under a sanitizer) one of them may
    // itself pass the threshold, so three are sent and at least one must stay out.
    for (int i = 0; i < 3; ++i) EXPECT_EQ("fast", client.get("http://" + origin.host_port() + "/fast").body);
    EXPECT_EQ("slow", client.get("http://" + origin.host_port() + "/slow").body);
    ASSERT_TRUE(log.wait_for(log_def::asp_fps, "GET  : " + origin.host_port() + "/slow"));
    // Each slow line is followed by its status line.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         log.count(log_def::asp_fps, "resp state: ") < log.count(log_def::asp_fps, "GET  : ") &&
         std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(milliseconds(5));
    const int fast_logged = log.count(log_def::asp_fps, "GET  : " + origin.host_port() + "/fast");
    EXPECT_LT(fast_logged, 3);
    // Every slow request line gets one status line. For example, if one fast exchange also passed
    // the threshold, two status lines carry status 200.
    EXPECT_EQ(1 + fast_logged, log.count(log_def::asp_fps, "resp state: 200 use time: "));
    // Every exchange, fast ones included, is logged on the main channel.
    EXPECT_TRUE(log.contains(log_def::asp_main, "GET  : " + origin.host_port() + "/fast"));
}

TEST(ProxyTimeouts, AnUpstreamWithoutReplyAndAnIdleBrowserEndTheirExchanges) {
    log_capture log;
    origin_reply mute;
    mute.silent = true;
    test_origin origin(always(mute));
    http::proxy_timeouts limits;
    // Both limits are lowered to 200 ms so the test ends quickly.
    limits.head = milliseconds(200);
    limits.idle = milliseconds(200);
    proxy_runner proxy(http::target_radar_ptr(), http::record_stg_ptr(), limits);

    raw_client waiting(proxy.port());
    // The request reaches a silent origin. No reply head comes within the limit, so the browser
    // gets nothing and its connection is closed.
    waiting.send("GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("", waiting.read_to_close(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.wait_for(log_def::asp_main, http::err_text(http::proxy_errc::head_timeout)));

    // This connection never sends a byte and ends by the idle limit.
    raw_client idle(proxy.port());
    EXPECT_EQ("", idle.read_to_close(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.wait_for(log_def::asp_main, http::err_text(http::proxy_errc::idle_timeout)));
}

TEST(ProxyTimeouts, AStalledBodyAndAnUntilCloseReplyEndWithinTheLimit) {
    log_capture log;
    http::proxy_timeouts limits;
    // Only the head limit is lowered; the test still expects the body timeout to be logged within
    // two seconds.
    limits.head = milliseconds(300);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: keep-alive\r\n\r\n";
    std::promise<void> never;
    // The head promises 100 body bytes, but only 10 follow, and the gate holding the rest is never
    // set while the proxy waits.
    origin_reply stalled = exact(head + "part of it");  // and the rest never comes
    stalled.after = "late";
    stalled.after_gate = never.get_future().share();
    // Keep-alive, no length: the body runs until a close the origin never makes.
    const origin_reply open_ended = exact("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nno end");
    for (const origin_reply& r : {stalled, open_ended}) {
        test_origin origin(always(r));
        // Sets the never-set promise at the end of the loop body, and only on the stalled pass,
        // since only that reply has a gate. The origin's thread blocked on it can then finish
        // before its test_origin is destroyed, and a promise is set at most once.
        struct release_at_end {
            std::promise<void>& gate;
            bool first;
            ~release_at_end() {
                if (first)
                    gate.set_value();  // the origin's thread may end now
            }
        } release{never, r.after_gate.valid()};
        proxy_runner proxy(http::target_radar_ptr(), http::record_stg_ptr(), limits);
        // Counted before the browser connects, so the later count shows what the exchange left
        // open.
        const int fds = open_fds();
        {
            raw_client browser(proxy.port());
            browser.send("GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
            const auto began = std::chrono::steady_clock::now();
            bool closed = false;
            const std::string got = browser.read_to_close(closed, milliseconds(3000));
            EXPECT_EQ(0u, got.find("HTTP/1.1 200 OK\r\n"));
            // Whatever arrived must be a prefix of what the origin sent.
            EXPECT_EQ(0, r.bytes.compare(0, got.size(), got));
            EXPECT_TRUE(closed);
            EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(2000));
            EXPECT_TRUE(log.wait_for(log_def::asp_main, http::err_text(http::proxy_errc::body_timeout)));
        }
        // The proxy let go of both its sockets; only the origin's side of the
        // stalled connection may still be open.
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(2000);
        // The count is polled because the proxy closes its sockets on its own thread after the
        // browser has seen the close.
        while (open_fds() > fds + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_LE(open_fds(), fds + 1);
    }
}

TEST(ProxyTimeouts, ASwitchedProtocolMayStayQuietLongerThanTheLimit) {
    http::proxy_timeouts limits;
    limits.head = milliseconds(200);
    // After a 101 the proxy relays raw bytes both ways. The head limit must not end this quiet
    // stretch.
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n";
    std::promise<void> later;
    origin_reply tunnel = exact(head);
    tunnel.after = "after a quiet while";
    tunnel.after_gate = later.get_future().share();
    test_origin origin(always(tunnel));
    proxy_runner proxy(http::target_radar_ptr(), http::record_stg_ptr(), limits);
    raw_client browser(proxy.port());
    browser.send("GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n");
    EXPECT_EQ(head, browser.read_n(head.size()));
    // 600 ms is three times the head limit, yet the bytes sent afterwards still arrive.
    std::this_thread::sleep_for(milliseconds(600));  // the quiet while itself is what is tested
    later.set_value();
    EXPECT_EQ("after a quiet while", browser.read_n(19));
}

TEST(ProxyTimeouts, ABrowserThatGoesAwayEndsItsExchangeAtOnce) {
    log_capture log;
    origin_reply mute;
    mute.silent = true;
    test_origin origin(always(mute));
    // Destroying the browser inside the block closes its connection while the origin stays silent.
    // Only noticing that close can end the exchange within the three seconds waited.
    proxy_runner proxy;  // a minute's limits: only the close can end it in time
    {
        raw_client browser(proxy.port());
        browser.send("GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
        ASSERT_TRUE(origin.wait_requests(1));
    }
    EXPECT_TRUE(log.wait_for(log_def::asp_main, http::err_text(http::proxy_errc::browser_gone), milliseconds(3000)));
}

TEST(ProxyTimeouts, AnUpstreamThatTakesNoConnectionEndsTheExchange) {
    log_capture log;
    // A listener whose backlog is full: the system drops further handshakes.
    boost::asio::io_context ios;
    boost::asio::ip::tcp::acceptor full(
        ios, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), false);
    // A backlog of 0, and a queued connection that is never accepted. The proxy's connect to this
    // port then gets no completed handshake.
    full.listen(0);
    boost::asio::ip::tcp::socket queued(ios);
    queued.connect(full.local_endpoint());
    http::proxy_timeouts limits;
    // The 200 ms connect limit must end the exchange: the browser gets no bytes and is closed.
    limits.connect = milliseconds(200);
    proxy_runner proxy(http::target_radar_ptr(), http::record_stg_ptr(), limits);

    const std::string target = "127.0.0.1:" + std::to_string(full.local_endpoint().port());
    bool closed = false;
    raw_client browser(proxy.port());
    browser.send("GET / HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ("", browser.read_to_close(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.wait_for(log_def::asp_main, http::err_text(http::proxy_errc::connect_timeout)));
}

TEST(ProxyStop, StopsWithinASecondWithConnectionsOpen) {
    test_origin origin([](const std::string&, int i) { return reply_of("r" + std::to_string(i)); });
    proxy_runner proxy;
    // A kept-alive browser connection and a pooled upstream one stay open across the stop.
    curl_client kept(proxy.proxy());  // a kept-alive browser connection, a pooled upstream one
    EXPECT_EQ("r0", kept.get("http://" + origin.host_port() + "/").body);
    raw_client mid(proxy.port());  // one in the middle of a request head
    // This head stops midway, so the connection is still waiting for the rest of it when the proxy
    // stops.
    mid.send("GET / HTTP/1.1\r\nHo");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(proxy.stop_within(milliseconds(1000)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(1000));
    bool closed = false;
    mid.read_to_close(closed);
    EXPECT_TRUE(closed);
    // After the stop, no pooled upstream connection and no cached name remain.
    EXPECT_EQ(0u, http::pool_total());
    EXPECT_EQ(0u, http::name_cache_size());
}

namespace {

// What the rules saw, in order, across threads.
struct rule_journal {
    // Notifies after leaving the lock, so a woken waiter does not block on it.
    void add(const std::string& entry) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(entry);
        }
        changed.notify_all();
    }
    // Waits up to five seconds; false means fewer than n entries came.
    bool wait(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&]() { return entries.size() >= n; });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
};

// "(none)" marks a missing body, unlike the fixture's version, which gives an empty string.
std::string captured(const http::fix_buf_ptr& b) { return b ? std::string(b->data, b->size()) : "(none)"; }

// Matches targets containing its needle; records each run with both bodies.
class journal_rule : public wdra::catch_rule {
public:
    journal_rule(const std::string& name, const std::string& needle, std::shared_ptr<rule_journal> j)
        : _name(name), _needle(needle), _journal(std::move(j)) {}
    bool match(boost::shared_ptr<http::request> req) override {
        // Matches against the target address with its host, unlike throwing_rule, which looks at
        // the uri alone.
        return req->target_url().find(_needle) != std::string::npos;
    }
    void run(boost::shared_ptr<http::request> req, boost::shared_ptr<http::response> resp) override {
        _journal->add(_name + " " + req->uri + " " + captured(req->body) + " " + captured(resp->body));
    }

private:
    std::string _name, _needle;
    std::shared_ptr<rule_journal> _journal;
};

class throwing_rule : public wdra::catch_rule {
public:
    // Matches only targets containing "boom", and its run always throws.
    bool match(boost::shared_ptr<http::request> req) override { return req->uri.find("boom") != std::string::npos; }
    void run(boost::shared_ptr<http::request>, boost::shared_ptr<http::response>) override {
        throw std::runtime_error("rule failed");
    }
};

}  // namespace

TEST(ProxyRecord, RulesRunInOrderOnlyForCgiBinAndAThrowingRuleDoesNotStopTheProxy) {
    auto journal = std::make_shared<rule_journal>();
    // The throwing rule comes first, so on /cgi-bin/boom it throws before the two journal rules
    // are reached. "second" has an empty needle and so matches every recorded exchange.
    wdra::navi_record::rule_list rules = {
        wdra::catch_rule_ptr(new throwing_rule),
        wdra::catch_rule_ptr(new journal_rule("first", "farm", journal)),
        wdra::catch_rule_ptr(new journal_rule("second", "", journal)),
    };
    test_origin origin([](const std::string& req, int) {
        // The reply names the method and path: the text up to the first blank at or after index 5.
        // "POST /cgi-bin/farm HTTP/1.1" gives "POST /cgi-bin/farm".
        return reply_of("reply to " + req.substr(0, req.find(' ', 5)));
    });
    proxy_runner proxy(http::target_radar_ptr(), http::record_stg_ptr(new wdra::navi_record(rules)));
    curl_client client(proxy.proxy());
    const std::string base = "http://" + origin.host_port();

    EXPECT_EQ("reply to POST /cgi-bin/farm", client.post(base + "/cgi-bin/farm", "req-body").body);
    // Waits for both entries of the first exchange before sending the others, which fixes the
    // order of the journal.
    ASSERT_TRUE(journal->wait(2));
    EXPECT_EQ("reply to GET /plain/farm", client.get(base + "/plain/farm").body);
    // Neither /plain/farm nor the upper-case /CGI-BIN/farm is recorded, since the "/cgi-bin/" test
    // is case-sensitive. Both are still relayed.
    EXPECT_EQ("reply to GET /CGI-BIN/farm", client.get(base + "/CGI-BIN/farm").body);
    EXPECT_EQ("reply to GET /cgi-bin/boom", client.get(base + "/cgi-bin/boom").body);
    // /cgi-bin/after matches only "second", since it lacks "farm". It is a GET, so its request
    // body is "(none)"; it also shows the proxy kept relaying after the throw.
    EXPECT_EQ("reply to GET /cgi-bin/after", client.get(base + "/cgi-bin/after").body);
    ASSERT_TRUE(journal->wait(3));
    // Exactly three entries: nothing from the unrecorded paths and nothing from the exchange whose
    // rule threw.
    EXPECT_EQ((std::vector<std::string>{
                  "first /cgi-bin/farm req-body reply to POST /cgi-bin/farm",
                  "second /cgi-bin/farm req-body reply to POST /cgi-bin/farm",
                  "second /cgi-bin/after (none) reply to GET /cgi-bin/after",
              }),
              journal->all());
}

namespace {

// A chain kind whose second chain fails to build; its layers record what they
// are told.
struct recording_layer : http::arsync_io {
    // Passes every read, write and close to the inner channel, and only records the error codes it
    // is given in a list shared by both layers.
    explicit recording_layer(http::arsync_io_ptr inner) : inner(std::move(inner)) {}
    void read(char* b, unsigned n, http::io_handler h) override { inner->read(b, n, h); }
    void write(char* d, unsigned n, http::io_handler h) override { inner->write(d, n, h); }
    void close() override { inner->close(); }
    void set_error(const boost::system::error_code& code) override { errors->push_back(code); }
    http::arsync_io_ptr inner;
    std::shared_ptr<std::vector<boost::system::error_code>> errors;
};

struct failing_second_chain : http::caches_ctrl {
    http::io_pair make_bios(boost::asio::io_service&, http::arsync_io_ptr local, http::arsync_io_ptr remote,
                            http::request_ptr, http::response_ptr) override {
        // The second chain throws. made is atomic because the proxy's thread bumps it while the
        // test thread reads it.
        if (++made == 2)
            throw std::runtime_error("chain failed");
        boost::shared_ptr<recording_layer> l(new recording_layer(local)), r(new recording_layer(remote));
        l->errors = r->errors = errors;
        return http::io_pair(l, r);
    }
    std::atomic<int> made{0};
    std::shared_ptr<std::vector<boost::system::error_code>> errors = std::make_shared<std::vector<boost::system::error_code>>();
};

}  // namespace

TEST(ProxyChain, AChainThatFailsToBuildEndsTheConnectionAndSparesTheLayersBefore) {
    test_origin origin([](const std::string&, int) { return reply_of("kept"); });
    boost::shared_ptr<failing_second_chain> chain(new failing_second_chain);
    {
        proxy_runner proxy(http::target_radar_ptr(), http::record_stg_ptr(), http::proxy_timeouts(), chain);
        raw_client browser(proxy.port());
        browser.send("GET / HTTP/1.1\r\nHost: " + origin.host_port() + "\r\n\r\n");
        const std::string expected = reply_of("kept").bytes;
        // The first exchange's chain was built and served the reply in full.
        EXPECT_EQ(expected, browser.read_n(expected.size()));
        bool closed = false;
        browser.read_to_close(closed);  // the next exchange's chain fails: the connection closes
        EXPECT_TRUE(closed);
    }
    // Exactly two chains were asked for, and the failed build passed no error code to the layers
    // of the first chain.
    EXPECT_EQ(2, chain->made.load());
    EXPECT_TRUE(chain->errors->empty());
}
