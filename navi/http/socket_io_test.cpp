// Upstream targets, the pool and name cache tables, and the socket channel's
// connect path, liveness probe and kept errors.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include "navi/http/proxy_err.h"
#include "navi/http/socket_io.h"
#include "navi/http/socket_pool.h"
#include "navi/http/target_radar.h"

namespace {

typedef boost::asio::ip::tcp tcp;

// Builds a request with one Host header carrying `host`, or with no header at all when `host` is
// null; the radar cases use the null form for a request that names no host.
http::request_ptr request_with_host(const char* host) {
    http::request_ptr r(new http::request);
    if (host) {
        http::header_ptr h(new http::header);
        h->kind = http::HOST;
        h->name = "Host";
        h->value = host;
        r->add_header(h);
    }
    return r;
}

// A listener on 127.0.0.1 and the sockets accepted from it.
struct loopback {
    boost::asio::io_context ios;
    // Port 0 lets the system choose a free port, which port() reads back; the acceptor listens
    // from construction, so clients may connect before any accept is issued.
    tcp::acceptor acceptor{ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    unsigned short port() const { return acceptor.local_endpoint().port(); }
    // An accepted-side channel, connected to `peer`.
    http::socket_io_ptr connected(tcp::socket& peer) {
        // The blocking connect completes against the listen backlog before accept runs, which is
        // why connect can come first on a single thread.
        http::socket_io_ptr s(new http::socket_io(ios));
        s->socket().connect(acceptor.local_endpoint());
        acceptor.accept(peer);
        return s;
    }
};

http::target_fn fixed_target(const std::string& host, int port) {
    // Captures host and port by value, so the function outlives its arguments; it gives the same
    // answer on every call and never reports failure.
    return [host, port](std::string& h, int& p) {
        h = host;
        p = port;
        return true;
    };
}

// Runs the loop until `done` is set, for at most five seconds; a failure
// names `what` did not happen.
void run_until(boost::asio::io_context& ios, const bool& done, const char* what = "the completion") {
    // One deadline serves the whole wait, so a run of handlers that never sets `done` cannot
    // stretch past five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // restart is needed because a loop that earlier ran out of work stays stopped, and
    // run_one_until would then return at once without running anything.
    ios.restart();
    // Runs one handler at a time so the wait ends as soon as `done` is set, leaving any later
    // handlers queued for the caller to check.
    while (!done && std::chrono::steady_clock::now() < deadline)
        ios.run_one_until(deadline);
    EXPECT_TRUE(done) << what << " did not come within 5 s";
}

// Reads exactly `n` bytes from `peer`, for at most five seconds; a failure
// names `what` did not arrive, and the bytes that did come are answered.
std::string read_exactly(tcp::socket& peer, std::size_t n, const char* what) {
    // Sized up front so recv can write straight into the string at offset `have`; it is cut to the
    // bytes that actually came before returning.
    std::string got(n, '\0');
    std::size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (have < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{peer.native_handle(), POLLIN, 0};
        // The time left is recomputed each pass, so several short arrivals still share one five
        // second budget; a timeout or poll error ends the loop early.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) != 1)
            break;
        // MSG_DONTWAIT keeps recv from blocking even if poll reported readiness that is gone by
        // now.
        const ssize_t r = ::recv(peer.native_handle(), &got[have], n - have, MSG_DONTWAIT);
        // Zero means the peer closed and a hard error means the stream is unusable, so both stop;
        // EAGAIN and EINTR only retry.
        if (r <= 0 && !(r < 0 && (errno == EAGAIN || errno == EINTR)))
            break;
        if (r > 0)
            have += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(n, have) << what << ": " << have << " of " << n << " bytes arrived within 5 s";
    got.resize(have);
    return got;
}

// Writes `data` through the channel and runs the loop until that write ends.
template <class Channel>
http::io_over_evt write_and_wait(boost::asio::io_context& ios, Channel& channel, std::string data) {
    http::io_over_evt got;
    bool done = false;
    // `data` is this function's own copy and lives until run_until returns, so the buffer handed
    // to write stays valid for the whole write.
    channel.write(&data[0], static_cast<unsigned>(data.size()), [&](http::io_over_evt evt) {
        got = evt;
        done = true;
    });
    run_until(ios, done, "the write's completion");
    return got;
}

struct pool_reset {
    // Each test declares this first, so it is destroyed last, after its sockets and loops; it
    // empties both global tables and restores the default limits so no test sees another's pooled
    // sockets, names or limits.
    ~pool_reset() {
        http::pool_clear();
        http::name_cache_clear();
        http::socket_pool_limits() = http::pool_limits();
    }
};

}  // namespace

TEST(TargetRadar, DirectTargetComesFromTheHostHeader) {
    struct {
        const char* host;
        bool answered;
        std::string want_host;
        int want_port;
    } cases[] = {
        {"game.test:8080", true, "game.test", 8080},
        {"game.test", true, "game.test", 80},
        {"[::1]:8080", true, "::1", 8080},  // an IPv6 address has ":"s of its own
        {"[::1]", true, "::1", 80},
        {"::1", true, "", 80},  // more than one ":" and no brackets: no port taken
        {"game.test:abc", false, "", 0},
        {nullptr, false, "", 0},
    };
    http::direct_radar radar;
    // Each case runs against the same radar, so a wrong answer cannot come from state left by an
    // earlier case; host and port start empty and zero each time.
    for (const auto& c : cases) {
        std::string host;
        int port = 0;
        // A case that is not answered must also leave host and port untouched, which the two
        // checks below confirm against "" and 0.
        EXPECT_EQ(c.answered, radar.get_target(request_with_host(c.host), host, port)) << c.host;
        EXPECT_EQ(c.want_host, host);
        EXPECT_EQ(c.want_port, port);
    }
}

TEST(TargetRadar, UpstreamProxyTargetIgnoresTheRequest) {
    // port_from_text takes the leading digits, so "8080x" gives 8080, while text that starts with
    // a non-digit or is empty gives 0.
    http::proxy_radar radar("proxy.test", http::port_from_text("8080x"));
    std::string host;
    int port = 0;
    // A request with no Host header still gets the proxy's target, showing the request is not
    // consulted.
    EXPECT_TRUE(radar.get_target(request_with_host(nullptr), host, port));
    EXPECT_EQ("proxy.test", host);
    EXPECT_EQ(8080, port);
    EXPECT_EQ(0, http::port_from_text("x8080"));
    EXPECT_EQ(0, http::port_from_text(""));
}

TEST(SocketPool, KeysByHostAndPortInArrivalOrderWithABoundAndAnIdleLimit) {
    pool_reset reset;
    boost::asio::io_context ios;
    auto make = [&]() { return http::socket_io_ptr(new http::socket_io(ios)); };
    const http::host_key a("a.test", 80), a8080("a.test", 8080), upper("A.test", 80);
    const http::socket_io_ptr first = make(), second = make();
    EXPECT_TRUE(http::pool_put(a, first));
    EXPECT_TRUE(http::pool_put(a, second));
    // Keys match on host text and port: a.test on another port and A.test with other letter case
    // both find nothing.
    EXPECT_FALSE(http::pool_take(a8080));
    EXPECT_FALSE(http::pool_take(upper));
    // Sockets come back out in the order they went in: first, then second; after both are taken
    // the key's queue is gone.
    EXPECT_EQ(first, http::pool_take(a));
    EXPECT_EQ(second, http::pool_take(a));
    EXPECT_FALSE(http::pool_take(a));

    // Eight puts for one key succeed and the ninth is refused, while another port is a separate
    // key and is still accepted, giving 8 + 1 = 9 pooled.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(http::pool_put(a, make()));
    EXPECT_FALSE(http::pool_put(a, make()));
    EXPECT_TRUE(http::pool_put(a8080, make()));
    EXPECT_EQ(9u, http::pool_total());

    http::socket_pool_limits().idle = std::chrono::seconds(-1);  // everything is too old
    // With a negative idle limit every entry counts as expired; pool_take drops all eight under
    // `a`, returns nothing and erases the emptied key, leaving only the a8080 socket.
    EXPECT_FALSE(http::pool_take(a));
    EXPECT_EQ(1u, http::pool_total());
    // pool_prune removes expired entries from every key, so the last socket goes too.
    http::pool_prune();
    EXPECT_EQ(0u, http::pool_total());
}

TEST(SocketPool, NameCacheKeysByHostAndPortAndKeepsTheLatest) {
    pool_reset reset;
    const tcp::endpoint one(boost::asio::ip::make_address("127.0.0.1"), 80);
    const tcp::endpoint two(boost::asio::ip::make_address("127.0.0.2"), 80);
    http::name_cache_store(http::host_key("a.test", 80), one);
    tcp::endpoint found;
    // Lookups also key on exact host text and port, as the pool does.
    EXPECT_FALSE(http::name_cache_find(http::host_key("a.test", 81), found));
    EXPECT_FALSE(http::name_cache_find(http::host_key("A.test", 80), found));
    // A second store for the same key replaces the first endpoint instead of adding another.
    http::name_cache_store(http::host_key("a.test", 80), two);
    ASSERT_TRUE(http::name_cache_find(http::host_key("a.test", 80), found));
    EXPECT_EQ(two, found);
    http::name_cache_clear();
    EXPECT_EQ(0u, http::name_cache_size());
}

TEST(SocketIo, ProbeTellsAnIdleSocketFromAChattyOrClosedOne) {
    loopback net;
    const http::socket_io_ptr s(new http::socket_io(net.ios));
    // A plain channel made from the loop alone, connected by hand so the probe has a live peer.
    s->socket().connect(net.acceptor.local_endpoint());
    tcp::socket peer(net.ios);
    net.acceptor.accept(peer);

    boost::system::error_code ec;
    std::size_t bytes = 99;
    // An idle, open socket passes the probe and reports zero bytes pending.
    EXPECT_TRUE(s->probe(ec, bytes));
    EXPECT_EQ(0u, bytes);

    boost::asio::write(peer, boost::asio::buffer(std::string("unexpected bytes")));
    // Waiting for readability makes sure the peer's bytes have arrived before probing, so the
    // result does not depend on timing.
    s->socket().wait(tcp::socket::wait_read);
    EXPECT_FALSE(s->probe(ec, bytes));
    EXPECT_EQ(10u, bytes);  // at most 10, consumed
    // The 16 byte message minus the 10 taken by the first probe leaves 6 for the second.
    EXPECT_FALSE(s->probe(ec, bytes));
    EXPECT_EQ(6u, bytes);

    peer.close();
    // After the peer closes, the probe sees end of stream and reports it as eof in `ec`.
    s->socket().wait(tcp::socket::wait_read);
    EXPECT_FALSE(s->probe(ec, bytes));
    EXPECT_EQ(boost::asio::error::eof, ec);
}

TEST(SocketIo, FirstWriteResolvesConnectsAndFillsTheNameCache) {
    pool_reset reset;
    loopback net;
    // This channel is given a target and no connection; it is expected to resolve and connect by
    // itself on its first write.
    const http::socket_io_ptr s(new http::socket_io(net.ios, fixed_target("127.0.0.1", net.port()), http::upstream_opts()));
    tcp::socket peer(net.ios);
    // The accept runs on the same loop as the write, so the connect can finish while
    // write_and_wait drives the loop.
    net.acceptor.async_accept(peer, [](const boost::system::error_code&) {});
    const http::io_over_evt got = write_and_wait(net.ios, *s, "ping");
    EXPECT_FALSE(got.ec) << got.ec.message();
    EXPECT_EQ(4u, got.bytes);
    EXPECT_TRUE(s->connected());
    tcp::endpoint cached;
    // The cache key is the target's host text and port exactly as the target function gave them.
    ASSERT_TRUE(http::name_cache_find(http::host_key("127.0.0.1", net.port()), cached));
    EXPECT_EQ(boost::asio::ip::make_address("127.0.0.1"), cached.address());
}

TEST(SocketIo, AFailedConnectIsKeptAndLaterWritesFailInsideTheCall) {
    pool_reset reset;
    loopback net;
    struct {
        const char* name;
        http::target_fn target;
        http::upstream_opts opts;
        boost::system::error_code want;
    } cases[] = {
        {"no target", [](std::string&, int&) { return false; }, http::upstream_opts(),
         http::make_error_code(http::proxy_errc::no_host)},
        {"itself", fixed_target("127.0.0.1", net.port()), http::upstream_opts(),
         http::make_error_code(http::proxy_errc::self_target)},
    };
    // Setting `self` to the listener's own endpoint makes the fixed target point back at it, which
    // must be refused as self_target.
    cases[1].opts.self = net.acceptor.local_endpoint();
    for (auto& c : cases) {
        const http::socket_io_ptr s(new http::socket_io(net.ios, c.target, c.opts));
        // The first write tries to connect, fails, and reports the error through the loop.
        EXPECT_EQ(c.want, write_and_wait(net.ios, *s, "x").ec) << c.name;
        char data[] = "x";
        bool inside = false;
        // The second write must complete before write returns: `inside` is checked right after the
        // call, with no loop run between.
        s->write(data, 1, [&](http::io_over_evt evt) {
            inside = true;
            EXPECT_EQ(c.want, evt.ec) << c.name;
            EXPECT_EQ(0u, evt.bytes);
        });
        EXPECT_TRUE(inside) << c.name;
    }
    boost::system::error_code ec;
    // A non-blocking accept reporting would_block shows that no connection attempt reached the
    // listener in either case.
    net.acceptor.non_blocking(true);
    tcp::socket peer(net.ios);
    net.acceptor.accept(peer, ec);
    EXPECT_EQ(boost::asio::error::would_block, ec);  // nobody connected to the listener itself
}

TEST(SocketIo, AConnectThatHangsEndsWithTheConnectTimeout) {
    pool_reset reset;
    // A listener with a full backlog: the system drops further handshakes.
    boost::asio::io_context ios;
    // Address reuse is turned off, then a backlog of 0 leaves room for the single queued
    // connection below.
    tcp::acceptor full(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), false);
    full.listen(0);
    tcp::socket queued(ios);
    // This connection takes the only slot, so the channel's handshake gets no answer and its
    // connect hangs.
    queued.connect(full.local_endpoint());

    http::upstream_opts opts;
    // A short timeout keeps the test fast; the write must end with connect_timeout instead of
    // waiting forever.
    opts.connect_timeout = std::chrono::milliseconds(200);
    const http::socket_io_ptr s(
        new http::socket_io(ios, fixed_target("127.0.0.1", full.local_endpoint().port()), opts));
    EXPECT_EQ(http::make_error_code(http::proxy_errc::connect_timeout), write_and_wait(ios, *s, "x").ec);
}

TEST(SocketIo, PartsLeaveAsOneWriteInOrderConnectingFirstWhenNeeded) {
    pool_reset reset;
    loopback net;
    // The second case holds an empty part among others, which must add nothing and still not break
    // the order.
    const std::vector<std::vector<std::string>> cases = {{"HTTP/1.1 200 OK\r\n\r\n", "body"}, {"a", "", "bc", "def"}};
    // Each case runs twice: once on a channel already connected and once on one that must connect
    // before sending.
    for (const bool upstream : {false, true}) {
        for (const auto& texts : cases) {
            tcp::socket peer(net.ios);
            http::socket_io_ptr s;
            if (upstream) {
                // Not connected yet: the parts wait for the connect.
                s.reset(new http::socket_io(net.ios, fixed_target("127.0.0.1", net.port()), http::upstream_opts()));
                net.acceptor.async_accept(peer, [](const boost::system::error_code&) {});
            } else {
                s = net.connected(peer);
            }
            std::vector<boost::asio::const_buffer> parts;
            std::string all;
            for (const std::string& t : texts) {
                parts.push_back(boost::asio::buffer(t));
                all += t;
            }
            int completions = 0;
            bool written = false;
            http::io_over_evt got;
            s->write_parts(parts.data(), parts.size(), [&](http::io_over_evt evt) {
                got = evt;
                ++completions;
                written = true;
            });
            // Zeroed descriptors would send nothing, so the right bytes arriving at the peer shows
            // the channel no longer reads the caller's array after write_parts returns.
            parts.assign(parts.size(), boost::asio::const_buffer());  // the array is the caller's again
            run_until(net.ios, written, "the parts' write");
            // After the first completion, the loop runs again to catch any second completion
            // before counting.
            net.ios.restart();
            net.ios.poll();
            EXPECT_EQ(1, completions) << all;
            EXPECT_FALSE(got.ec) << got.ec.message();
            EXPECT_EQ(all.size(), got.bytes) << all;
            EXPECT_EQ(all, read_exactly(peer, all.size(), "the parts"));
        }
    }
}

namespace {

// Bytes in the socket's send queue that the kernel has not sent yet.
int unsent(tcp::socket& s) {
    int n = -1;
    // SIOCOUTQNSD reports bytes queued but not yet sent; n starts at -1 so a failed ioctl cannot
    // pass for an empty queue.
    EXPECT_EQ(0, ::ioctl(s.native_handle(), SIOCOUTQNSD, &n));
    return n;
}


}  // namespace

// Parts written with word that more follow may wait in the kernel, but never
// while the socket waits to read (its peer may be waiting for them) and never
// past its close.
TEST(SocketIo, BytesHeldForMoreLeaveBeforeTheSocketReadsAndAtItsClose) {
    loopback net;
    tcp::socket peer(net.ios);
    http::socket_io_ptr s = net.connected(peer);
    // With no_delay set, any bytes still queued below are held by the write for more, not by
    // Nagle's algorithm.
    s->no_delay();

    std::string head = "HTTP/1.1 200 OK\r\n\r\n", body = "body";
    const boost::asio::const_buffer parts[2] = {boost::asio::buffer(head), boost::asio::buffer(body)};
    const auto sent_at = std::chrono::steady_clock::now();
    bool done = false;
    http::io_over_evt got;
    s->write_parts_more(parts, 2, [&](http::io_over_evt evt) {
        got = evt;
        done = true;
    });
    run_until(net.ios, done);
    EXPECT_FALSE(got.ec);
    EXPECT_EQ(head.size() + body.size(), got.bytes);
    // The kernel sends corked bytes by itself after 200 ms: only before that
    // does the queue show them held.
    const int held = unsent(s->socket());
    // The check is skipped when the test ran slow, keeping 50 ms of margin before the kernel's own
    // 200 ms release would empty the queue anyway.
    if (std::chrono::steady_clock::now() - sent_at < std::chrono::milliseconds(150)) {
        EXPECT_EQ(static_cast<int>(head.size() + body.size()), held) << "held back for the next write";
    }

    char in[16];
    // Starting a read must push out the held bytes first, checked at once through the send queue
    // and then at the peer.
    s->read(in, sizeof in, [](http::io_over_evt) {});
    EXPECT_EQ(0, unsent(s->socket())) << "sent as the read begins";
    EXPECT_EQ(head + body, read_exactly(peer, head.size() + body.size(), "the held bytes after the read began"));

    std::string tail = "tail";
    const boost::asio::const_buffer last = boost::asio::buffer(tail);
    done = false;
    s->write_parts_more(&last, 1, [&](http::io_over_evt) { done = true; });
    run_until(net.ios, done);
    // The tail was written for more and held; closing the channel must still let it reach the
    // peer.
    s->close();
    EXPECT_EQ(tail, read_exactly(peer, tail.size(), "the held bytes after the close"));
}

// A write for more that the socket's buffer cannot take whole still completes
// once, with every byte, in order.
TEST(SocketIo, AWriteForMoreLargerThanTheSendBufferCompletesWhole) {
    loopback net;
    tcp::socket peer(net.ios);
    http::socket_io_ptr s = net.connected(peer);
    // A 16 KiB send buffer against a 256 KiB body forces the write to go out in many pieces.
    s->socket().set_option(boost::asio::socket_base::send_buffer_size(16 * 1024));

    std::string head = "head:", body(256 * 1024, '\0');
    // The letters repeat every 23 bytes, so lost, doubled or reordered bytes show as a mismatch.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);
    std::string received;
    // The peer is drained on its own thread; otherwise the full send buffer would stall the write
    // while the main thread runs the loop.
    std::thread reader([&]() { received = read_exactly(peer, head.size() + body.size(), "the large write"); });
    const boost::asio::const_buffer parts[2] = {boost::asio::buffer(head), boost::asio::buffer(body)};
    int completions = 0;
    http::io_over_evt got;
    bool done = false;
    s->write_parts_more(parts, 2, [&](http::io_over_evt evt) {
        got = evt;
        ++completions;
        done = true;
    });
    run_until(net.ios, done);
    reader.join();
    net.ios.restart();
    net.ios.poll();
    EXPECT_EQ(1, completions);
    EXPECT_FALSE(got.ec) << got.ec.message();
    EXPECT_EQ(received.size(), got.bytes);
    // Compared with EXPECT_TRUE, so a mismatch does not print both 256 KiB strings.
    EXPECT_TRUE(received == head + body);
}

// The upstream side tells of bytes at once after a read that filled its
// buffer; what the browser's socket holds back for more stays held while the
// upstream has bytes, and leaves before the upstream is waited on.  The end
// of the upstream's stream reads as it does without anything held.
TEST(ReuseSocketIo, TheBrowsersHeldBytesLeaveBeforeTheUpstreamIsWaitedOn) {
    pool_reset reset;
    loopback net;
    tcp::socket browser_peer(net.ios);
    http::socket_io_ptr browser = net.connected(browser_peer);
    auto up_ptr = boost::make_shared<http::reuse_socket_io>(net.ios, fixed_target("127.0.0.1", net.port()),
                                                            http::upstream_opts());
    // up_ptr keeps the object alive for the whole test; the reference only makes the calls
    // shorter.
    http::reuse_socket_io& up = *up_ptr;
    up.set_browser(browser);
    tcp::socket origin(net.ios);
    net.acceptor.async_accept(origin, [](const boost::system::error_code&) {});
    EXPECT_FALSE(write_and_wait(net.ios, up, "GET / HTTP/1.1\r\n\r\n").ec);
    // 20000 bytes are waiting at the upstream, so reads of 8192 give 8192, 8192 and then 20000 -
    // 16384 = 3616.
    boost::asio::write(origin, boost::asio::buffer(std::string(20000, 'r')));

    char in[8192];
    auto read_up = [&](bool& held_while_reading) {
        bool done = false;
        unsigned got = 0;
        up.read(in, sizeof in, [&](http::io_over_evt evt) {
            got = evt.bytes;
            done = true;
        });
        // Read right after the read is issued, before the loop runs: this shows whether the
        // browser's held bytes were pushed out at the start of the read.
        held_while_reading = browser->holding();
        run_until(net.ios, done);
        return got;
    };
    auto hold_piece = [&]() {
        std::string piece = "piece";
        const boost::asio::const_buffer part = boost::asio::buffer(piece);
        bool done = false;
        browser->write_parts_more(&part, 1, [&](http::io_over_evt) { done = true; });
        run_until(net.ios, done);
        ASSERT_TRUE(browser->holding());
    };
    bool held = false;
    EXPECT_EQ(8192u, read_up(held));
    // A read that filled its whole buffer marks the upstream as having more ready.
    EXPECT_TRUE(up.has_ready_bytes());
    hold_piece();
    EXPECT_EQ(8192u, read_up(held));
    EXPECT_TRUE(held) << "the upstream had bytes: no wait";
    EXPECT_TRUE(up.has_ready_bytes());
    EXPECT_EQ(3616u, read_up(held));
    // The third read took only 3616 of 8192 bytes, so the upstream no longer counts as ready and
    // the next read must wait.
    EXPECT_FALSE(up.has_ready_bytes()) << "a read that did not fill its buffer";
    hold_piece();
    bool done = false;
    http::io_over_evt last;
    up.read(in, sizeof in, [&](http::io_over_evt evt) {
        last = evt;
        done = true;
    });
    // This read is issued with nothing ready upstream, so the browser's held piece must already be
    // gone, both by flag and by send queue.
    EXPECT_FALSE(browser->holding());
    EXPECT_EQ(0, unsent(browser->socket())) << "sent before the upstream is waited on";
    // The tail is written only after the read was issued, so that read truly waits on the
    // upstream.
    boost::asio::write(origin, boost::asio::buffer(std::string("tail")));
    run_until(net.ios, done);
    EXPECT_EQ(4u, last.bytes);

    hold_piece();
    // With a piece held on the browser, the upstream's end of stream must still arrive as eof with
    // zero bytes.
    origin.shutdown(tcp::socket::shutdown_send);
    done = false;
    up.read(in, sizeof in, [&](http::io_over_evt evt) {
        last = evt;
        done = true;
    });
    run_until(net.ios, done);
    EXPECT_EQ(boost::system::error_code(boost::asio::error::eof), last.ec);
    EXPECT_EQ(0u, last.bytes);
}

TEST(ReuseSocketIo, AnAliveSocketGoesBackToThePoolAndIsTakenAgain) {
    pool_reset reset;
    loopback net;
    auto first_ptr = boost::make_shared<http::reuse_socket_io>(net.ios, fixed_target("127.0.0.1", net.port()),
                                                            http::upstream_opts());
    http::reuse_socket_io& first = *first_ptr;
    tcp::socket peer(net.ios);
    net.acceptor.async_accept(peer, [](const boost::system::error_code&) {});
    ASSERT_FALSE(write_and_wait(net.ios, first, "ping").ec);
    const http::socket_io_ptr used = first.current();
    // give_back pools the live socket under the target's host and port and leaves the channel with
    // no current socket.
    EXPECT_TRUE(first.give_back());
    EXPECT_FALSE(first.current());
    EXPECT_EQ(1u, http::pool_count(http::host_key("127.0.0.1", net.port())));

    auto second_ptr = boost::make_shared<http::reuse_socket_io>(net.ios, fixed_target("127.0.0.1", net.port()),
                                                            http::upstream_opts());
    http::reuse_socket_io& second = *second_ptr;
    // The second channel's first write takes the pooled socket instead of connecting, so its
    // socket is the one the first channel used and the pool is left empty.
    EXPECT_FALSE(write_and_wait(net.ios, second, "ping").ec);
    EXPECT_EQ(used, second.current());
    EXPECT_EQ(0u, http::pool_total());
}

// A kept-alive socket that its peer resets in the middle of a request: a GET
// goes whole on a new socket, a POST is not sent again, and neither is a GET
// on a socket that was new for it.  A channel that took over the storage of
// one that had kept a request sends only its own.
TEST(ReuseSocketIo, ARequestCutByAResetOfAKeptSocketIsSentWholeAgainOnlyWhenIdempotent) {
    struct row {
        const char* method;
        bool kept;  // the socket served an exchange before
        bool resent;
        bool storage_taken = false;  // from a channel that kept a request on that socket
    };
    // Four rows: a GET on a kept socket, a POST on a kept socket, a GET on a new socket, and a GET
    // on a kept socket whose storage came from another channel.
    for (const row& r : {row{"GET", true, true}, row{"POST", true, false}, row{"GET", false, false},
                         row{"GET", true, true, true}}) {
        const std::string name =
            std::string(r.method) + (r.kept ? " kept" : " new") + (r.storage_taken ? ", storage taken" : "");
        pool_reset reset;
        loopback net;
        tcp::socket stale_peer(net.ios);
        bool peer_in = false;
        // The first socket to connect becomes the stale peer: the one later kept when `kept` is
        // set, otherwise the one opened by `up`.
        net.acceptor.async_accept(stale_peer, [&](const boost::system::error_code&) { peer_in = true; });
        if (r.kept) {
            auto first = boost::make_shared<http::reuse_socket_io>(net.ios, fixed_target("127.0.0.1", net.port()),
                                                                   http::upstream_opts());
            ASSERT_FALSE(write_and_wait(net.ios, *first, "ping").ec);
            // Returns the socket to the pool, so `up` (or `before`) takes it instead of
            // connecting.
            ASSERT_TRUE(first->give_back());
        }
        http::request_ptr req = request_with_host("127.0.0.1");
        req->method = r.method;
        auto up = boost::make_shared<http::reuse_socket_io>(net.ios, fixed_target("127.0.0.1", net.port()),
                                                            http::upstream_opts());
        if (r.storage_taken) {
            // Its request kept, no reply: the socket goes on to `up`.
            auto before = boost::make_shared<http::reuse_socket_io>(net.ios, fixed_target("127.0.0.1", net.port()),
                                                                    http::upstream_opts());
            before->set_request(req);
            ASSERT_FALSE(write_and_wait(net.ios, *before, "GET /before HTTP/1.1\r\n").ec);
            ASSERT_TRUE(before->give_back());
            // `before` kept its request with no reply, and its socket went back to the pool; `up`
            // takes its storage and then the same socket.
            up->take_storage(*before);
        }
        up->set_request(req);
        const std::string head = std::string(r.method) + " / HTTP/1.1\r\n", rest = "Host: 127.0.0.1\r\n\r\n";
        // Only the head is sent here; the rest follows after the reset, so the request is cut in
        // the middle.
        ASSERT_FALSE(write_and_wait(net.ios, *up, head).ec) << name;
        run_until(net.ios, peer_in, "the upstream's accept");
        const http::socket_io_ptr kept = up->current();

        // The peer resets with the request half read; wait (bounded) until the reset is in.
        stale_peer.set_option(boost::asio::socket_base::linger(true, 0));
        stale_peer.close();
        pollfd pfd{kept->socket().native_handle(), POLLIN, 0};
        // Waits until the reset has reached the kept socket, so the next write meets it and does
        // not race it.
        ASSERT_EQ(1, ::poll(&pfd, 1, 5000)) << name << ": no reset arrived within 5 s";

        tcp::socket fresh_peer(net.ios);
        bool accepted = false;
        net.acceptor.async_accept(fresh_peer, [&](const boost::system::error_code&) { accepted = true; });
        const http::io_over_evt got = write_and_wait(net.ios, *up, rest);
        // Rows that are not resent must report an error, keep the same socket and open no new
        // connection, checked by running pending handlers once.
        if (!r.resent) {
            EXPECT_TRUE(got.ec) << name;
            EXPECT_EQ(kept, up->current()) << name << ": sent again on a new socket";
            net.ios.restart();
            net.ios.poll();
            EXPECT_FALSE(accepted) << name << ": a new connection was made";
            continue;
        }
        ASSERT_FALSE(got.ec) << name << ": " << got.ec.message();
        EXPECT_EQ(rest.size(), got.bytes);
        // A resent request goes on a new socket, and the peer must read the head and the rest
        // whole, without the bytes kept by `before`.
        EXPECT_NE(kept, up->current());
        run_until(net.ios, accepted, "the new connection");
        ASSERT_TRUE(accepted);
        EXPECT_EQ(head + rest, read_exactly(fresh_peer, head.size() + rest.size(), "the request sent again"));
    }
}
