// The listener's port choice and the service holder: browser setting, one
// proxy thread, the start-page signal and a clean stop.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <future>

#include <sys/wait.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <spawn.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>

#include "base/neo.h"
#include "navi/http/peer_owner.h"
#include "navi/http/proxy_svc.h"
#include "navi/http/proxy_test_support.h"

using namespace proxy_test;

namespace {

typedef boost::asio::ip::tcp tcp;

// Builds a server on loopback with a direct radar, pass-through caches and no recording, so only
// the port text varies between calls. The constructor already binds and listens; this helper never
// calls run(), and the listener closes when the last shared pointer goes.
http::server_ptr make_server(const std::string& port) {
    return http::server_ptr(new http::server("127.0.0.1", port, http::target_radar_ptr(new http::direct_radar),
                                             http::caches_ctrl_ptr(new http::pass_caches_ctrl),
                                             http::record_stg_ptr(new http::not_record)));
}

// Binds port 0 so the system picks a free port, reads that port back, then closes the acceptor on
// return. The port is then expected to be free for the next bind, unless another process takes it
// meanwhile.
unsigned short free_port() {
    boost::asio::io_context ios;
    tcp::acceptor a(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

}  // namespace

// Covers both branches of the server constructor. A usable port that binds is kept. A port whose
// bind throws http_net_err is replaced by a second bind to port 0. Any text that wanted_port
// rejects goes straight to port 0.
TEST(ServerPort, TheAskedPortWhenUsableElseOneTheSystemPicks) {
    const unsigned short wanted = free_port();
    // The temporary server is destroyed at the end of this statement, which releases the port
    // again.
    EXPECT_EQ(wanted, make_server(std::to_string(wanted))->port());

    boost::asio::io_context ios;
    // `taken` stays open up to the checks below, so the server's bind to `busy` is expected to
    // throw, and the server falls back to a port the system picks.
    tcp::acceptor taken(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short busy = taken.local_endpoint().port();
    const unsigned short got = make_server(std::to_string(busy))->port();
    EXPECT_NE(busy, got);
    EXPECT_NE(0, got);

    // Each text makes wanted_port return 0. "80" is below 1024, "70000" is above 65535, "123456"
    // is longer than five characters, "12ab" has a non-digit and "" is empty. Each server
    // therefore takes a port the system picks, and the checks only require that it is not the
    // rejected 80.
    for (const char* text : {"80", "70000", "123456", "12ab", ""}) {
        const unsigned short p = make_server(text)->port();
        EXPECT_GE(p, 1024) << text;
        EXPECT_NE(80, p) << text;
    }
}

// Points XDG_DATA_HOME at a temporary folder for the whole suite. It also resets the process-wide
// proxy_admin before and after each test, so no test sees another's service, setter or port.
class ProxyAdmin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The environment's user data go to a folder of the test's own.
        std::string pattern = (boost::filesystem::temp_directory_path() / "proxy_admin_XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside `pattern` itself, which is why the string's own
        // buffer is passed. The resulting path is copied into root().
        root() = ::mkdtemp(&pattern[0]);
        ::setenv("XDG_DATA_HOME", root().c_str(), 1);
    }
    static void TearDownTestSuite() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(root(), ignored);
    }
    // A function-local static lets the static suite hooks and the death test's child, which runs
    // inside a test body, reach the same path.
    static std::string& root() {
        static std::string path;
        return path;
    }
    // The process has one admin: each test starts from a new process's and
    // leaves nothing of its own to the next.
    void SetUp() override { wdra::proxy_admin::ins()->reset(); }
    void TearDown() override { wdra::proxy_admin::ins()->reset(); }
};

// Walks the whole life cycle through the admin. start binds and runs one proxy thread, repeated
// open calls set the browser proxy only once, and the start page arrives. A request passes
// through, close stops the service and join returns. After the scope the process holds as many
// descriptors and threads as it did before.
TEST_F(ProxyAdmin, StartOpenAndCloseRunOneProxyThreadAndLeaveNothingOpen) {
    log_capture log;  // also makes the loggers before any thread
    // Both baselines are taken after log_capture has created the loggers, so those loggers are not
    // counted as leftovers.
    const int fds_before = open_fds();
    const int threads_before = thread_count();
    {
        test_origin origin([](const std::string&, int) { return reply_of("through the service"); });
        wdra::proxy_admin* admin = wdra::proxy_admin::ins();
        std::vector<std::string> settings;
        // The setter records the proxy text instead of changing any real browser configuration.
        // Returning true tells the admin the setting took.
        admin->set_browser_setter([&](const std::string& proxy) {
            settings.push_back(proxy);
            return true;
        });
        std::promise<void> page;
        // `link` is declared after `page`, so it is destroyed first; a late start-page signal
        // cannot reach a promise that is already gone.
        boost::signals2::scoped_connection link = neo::ins()->sig_start_page.connect([&]() { page.set_value(); });

        // Before start there is no port to point the browser at, so the setter must not be called.
        admin->open();  // nothing to open yet
        EXPECT_TRUE(settings.empty());
        admin->start(http::caches_ctrl_ptr(new http::pass_caches_ctrl), http::record_stg_ptr(new http::not_record));
        const std::string port = admin->get_port();
        EXPECT_EQ(std::to_string(admin->service()->port()), port);
        admin->open();
        admin->open();
        ASSERT_EQ(1u, settings.size());
        EXPECT_EQ("127.0.0.1:" + port, settings[0]);
        EXPECT_TRUE(admin->running());
        // Waits up to five seconds for the start page, which is expected once the proxy thread's
        // loop runs.
        EXPECT_EQ(std::future_status::ready, page.get_future().wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(1u, admin->service()->threads.size());

        {
            curl_client browser("127.0.0.1:" + port);
            EXPECT_EQ("through the service", browser.get("http://" + origin.host_port() + "/").body);
            admin->close();
            // A second close is expected to change nothing, and running() is already false right
            // after the first one.
            admin->close();
            EXPECT_FALSE(admin->running());
            // join runs on another thread, so the test can bound its wait on the proxy thread to
            // one second.
            auto joined = std::async(std::launch::async, [&]() { admin->service()->join(); });
            EXPECT_EQ(std::future_status::ready, joined.wait_for(std::chrono::seconds(1)));
        }
        // Puts back the default setter, so no later call reaches a lambda that captures the
        // soon-gone `settings`.
        admin->set_browser_setter(wdra::browser_proxy_setter());
    }
    EXPECT_EQ(fds_before, open_fds());
    EXPECT_EQ(threads_before, thread_count());
}

TEST_F(ProxyAdmin, AFailedBrowserSettingIsTriedAgainAndAServiceNeverOpenedClosesItsListener) {
    wdra::proxy_admin* admin = wdra::proxy_admin::ins();
    // The port a service would first try (the process id) is taken, so the
    // service listens elsewhere.
    const unsigned long earlier = std::stoul(admin->get_port());
    boost::asio::io_context ios;
    tcp::acceptor blocker(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                             earlier <= 65535 ? static_cast<unsigned short>(earlier) : 0));
    // The baseline includes the blocker, so only the services' own descriptors must be gone at the
    // end.
    const int fds_before = open_fds();
    int calls = 0;
    {
        // Without a setter the browser would bypass the proxy: that is an error.
        log_capture log;
        // With the default setter installed, set_ie_proxy is expected to return false and to log
        // that no setter is installed.
        admin->start(http::caches_ctrl_ptr(new http::pass_caches_ctrl), http::record_stg_ptr(new http::not_record));
        admin->set_browser_setter(wdra::browser_proxy_setter());
        EXPECT_FALSE(admin->set_ie_proxy());
        EXPECT_TRUE(log.contains(log_def::asp_main, "no browser proxy setter is installed"));
        admin->service()->stop_all();
    }
    // The setter reports failure on its first call and success on its second. So the first
    // set_ie_proxy gives false and the second true. The third is expected to return false without
    // calling the setter, which leaves calls at 2.
    admin->set_browser_setter([&](const std::string&) { return ++calls > 1; });
    admin->start(http::caches_ctrl_ptr(new http::pass_caches_ctrl), http::record_stg_ptr(new http::not_record));
    EXPECT_FALSE(admin->set_ie_proxy());
    EXPECT_TRUE(admin->set_ie_proxy());
    EXPECT_FALSE(admin->set_ie_proxy());  // already pointing there
    EXPECT_EQ(2, calls);
    // Started again without ever opening: the first listener is gone first.
    admin->start(http::caches_ctrl_ptr(new http::pass_caches_ctrl), http::record_stg_ptr(new http::not_record));
    // This second service was never opened; stop_all must still close its listener, and the first
    // service's listener was closed by the restart itself.
    admin->service()->stop_all();
    EXPECT_EQ(fds_before, open_fds());
    admin->set_browser_setter(wdra::browser_proxy_setter());
}

TEST_F(ProxyAdmin, AProcessExitingRightAfterCloseEndsTheProxyThreadBeforeItsStatics) {
    // close() does not wait: the proxy thread may still be tearing its server
    // down (emptying the name cache and the pool, logging) while the process
    // exits.  A thread sanitizer build reports any race with the destruction
    // of those statics and the child then exits with its own code, not 0.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The block runs in a child process, which the threadsafe style starts afresh. std::_Exit
    // skips static destructors, so a wrong reply ends the child with code 3. Only a teardown that
    // finishes before the statics are destroyed lets std::exit end it with 0.
    EXPECT_EXIT(
        {
            wdra::proxy_admin* admin = wdra::proxy_admin::ins();
            {
                test_origin origin([](const std::string&, int) { return reply_of("before the exit"); });
                admin->set_browser_setter([](const std::string&) { return true; });
                std::promise<void> page;
                boost::signals2::scoped_connection link =
                    neo::ins()->sig_start_page.connect([&]() { page.set_value(); });
                admin->start(http::caches_ctrl_ptr(new http::pass_caches_ctrl),
                             http::record_stg_ptr(new http::not_record));
                admin->open();
                page.get_future().wait();
                // The name cache and the pool get an entry to clear.
                curl_client browser("127.0.0.1:" + admin->get_port());
                if (browser.get("http://" + origin.host_port() + "/").body != "before the exit")
                    std::_Exit(3);
                admin->close();
            }
            boost::system::error_code ignored;
            boost::filesystem::remove_all(root(), ignored);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// socket_owner_in is expected to return the uid of the table row whose local end is `peer` and
// whose remote end is `ours`. Row 1, our own accepted socket, lists the same pair the other way
// round and must not match.
TEST(PeerOwner, TheOwnerIsTheOneOfThePeersSocketInTheTables) {
    const tcp::endpoint ours(boost::asio::ip::make_address("127.0.0.1"), 0x1F90);
    const tcp::endpoint peer(boost::asio::ip::make_address("127.0.0.1"), 0xBEE9);
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                             "timeout inode\n";
    // Our own accepted socket lists the same two addresses the other way round.
    const std::string v4 = head +
                           "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 0 1\n"
                           "   1: 0100007F:1F90 0100007F:BEE9 01 00000000:00000000 00:00000000 00000000     0 0 2\n"
                           "   2: 0100007F:BEE9 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001 0 3\n"
                           "   3: 0100007F:BEEA 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1002 0 4\n";
    // This row writes its remote port in lowercase hex, and it is still expected to match when the
    // table is read with the flag true.
    const std::string v6 = head +
                           "   0: 0000000000000000FFFF00000100007F:BEE9 0000000000000000FFFF00000100007F:1f90 01 "
                           "00000000:00000000 00:00000000 00000000  1003 0 5\n";
    EXPECT_EQ(1001, http::socket_owner_in(v4, false, peer, ours));
    EXPECT_EQ(1003, http::socket_owner_in(v6, true, peer, ours));
    // No row has local port 0xBEEB; the row for 0xBEEA belongs to uid 1002 but has a different
    // port, so the answer is -1.
    EXPECT_EQ(-1, http::socket_owner_in(v4, false, tcp::endpoint(peer.address(), 0xBEEB), ours));
    // The same v6 table read with the flag false matches nothing.
    EXPECT_EQ(-1, http::socket_owner_in(v6, false, peer, ours));
    // A table with only its heading line gives -1.
    EXPECT_EQ(-1, http::socket_owner_in(head, false, peer, ours));

    // A live loopback connection of this process.
    boost::asio::io_context ios;
    tcp::acceptor listener(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(ios), served(ios);
    client.connect(listener.local_endpoint());
    listener.accept(served);
    // For a live loopback pair of this process, the served socket's owner is the effective uid and
    // peer_is_own_user agrees.
    EXPECT_EQ(static_cast<long>(::geteuid()), http::socket_owner(served.remote_endpoint(), served.local_endpoint()));
    EXPECT_TRUE(http::peer_is_own_user(served));
}

TEST(ProxyListener, AConnectionOfAnotherUserIsClosedUnanswered) {
    // Only root can switch to another uid in the child.
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root; run as root to cover it";
    test_origin origin([](const std::string&, int) { return reply_of("for the owner only", true); });
    proxy_runner proxy;
    const std::string request = "GET http://" + origin.host_port() + "/ HTTP/1.1\r\nHost: " + origin.host_port() +
                                "\r\n\r\n";
    const unsigned short port = proxy.port();
    // The child connects as another user and sends a full request. The parent then checks that the
    // proxy neither answered nor reached the origin.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As "nobody": only system calls from here on.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // fd is tested first, so connect never sees a negative descriptor.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            ::_exit(4);
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            ::_exit(5);
        char buf[256];
        // The read blocks until the proxy closes the connection or writes. A result of 0 or below
        // counts as closed unanswered, and any bytes count as answered.
        const ssize_t got = ::read(fd, buf, sizeof buf);  // the close, or a reply
        ::_exit(got <= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: answered, 3-5: the client could not run";
    // A rejected connection must never make the proxy connect upstream.
    EXPECT_EQ(0, origin.accepts());
    // Our own user is still served.
    EXPECT_NE(std::string::npos, raw_exchange(port, request).find("for the owner only"));
}

// The proxy's sockets (listener, the browser's connection, the upstream) are
// close-on-exec: a program started meanwhile without closing descriptors, as
// the browser engine starts its own, holds none of them.
TEST(ProxyListener, AProgramStartedMeanwhileInheritsNoSocketOfTheProxy) {
    // A bare origin that takes the proxy's connection and holds it.
    const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 on loopback: getsockname below reads back the port the system picked.
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_size = sizeof at;
    ASSERT_EQ(0, ::bind(origin, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, ::listen(origin, 4));
    ASSERT_EQ(0, ::getsockname(origin, reinterpret_cast<sockaddr*>(&at), &at_size));
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));

    proxy_runner proxy;
    const int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = at;
    to.sin_port = htons(proxy.port());
    ASSERT_EQ(0, ::connect(browser, reinterpret_cast<sockaddr*>(&to), sizeof to));
    const std::string request = "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), ::write(browser, request.data(), request.size()));
    // Waits up to ten seconds for the proxy's upstream connection. Once it is held, the listener,
    // the browser's connection and the upstream socket are all open in the proxy.
    pollfd waiting{origin, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&waiting, 1, 10000)) << "the proxy never connected upstream";
    // The test's own sockets are all opened close-on-exec, so any socket the child holds can only
    // come from the proxy.
    const int upstream = ::accept4(origin, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(upstream, 0);

    pid_t child = 0;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    // posix_spawn with no file actions keeps every descriptor that is not marked close-on-exec.
    ASSERT_EQ(0, ::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ));
    std::vector<std::string> sockets;
    const std::string folder = "/proc/" + std::to_string(child) + "/fd";
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) {
        boost::system::error_code ec;
        const std::string target_of = boost::filesystem::read_symlink(it->path(), ec).string();
        // A descriptor's link target in /proc starts with "socket:" exactly when it is a socket.
        if (target_of.rfind("socket:", 0) == 0)
            sockets.push_back(it->path().filename().string() + " -> " + target_of);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // gtest builds this message only when the expectation fails, so front() is then called on a
    // list that is not empty.
    EXPECT_TRUE(sockets.empty()) << sockets.size() << " inherited, the first " << sockets.front();
    ::close(upstream);
    ::close(browser);
    ::close(origin);
}

