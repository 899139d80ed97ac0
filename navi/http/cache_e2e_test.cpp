// The caches behind real proxies: one proxy in this process, a second one in
// a process of its own sharing the same cache root, and an origin of our own.
#include <gtest/gtest.h>

#include <future>

#include <boost/filesystem.hpp>

#include "navi/http/cache_e2e_support.h"
#include "navi/http/cache_kinds.h"
#include "navi/http/cache_test_support.h"
#include "navi/http/proxy_err.h"
#include "navi/http/proxy_test_support.h"
#include "navi/http/requ_walle.h"
#include "navi/http/target_radar.h"
#include "text/text_utls.h"

namespace {

namespace fs = boost::filesystem;
using cache_test::gate_origin;
using cache_test::get_request;
using cache_test::peer_proxy;
using http::test::file_text;
using proxy_test::raw_client;
using std::chrono::milliseconds;

// Where the file cache keeps the GET reply for http://<host><path> below `root`.
fs::path stored_below(const fs::path& root, const std::string& host, const std::string& path, const char* ext) {
    return root / host / (http::test::make_request("GET", path, host)->file_key() + ext);
}

std::string image_reply(std::size_t body_size) {
    std::string body(body_size, '\0');
    for (std::size_t i = 0; i < body_size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body_size) +
           "\r\nConnection: close\r\n\r\n" + body;
}

const std::string IMAGE = image_reply(64 * 1024);
const std::size_t HEAD_LEN = IMAGE.find("\r\n\r\n") + 4;
// Held replies stop a little past the head: the proxy forwards the head (and
// its file layer takes the entry's lock) but not yet a body piece.
const std::size_t HOLD = HEAD_LEN + 100;

// Equal bytes; on a difference only the sizes and the first differing offset.
::testing::AssertionResult same(const std::string& expected, const std::string& got) {
    if (expected == got)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at])
        ++at;
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << got.size()
                                         << ", first difference at " << at;
}

struct cache_e2e : ::testing::Test {
    cache_e2e()
        : origin(new gate_origin(IMAGE)),
          host(origin->host_port()),
          proxy(http::target_radar_ptr(), http::record_stg_ptr(), http::proxy_timeouts(),
                http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root.wide(), root.wide(), L""))) {}

    fs::path entry(const std::string& path, const char* ext) const {
        return stored_below(root.path, host, path, ext);
    }
    std::vector<std::string> files() const { return http::test::files_below(root.path); }
    std::string fetch(unsigned short port, const std::string& path) {
        return proxy_test::raw_exchange(port, get_request(host, path));
    }
    // A client whose request is under way: it has received the reply's head,
    // so the proxy has decided on storing the reply.
    std::unique_ptr<raw_client> started(unsigned short port, const std::string& path) {
        std::unique_ptr<raw_client> c(new raw_client(port));
        c->send(get_request(host, path));
        EXPECT_TRUE(same(IMAGE.substr(0, HEAD_LEN), c->read_n(HEAD_LEN)));
        return c;
    }
    std::string rest_of(raw_client& c) {
        bool closed = false;
        return c.read_to_close(closed);
    }

    http::test::temp_dir root;
    std::unique_ptr<gate_origin> origin;
    std::string host;
    proxy_test::proxy_runner proxy;
};

TEST_F(cache_e2e, AFileHitIsServedWithTheOriginGone) {
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/a.png")));
    EXPECT_TRUE(same(IMAGE, file_text(entry("/img/a.png", ".cache"))));
    origin.reset();  // nothing listens on its port any more
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/a.png")));
}

TEST_F(cache_e2e, AnErrorInMidBodyLeavesOnlyAFailedCopy) {
    origin->hold_at(HOLD);
    std::unique_ptr<raw_client> c = started(proxy.port(), "/img/cut.png");
    origin->cut();
    EXPECT_LT(rest_of(*c).size(), IMAGE.size() - HEAD_LEN);
    c.reset();
    const std::string key = entry("/img/cut.png", "").filename().string();
    // The proxy cleans up when the exchange ends; its next exchange shows it has.
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/other.png")));
    const std::vector<std::string> left = files();
    EXPECT_TRUE(std::find(left.begin(), left.end(), "faild_cache/" + key + ".cache") != left.end());
    EXPECT_FALSE(fs::exists(entry("/img/cut.png", ".cache")));
    EXPECT_FALSE(fs::exists(entry("/img/cut.png", ".cache.part")));
    const int before = origin->requests();
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/cut.png")));
    EXPECT_EQ(before + 1, origin->requests()) << "nothing servable was left";
}

TEST_F(cache_e2e, AMemoryHitDoesNotReachTheOrigin) {
    gate_origin missing("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone");
    const std::string request = get_request(missing.host_port(), "/none.png");
    const std::string first = proxy_test::raw_exchange(proxy.port(), request);
    EXPECT_EQ(first, proxy_test::raw_exchange(proxy.port(), request));
    EXPECT_EQ(1, missing.requests());
}

// Two requests whose method, target and host join into the same text are two
// addresses: the memory cache keeps an entry for each, and never answers one
// with the other's reply.
TEST_F(cache_e2e, RequestsWhoseFieldsJoinAlikeKeepAnEntryEach) {
    proxy_test::test_origin upstream([](const std::string& request, int) {
        const std::string body = request.substr(0, request.find("\r\n"));
        return proxy_test::exact("HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body,
                                 true);
    });
    // Every request goes to the one upstream, whatever host it names.
    proxy_test::proxy_runner via(
        http::target_radar_ptr(new http::proxy_radar("127.0.0.1", upstream.port())), http::record_stg_ptr(),
        http::proxy_timeouts(),
        http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root.wide(), root.wide(), L"")));
    const struct {
        std::string host, path;
    } pairs[][2] = {
        {{"arm.test", "/v.pnge2e.f"}, {"e2e.farm.test", "/v.png"}},
        {{"2.test", "/x1"}, {"12.test", "/x"}},
    };
    std::size_t relayed = 0;
    for (const auto& pair : pairs) {
        for (int round = 0; round < 2; ++round) {
            for (const auto& r : pair) {
                const std::string got = proxy_test::raw_exchange(via.port(), get_request(r.host, r.path));
                EXPECT_NE(std::string::npos, got.find("\r\n\r\nGET " + r.path + " HTTP/1.1"))
                    << "http://" << r.host << r.path << " -> " << got;
                if (round == 0)
                    ++relayed;
            }
            // The second round is answered from memory: one entry each.
            EXPECT_TRUE(upstream.wait_requests(relayed));
            EXPECT_EQ(relayed, upstream.requests().size());
        }
    }
}

// A request is filed under the address it is relayed for, in either mode of the
// proxy's parser: the path begins where the authority ends, every Cookie
// counts, and what could be read as two requests (two Hosts, a folded line, a
// target that is neither a path nor an address) is refused.  Each row's probe
// asks for the address a wrong key would have named: it must reach the upstream.
TEST(KeyedAsRelayedE2e, EveryRequestIsFiledUnderWhatWasRelayed) {
    // The upstream answers with the request line it got: a 404 (kept in
    // memory) when the line holds "404", else an image (kept on file).
    proxy_test::test_origin upstream([](const std::string& request, int) {
        const std::string line = request.substr(0, request.find("\r\n"));
        const bool missing = line.find("404") != std::string::npos;
        return proxy_test::exact(std::string(missing ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                     "\r\nContent-Type: image/png\r\nContent-Length: " +
                                     std::to_string(line.size()) + "\r\nConnection: close\r\n\r\n" + line,
                                 true);
    });
    for (const bool upstream_mode : {false, true}) {
        proxy_test::upstream_mode mode(upstream_mode);
        // The memory cache is the process's: each mode asks for addresses of its own.
        const std::string h = upstream_mode ? "up.site.test" : "direct.site.test";
        const struct {
            std::string head;         // request line and headers ("Connection: close" and the end follow)
            std::string direct_line;  // the request line relayed in direct mode; "": refused, nothing relayed
            std::string probe;        // a later request that must reach the upstream ("": none)
            std::string host_line;    // a Host line the relayed head holds in direct mode ("": not looked at)
        } rows[] = {
            {"GET http://" + h + "?x=/w6.png HTTP/1.1\r\nHost: " + h, "GET /?x=/w6.png HTTP/1.1",
             "GET http://" + h + "/w6.png HTTP/1.1\r\nHost: " + h, ""},
            {"GET http://" + h + "?x=404/w.png HTTP/1.1\r\nHost: " + h, "GET /?x=404/w.png HTTP/1.1",
             "GET http://" + h + "/w.png HTTP/1.1\r\nHost: " + h, ""},
            {"GET http://" + h + "#/w7.png HTTP/1.1\r\nHost: " + h, "GET /#/w7.png HTTP/1.1",
             "GET http://" + h + "/w7.png HTTP/1.1\r\nHost: " + h, ""},
            {"GET http://" + h + "?a/b/c/w8.png HTTP/1.1\r\nHost: " + h, "GET /?a/b/c/w8.png HTTP/1.1",
             "GET http://" + h + "/b/c/w8.png HTTP/1.1\r\nHost: " + h, ""},
            {"GET http://" + h + "?x=1 HTTP/1.1\r\nHost: " + h, "GET /?x=1 HTTP/1.1",
             "GET http://" + h + "/ HTTP/1.1\r\nHost: " + h, ""},
            {"GET http:/x.test/a/w9.png HTTP/1.1\r\nHost: " + h, "", "", ""},
            // Every Cookie is part of the memory key.
            {"GET http://" + h + "/c404.png HTTP/1.1\r\nHost: " + h + "\r\nCookie: a=1\r\nCookie: deny=1",
             "GET /c404.png HTTP/1.1", "GET http://" + h + "/c404.png HTTP/1.1\r\nHost: " + h + "\r\nCookie: a=1",
             ""},
            // Read twice or across lines: refused.
            {"GET /two.png HTTP/1.1\r\nHost: " + h + "\r\nHost: wendra.local", "", "", ""},
            {"GET http://" + h + "/two.png HTTP/1.1\r\nHost: " + h + "\r\nHost: " + h, "", "", ""},
            {"GET /fold.png HTTP/1.1\r\nHost: evil.test\r\n @wendra.local", "", "", ""},
            {"GET http://" + h + "/fold.png HTTP/1.1\r\nHost: " + h + "\r\n\tHost: wendra.local", "", "", ""},
            // What clients may send is served: blanks around a value, one final
            // dot, a port with a leading zero, HTTP/1.0 naming its host in the target alone.
            {"GET http://" + h + "/b.png HTTP/1.1\r\nHost:  " + h + " ", "GET /b.png HTTP/1.1", "", ""},
            {"GET http://" + h + "./d.png HTTP/1.1\r\nHost: " + h, "GET /d.png HTTP/1.1", "", ""},
            {"GET http://" + h + "/d.png HTTP/1.1\r\nHost: " + h + ".", "GET /d.png HTTP/1.1", "", ""},
            {"GET http://" + h + ":080/p.png HTTP/1.1\r\nHost: " + h, "GET /p.png HTTP/1.1", "", ""},
            {"GET http://" + h + "/10.png HTTP/1.0", "GET /10.png HTTP/1.0", "", "\r\nHost: " + h + "\r\n"},
        };
        http::test::temp_dir root;
        proxy_test::proxy_runner proxy(
            http::target_radar_ptr(new http::proxy_radar("127.0.0.1", upstream.port())), http::record_stg_ptr(),
            http::proxy_timeouts(),
            http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root.wide(), root.wide(), L"")));
        const auto send = [&](const std::string& head) {
            return proxy_test::raw_exchange(proxy.port(), head + "\r\nConnection: close\r\n\r\n");
        };
        // Sends `head`, which must reach the upstream as `line`.
        const auto relayed = [&](const std::string& head, const std::string& line, const std::string& what) {
            const std::size_t before = upstream.requests().size();
            const std::string got = send(head);
            EXPECT_EQ(line, got.substr(std::min(got.size(), got.find("\r\n\r\n") + 4))) << what << " -> " << got;
            EXPECT_TRUE(upstream.wait_requests(before + 1)) << what;
            EXPECT_EQ(before + 1, upstream.requests().size()) << what;
        };
        for (const auto& row : rows) {
            const std::string what = (upstream_mode ? "upstream mode: " : "direct: ") + row.head;
            const std::string sent_line = row.head.substr(0, row.head.find("\r\n"));
            if (row.direct_line.empty()) {
                const std::size_t before = upstream.requests().size();
                const std::string got = send(row.head);
                EXPECT_EQ(0u, got.find("HTTP/1.1 400 ")) << what << " -> " << got;
                EXPECT_EQ(before, upstream.requests().size()) << what << " reached the upstream";
                continue;
            }
            relayed(row.head, upstream_mode ? sent_line : row.direct_line, what);
            if (!upstream_mode && !row.host_line.empty() && !upstream.requests().empty()) {
                EXPECT_NE(std::string::npos, upstream.requests().back().find(row.host_line)) << what;
            }
            if (!row.probe.empty()) {
                const std::string probe_line = row.probe.substr(0, row.probe.find("\r\n"));
                relayed(row.probe, upstream_mode ? probe_line : "GET " + probe_line.substr(probe_line.find('/', 11)),
                        what + " then " + row.probe);
            }
        }
    }
}

// Behind a cache the upstream is reached through the cache's layer: a browser
// that leaves while the reply is awaited still ends the exchange at once.
TEST_F(cache_e2e, ABrowserThatLeavesWhileAMissIsAwaitedEndsItsExchange) {
    proxy_test::log_capture log;
    // A proxy of its own, made after the capture: its thread ends before the capture goes.
    proxy_test::proxy_runner cached(
        http::target_radar_ptr(), http::record_stg_ptr(), http::proxy_timeouts(),
        http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root.wide(), root.wide(), L"")));
    origin->hold_at(0);
    {
        raw_client browser(cached.port());
        browser.send(get_request(host, "/img/left.png"));
        ASSERT_TRUE(origin->wait_requests(1));
    }
    EXPECT_TRUE(log.wait_for(log_def::asp_main, http::err_text(http::proxy_errc::browser_gone), milliseconds(3000)));
    origin->cut();
}

TEST_F(cache_e2e, TwoProcessesInAColdBurstLeaveOneWholeEntry) {
    peer_proxy peer(root.str());
    origin->hold_at(HOLD);
    const int per_proxy = 3;
    std::vector<std::unique_ptr<raw_client>> clients;
    for (int i = 0; i < per_proxy; ++i)
        for (unsigned short port : {proxy.port(), peer.port()}) {
            clients.emplace_back(new raw_client(port));
            clients.back()->send(get_request(host, "/img/burst.png"));
        }
    ASSERT_TRUE(origin->wait_requests(2 * per_proxy)) << "every proxy went upstream: no entry yet";
    origin->open();
    for (auto& c : clients)
        EXPECT_TRUE(same(IMAGE, rest_of(*c)));
    clients.clear();
    // Both proxies are done with the burst once each answered one more request.
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/burst.png")));
    EXPECT_TRUE(same(IMAGE, fetch(peer.port(), "/img/burst.png")));
    const std::string key = entry("/img/burst.png", "").filename().string();
    EXPECT_EQ((std::vector<std::string>{host + "/" + key + ".cache", host + "/" + key + ".lock"}), files());
    EXPECT_TRUE(same(IMAGE, file_text(entry("/img/burst.png", ".cache"))));
    EXPECT_EQ(2 * per_proxy, origin->requests()) << "the later requests were hits";
}

TEST_F(cache_e2e, AReaderDuringAWriteGoesUpstream) {
    peer_proxy peer(root.str());
    origin->hold_at(HOLD);
    std::unique_ptr<raw_client> writer = started(peer.port(), "/img/w.png");
    EXPECT_TRUE(fs::exists(entry("/img/w.png", ".cache.part")));
    std::unique_ptr<raw_client> reader = started(proxy.port(), "/img/w.png");
    EXPECT_EQ(2, origin->requests());
    origin->open();
    EXPECT_TRUE(same(IMAGE.substr(HEAD_LEN), rest_of(*reader)));
    EXPECT_TRUE(same(IMAGE.substr(HEAD_LEN), rest_of(*writer)));
    writer.reset();
    reader.reset();
    EXPECT_TRUE(same(IMAGE, fetch(peer.port(), "/img/w.png")));
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/w.png")));
    EXPECT_TRUE(same(IMAGE, file_text(entry("/img/w.png", ".cache"))));
    EXPECT_EQ(2, origin->requests());
}

TEST_F(cache_e2e, AWriterKilledMidTransferLeavesNothingServable) {
    std::unique_ptr<peer_proxy> peer(new peer_proxy(root.str()));
    origin->hold_at(HOLD);
    std::unique_ptr<raw_client> c = started(peer->port(), "/img/k.png");
    ASSERT_TRUE(peer->kill());
    EXPECT_LT(rest_of(*c).size(), IMAGE.size() - HEAD_LEN);
    origin->cut();
    EXPECT_FALSE(fs::exists(entry("/img/k.png", ".cache")));

    // The kernel dropped the killed writer's lock: this proxy goes upstream
    // and writes the entry anew.
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/k.png")));
    EXPECT_EQ(2, origin->requests());
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/k.png")));
    EXPECT_EQ(2, origin->requests());
    EXPECT_TRUE(same(IMAGE, file_text(entry("/img/k.png", ".cache"))));
    EXPECT_FALSE(fs::exists(entry("/img/k.png", ".cache.part")));
}

TEST_F(cache_e2e, AStalledBodyEndsWithinTheLimitAndLeavesTheEntryFreeForTheNextCopy) {
    // One proxy at a time: the memory cache is the process's and belongs to one proxy thread.
    ASSERT_TRUE(proxy.stop_within(milliseconds(5000)));
    http::proxy_timeouts limits;
    limits.head = milliseconds(300);
    proxy_test::proxy_runner quick(http::target_radar_ptr(), http::record_stg_ptr(), limits,
                                   http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root.wide(), root.wide(), L"")));
    origin->hold_at(HOLD);
    std::unique_ptr<raw_client> c = started(quick.port(), "/img/stall.png");
    EXPECT_TRUE(fs::exists(entry("/img/stall.png", ".cache.part")));
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    c->read_to_close(closed, milliseconds(3000));
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(2000));
    c.reset();
    origin->open();
    // The entry's lock was let go: the next request stores a whole copy.
    EXPECT_TRUE(same(IMAGE, fetch(quick.port(), "/img/stall.png")));
    EXPECT_TRUE(same(IMAGE, file_text(entry("/img/stall.png", ".cache"))));
    EXPECT_FALSE(fs::exists(entry("/img/stall.png", ".cache.part")));
}

TEST_F(cache_e2e, AnUntilCloseReplyWhoseCloseNeverComesEndsWithinTheLimitAndStoresNothing) {
    // One proxy at a time: the memory cache is the process's and belongs to one proxy thread.
    ASSERT_TRUE(proxy.stop_within(milliseconds(5000)));
    const std::string body(5000, 'u');
    proxy_test::test_origin open_ended([&](const std::string&, int i) {
        if (i == 0)  // keep-alive and no length: it ends only with a close that never comes
            return proxy_test::exact("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: keep-alive\r\n\r\n" +
                                     body);
        return proxy_test::exact(IMAGE, true);
    });
    const std::string other = open_ended.host_port();
    const fs::path stored = stored_below(root.path, other, "/img/u.png", ".cache");
    http::proxy_timeouts limits;
    limits.head = milliseconds(300);
    proxy_test::proxy_runner quick(http::target_radar_ptr(), http::record_stg_ptr(), limits,
                                   http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root.wide(), root.wide(), L"")));
    {
        raw_client c(quick.port());
        c.send(get_request(other, "/img/u.png"));
        bool closed = false;
        const std::string got = c.read_to_close(closed, milliseconds(3000));
        EXPECT_TRUE(closed);
        EXPECT_NE(std::string::npos, got.find(body));
    }
    EXPECT_TRUE(same(IMAGE, proxy_test::raw_exchange(quick.port(), get_request(other, "/img/u.png"))));
    EXPECT_TRUE(same(IMAGE, file_text(stored)));
    EXPECT_FALSE(fs::exists(stored.string() + ".part"));
}

// A reply the upstream closes or resets before its end reaches the browser
// with every byte that arrived, then the close; neither cache keeps it, so the
// next request goes to the origin again.
TEST_F(cache_e2e, AReplyTheUpstreamCutsShortPassesWhatArrivedAndIsNotStored) {
    const std::string chunked_head =
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const std::string missing_head =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 20000\r\nConnection: close\r\n\r\n";
    struct row {
        const char* name;
        std::string reply;
        std::size_t arrived;  // bytes the origin sends before it closes
        bool file;            // stored by the file cache (else by the memory cache)
        bool reset;           // the origin resets the connection instead of closing it
    };
    const std::string small = image_reply(20000), large = image_reply(30000);
    const std::string chunked = chunked_head + "4e20\r\n" + small.substr(small.size() - 20000) + "\r\n0\r\n\r\n";
    const std::string missing = missing_head + std::string(20000, 'm');
    const row rows[] = {
        {"5,000 of 20,000", small, small.size() - 15000, true, false},
        {"15,000 of 30,000", large, large.size() - 15000, true, false},
        {"the head alone", small, small.size() - 20000, true, false},
        {"404, 5,000 of 20,000", missing, missing_head.size() + 5000, false, false},
        {"chunked, cut in a chunk", chunked, chunked_head.size() + 6 + 5000, true, false},
        {"reset, 5,000 of 20,000", small, small.size() - 15000, true, true},
        {"reset, the head alone", small, small.size() - 20000, true, true},
        {"reset, 404, 5,000 of 20,000", missing, missing_head.size() + 5000, false, true},
        {"reset, chunked, cut in a chunk", chunked, chunked_head.size() + 6 + 5000, true, true},
    };
    for (const row& r : rows) {
        proxy_test::test_origin cutting([&](const std::string&, int i) {
            proxy_test::origin_reply reply = proxy_test::exact(i == 0 ? r.reply.substr(0, r.arrived) : r.reply, true);
            reply.reset = i == 0 && r.reset;
            return reply;
        });
        const std::string other = cutting.host_port();
        const fs::path stored = stored_below(root.path, other, "/img/cut.png", ".cache");
        {
            raw_client c(proxy.port());
            c.send(get_request(other, "/img/cut.png"));
            bool closed = false;
            EXPECT_TRUE(same(r.reply.substr(0, r.arrived), c.read_to_close(closed))) << r.name;
            EXPECT_TRUE(closed) << r.name << ": the browser's connection was not closed";
        }
        EXPECT_FALSE(fs::exists(stored)) << r.name;
        EXPECT_TRUE(same(r.reply, proxy_test::raw_exchange(proxy.port(), get_request(other, "/img/cut.png"))))
            << r.name;
        EXPECT_EQ(2u, cutting.requests().size()) << r.name << ": the cut reply was answered from a cache";
        if (r.file) {
            EXPECT_TRUE(same(r.reply, file_text(stored))) << r.name;
        }
    }
}

TEST_F(cache_e2e, AHostWithANulNeverMeetsAnotherAddressesEntry) {
    EXPECT_TRUE(same(IMAGE, fetch(proxy.port(), "/img/n.png")));
    const std::vector<std::string> before = files();
    const int requests = origin->requests();
    for (const std::string& bad : {host + std::string("\0", 1) + "x", std::string("x\0", 2) + host}) {
        const std::string got =
            proxy_test::raw_exchange(proxy.port(), "GET http://" + host + "/img/n.png HTTP/1.1\r\nHost: " + bad +
                                                       "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(0u, got.find("HTTP/1.1 400 ")) << got.substr(0, 40);
    }
    EXPECT_EQ(before, files());
    EXPECT_EQ(requests, origin->requests());
}

// A request with credentials is neither answered from a cache nor stored in
// one, in either mode of the proxy's parser: an answer given to one
// Authorization never reaches a request with another.  A plain image (file
// cache) and a plain 404 (memory cache) are still kept and served.
TEST(CredentialsE2e, ARequestWithAuthorizationIsNeitherAnsweredFromACacheNorStored) {
    // A path with "404" gets a 404, anything else an image; each reply names its request's number.
    proxy_test::test_origin upstream([](const std::string& request, int i) {
        const bool missing = request.find("404") < request.find("\r\n");
        const std::string body = "reply " + std::to_string(i);
        return proxy_test::exact(std::string(missing ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                     "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body,
                                 true);
    });
    const struct {
        const char* path;
        const char* first;   // the first request's Authorization (none: null)
        const char* second;  // the second request's
        bool second_relayed;
    } rows[] = {
        {"/auth404.png", "Basic bad", "Basic good", true}, {"/auth.png", "Basic bad", "Basic good", true},
        {"/kept404.png", nullptr, "Basic good", true},     {"/kept.png", nullptr, "Basic good", true},
        {"/bad404.png", "Basic bad", nullptr, true},       {"/bad.png", "Basic bad", nullptr, true},
        {"/plain404.png", nullptr, nullptr, false},        {"/plain.png", nullptr, nullptr, false},
    };
    for (const bool upstream_mode : {false, true}) {
        proxy_test::upstream_mode mode(upstream_mode);
        // The memory cache is the process's: each mode asks for addresses of its own.
        const std::string h = upstream_mode ? "up.auth.test" : "direct.auth.test";
        http::test::temp_dir root;
        proxy_test::proxy_runner proxy(
            http::target_radar_ptr(new http::proxy_radar("127.0.0.1", upstream.port())), http::record_stg_ptr(),
            http::proxy_timeouts(),
            http::caches_ctrl_ptr(new wdra::qq_game_power_caches_ctrl(root.wide(), root.wide(), L"")));
        const auto fetch = [&](const char* path, const char* authorization) {
            const std::string got = proxy_test::raw_exchange(
                proxy.port(), "GET http://" + h + path + " HTTP/1.1\r\nHost: " + h +
                                  (authorization ? std::string("\r\nAuthorization: ") + authorization : "") +
                                  "\r\nConnection: close\r\n\r\n");
            return got.substr(std::min(got.size(), got.find("\r\n\r\n") + 4));
        };
        for (const auto& row : rows) {
            const std::string what = std::string(upstream_mode ? "upstream mode: " : "direct: ") + row.path + " " +
                                     (row.first ? row.first : "none") + " then " + (row.second ? row.second : "none");
            const std::size_t before = upstream.requests().size();
            const std::string first = fetch(row.path, row.first);
            EXPECT_EQ("reply " + std::to_string(before), first) << what;
            const std::string second = fetch(row.path, row.second);
            EXPECT_EQ(row.second_relayed ? "reply " + std::to_string(before + 1) : first, second) << what;
            EXPECT_EQ(before + (row.second_relayed ? 2 : 1), upstream.requests().size()) << what;
        }
    }
}

// The local domain is answered on this machine whatever the path asks for, in
// every chain that serves it and in every spelling a browser may send (letter
// case, a final dot, a port, an upper-case scheme): nobody on the network may
// answer in the origin of our own pages.  A host that merely holds the
// domain's name is another site, served from the network and never from our
// files.  A request has one host, the one its absolute target names, else its
// Host: whether it is local and where it is relayed both go by that one, with
// the proxy's parser in either mode (direct targets, or every request relayed
// to the user's upstream proxy as sent).  What could be read as two hosts is
// refused: user information before the host, or a Host that names another.
TEST(LocalDomainE2e, ARequestForTheLocalDomainNeverReachesTheUpstream) {
    // Every relayed request goes to this recording upstream, whatever its Host says.
    proxy_test::test_origin upstream([](const std::string&, int) { return proxy_test::reply_of("upstream", true); });
    http::test::temp_dir dir;
    const fs::path locals = dir.path / "local";
    const std::string domain = "wendra.local", lookalike = "wendra.local.evil.test", other = "evil.test";
    http::test::put_file(locals / base64_encode_text(domain) / "account" / "index.html", "account page");
    http::test::put_file(locals / base64_encode_text(domain) / "games" / "marker.html", "account page");
    http::test::put_file(locals / base64_encode_text(lookalike) / "account" / "index.html", "ours, wrongly");
    http::test::put_file(locals / base64_encode_text(other) / "account" / "index.html", "ours, wrongly");
    http::test::put_file(dir.path / "secret.txt", "secret");

    enum answer { file, not_found, relayed, refused };
    const std::string http = "http://";
    const struct {
        std::string target;  // scheme and authority of the request line; "": the target is in origin form
        std::string host;    // the Host header; "": none
        std::string path;
        answer expected;
        std::string version;
    } rows[] = {
        {http + domain, domain, "/account/index.html", file, "HTTP/1.1"},
        {http + domain, domain, "/account/index.html.evil/x.html", not_found, "HTTP/1.1"},
        {http + domain, domain, "/games/other.html", not_found, "HTTP/1.1"},
        {http + domain, domain, "/games/", not_found, "HTTP/1.1"},
        {http + domain, domain, "/../secret.txt", not_found, "HTTP/1.1"},
        {http + domain, domain, "/account/../../../secret.txt", not_found, "HTTP/1.1"},
        {http + domain, domain, "/account/%2e%2e/%2e%2e/secret.txt", not_found, "HTTP/1.1"},
        {http + "WENDRA.Local:80", "WENDRA.Local:80", "/account/index.html", not_found, "HTTP/1.1"},
        {http + domain + ".", domain + ".", "/account/index.html", not_found, "HTTP/1.1"},
        {http + domain + ":8080", domain + ":8080", "/games/marker.html", not_found, "HTTP/1.1"},
        {"HTTP://" + domain, domain, "/account/index.html", file, "HTTP/1.1"},
        {"HTTP://WENDRA.LOCAL", "WENDRA.LOCAL", "/games/marker.html", not_found, "HTTP/1.1"},
        {http + lookalike, lookalike, "/account/index.html", relayed, "HTTP/1.1"},
        {http + "x" + domain, "x" + domain, "/account/index.html", relayed, "HTTP/1.1"},
        {"", domain, "/account/index.html", file, "HTTP/1.1"},
        {"", other, "/account/index.html", relayed, "HTTP/1.1"},
        // The Host names the target's host in another spelling: the target's names the files.
        {http + domain, "WENDRA.local:80", "/account/index.html", file, "HTTP/1.1"},
        {http + domain + ":80", domain, "/games/marker.html", not_found, "HTTP/1.1"},
        // HTTP/1.0 may leave Host out: the target names the host.
        {http + domain, "", "/account/index.html", file, "HTTP/1.0"},
        {http + other, "", "/account/index.html", relayed, "HTTP/1.0"},
        {http + domain, "", "/account/index.html", refused, "HTTP/1.1"},
        // User information: the host is not where the authority begins.
        {http + "u@" + domain, domain, "/games/marker.html", refused, "HTTP/1.1"},
        {http + "u:p@" + domain, domain, "/games/marker.html", refused, "HTTP/1.1"},
        {http + "evil.test%5C@" + domain, domain, "/games/marker.html", refused, "HTTP/1.1"},
        {http + "u@" + domain, "u@" + domain, "/games/marker.html", refused, "HTTP/1.1"},
        {"", "u@" + domain, "/games/marker.html", refused, "HTTP/1.1"},
        {http + domain + "@" + other, other, "/games/marker.html", refused, "HTTP/1.1"},
        // The two disagree: refused, whichever of them is local.
        {http + domain, other, "/account/index.html", refused, "HTTP/1.1"},
        {http + domain, domain + ".evil.test", "/games/marker.html", refused, "HTTP/1.1"},
        {http + other, domain, "/games/marker.html", refused, "HTTP/1.1"},
        {http + domain + ".evil.test", domain, "/games/marker.html", refused, "HTTP/1.1"},
        // One final dot names the same host on either side; what is no host name is refused.
        {http + domain, domain + ".", "/games/marker.html", file, "HTTP/1.1"},
        {http + domain + "..", domain + "..", "/games/marker.html", refused, "HTTP/1.1"},
        {http + domain + "..", "", "/games/marker.html", refused, "HTTP/1.0"},
        {"", domain + "..", "/games/marker.html", refused, "HTTP/1.1"},
        {http + "wendra%2elocal", "wendra%2elocal", "/games/marker.html", refused, "HTTP/1.1"},
        {http + "%77endra.local", "", "/games/marker.html", refused, "HTTP/1.0"},
        {"", "wendra .local", "/games/marker.html", refused, "HTTP/1.1"},
        {"", domain + "\x80", "/games/marker.html", refused, "HTTP/1.1"},
    };
    std::size_t relayed_count = 0;
    for (const bool upstream_mode : {false, true}) {
        // The parser's mode is the process's; back to direct targets whatever happens.
        proxy_test::upstream_mode mode(upstream_mode);
        const http::caches_ctrl_ptr kinds[] = {
            http::caches_ctrl_ptr(
                new wdra::navi_no_caches_ctrl(dir.wide(), locals.wstring(), L"other.test|wendra.local")),
            http::caches_ctrl_ptr(new wdra::bbs_caches_ctrl(dir.wide(), locals.wstring(), L"wendra.local")),
            http::caches_ctrl_ptr(
                new wdra::qq_game_power_caches_ctrl(dir.wide(), locals.wstring(), L"wendra.local|other.test")),
        };
        for (const http::caches_ctrl_ptr& kind : kinds) {
            proxy_test::proxy_runner proxy(
                http::target_radar_ptr(new http::proxy_radar("127.0.0.1", upstream.port())), http::record_stg_ptr(),
                http::proxy_timeouts(), kind);
            for (const auto& row : rows) {
                const std::string target = row.target + row.path;
                const std::string what = std::string(upstream_mode ? "upstream mode: " : "direct: ") + target +
                                         " " + row.version + " Host: " + row.host;
                const std::string got = proxy_test::raw_exchange(
                    proxy.port(), "GET " + target + " " + row.version + "\r\n" +
                                      (row.host.empty() ? "" : "Host: " + row.host + "\r\n") +
                                      "Connection: close\r\n\r\n");
                const std::string body = got.substr(std::min(got.size(), got.find("\r\n\r\n") + 4));
                switch (row.expected) {
                case file:
                    EXPECT_EQ(0u, got.find("HTTP/1.0 200 OK\r\n")) << what << " -> " << got;
                    EXPECT_EQ("account page", body) << what;
                    break;
                case not_found:
                    EXPECT_EQ(0u, got.find("HTTP/1.0 404 Not Found\r\n")) << what << " -> " << got;
                    EXPECT_EQ("", body) << what;
                    break;
                case relayed:
                    ++relayed_count;
                    EXPECT_EQ("upstream", body) << what << " -> " << got;
                    EXPECT_TRUE(upstream.wait_requests(relayed_count)) << what;
                    break;
                case refused:
                    EXPECT_EQ(0u, got.find("HTTP/1.1 400 ")) << what << " -> " << got;
                    break;
                }
                EXPECT_EQ(relayed_count, upstream.requests().size()) << what << " reached the upstream";
            }
        }
    }
}

}  // namespace
