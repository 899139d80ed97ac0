// The listener's port choice and the service holder: browser setting, one
// proxy thread, the start-page signal and a clean stop.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <future>

#include <boost/asio/io_context.hpp>

#include "base/neo.h"
#include "navi/http/proxy_svc.h"
#include "navi/http/proxy_test_support.h"

using namespace proxy_test;

namespace {

typedef boost::asio::ip::tcp tcp;

http::server_ptr make_server(const std::string& port) {
    return http::server_ptr(new http::server("127.0.0.1", port, http::target_radar_ptr(new http::direct_radar),
                                             http::caches_ctrl_ptr(new http::pass_caches_ctrl),
                                             http::record_stg_ptr(new http::not_record)));
}

unsigned short free_port() {
    boost::asio::io_context ios;
    tcp::acceptor a(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

}  // namespace

TEST(ServerPort, TheAskedPortWhenUsableElseOneTheSystemPicks) {
    const unsigned short wanted = free_port();
    EXPECT_EQ(wanted, make_server(std::to_string(wanted))->port());

    boost::asio::io_context ios;
    tcp::acceptor taken(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short busy = taken.local_endpoint().port();
    const unsigned short got = make_server(std::to_string(busy))->port();
    EXPECT_NE(busy, got);
    EXPECT_NE(0, got);

    for (const char* text : {"80", "70000", "123456", "12ab", ""}) {
        const unsigned short p = make_server(text)->port();
        EXPECT_GE(p, 1024) << text;
        EXPECT_NE(80, p) << text;
    }
}

class ProxyAdmin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The environment's user data go to a folder of the test's own.
        static std::string root = [] {
            char pattern[] = "/tmp/proxy_admin_XXXXXX";
            return std::string(::mkdtemp(pattern));
        }();
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    }
};

TEST_F(ProxyAdmin, StartOpenAndCloseRunOneProxyThreadAndLeaveNothingOpen) {
    log_capture log;  // also makes the loggers before any thread
    const int fds_before = open_fds();
    const int threads_before = thread_count();
    {
        test_origin origin([](const std::string&, int) { return reply_of("through the service"); });
        wdra::proxy_admin* admin = wdra::proxy_admin::ins();
        std::vector<std::string> settings;
        admin->set_browser_setter([&](const std::string& proxy) {
            settings.push_back(proxy);
            return true;
        });
        std::promise<void> page;
        boost::signals2::scoped_connection link = neo::ins()->sig_start_page.connect([&]() { page.set_value(); });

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
        EXPECT_EQ(std::future_status::ready, page.get_future().wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(1u, admin->service()->threads.size());

        {
            curl_client browser("127.0.0.1:" + port);
            EXPECT_EQ("through the service", browser.get("http://" + origin.host_port() + "/").body);
            admin->close();
            admin->close();
            EXPECT_FALSE(admin->running());
            auto joined = std::async(std::launch::async, [&]() { admin->service()->join(); });
            EXPECT_EQ(std::future_status::ready, joined.wait_for(std::chrono::seconds(1)));
        }
        admin->set_browser_setter(wdra::browser_proxy_setter());
    }
    EXPECT_EQ(fds_before, open_fds());
    EXPECT_EQ(threads_before, thread_count());
}

TEST_F(ProxyAdmin, AFailedBrowserSettingIsTriedAgainAndAServiceNeverOpenedClosesItsListener) {
    wdra::proxy_admin* admin = wdra::proxy_admin::ins();
    // Whatever port an earlier service had is taken now, so the browser has
    // to be pointed somewhere new.
    const unsigned long earlier = std::stoul(admin->get_port());
    boost::asio::io_context ios;
    tcp::acceptor blocker(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                             earlier <= 65535 ? static_cast<unsigned short>(earlier) : 0));
    const int fds_before = open_fds();
    int calls = 0;
    admin->set_browser_setter([&](const std::string&) { return ++calls > 1; });
    admin->start(http::caches_ctrl_ptr(new http::pass_caches_ctrl), http::record_stg_ptr(new http::not_record));
    EXPECT_FALSE(admin->set_ie_proxy());
    EXPECT_TRUE(admin->set_ie_proxy());
    EXPECT_FALSE(admin->set_ie_proxy());  // already pointing there
    EXPECT_EQ(2, calls);
    // Started again without ever opening: the first listener is gone first.
    admin->start(http::caches_ctrl_ptr(new http::pass_caches_ctrl), http::record_stg_ptr(new http::not_record));
    admin->service()->stop_all();
    EXPECT_EQ(fds_before, open_fds());
    admin->set_browser_setter(wdra::browser_proxy_setter());
}
