#include "sweep/service_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace sweep {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono;

// A local service that answers every request with one fixed reply, or
// accepts and never answers (stalled).
class local_service {
public:
    explicit local_service(std::string reply, bool stall = false)
        : _reply(std::move(reply)), _stall(stall), _acceptor(_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        _thread = std::thread([this] { serve(); });
    }
    ~local_service() {
        _stop = true;
        // Wakes the accept that waits for a next client.
        boost::asio::io_context io;
        tcp::socket wake(io);
        boost::system::error_code ignored;
        wake.connect(_acceptor.local_endpoint(), ignored);
        _thread.join();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(_acceptor.local_endpoint().port()); }
    std::string request() {
        std::lock_guard<std::mutex> g(_mutex);
        return _request;
    }
    int connections() const { return _connections; }

private:
    void serve() {
        while (!_stop) {
            tcp::socket s(_io);
            boost::system::error_code ec;
            _acceptor.accept(s, ec);
            if (ec || _stop)
                return;
            ++_connections;
            std::string head;
            boost::asio::read_until(s, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
            {
                std::lock_guard<std::mutex> g(_mutex);
                _request = head;
            }
            if (_stall) {
                char c;
                s.read_some(boost::asio::buffer(&c, 1), ec);  // until the client gives up
                continue;
            }
            boost::asio::write(s, boost::asio::buffer(_reply), ec);
            s.shutdown(tcp::socket::shutdown_both, ec);
        }
    }

    std::string _reply;
    bool _stall;
    boost::asio::io_context _io;
    tcp::acceptor _acceptor;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<int> _connections{0};
    std::mutex _mutex;
    std::string _request;
};

std::string http_reply(const std::string& status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

TEST(ServiceProbe, AnswersFromTheReply) {
    struct row {
        const char* what;
        std::string reply;
        probe_result expected;
    };
    const row rows[] = {
        {"help page", http_reply("200 OK", "wendra service\nresult:1\n"), probe_result::normal},
        {"other page", http_reply("200 OK", "<html>hello</html>"), probe_result::unreachable},
        {"error page naming the marker", http_reply("404 Not Found", "result:none"), probe_result::unreachable},
        {"redirect", http_reply("302 Found", "", "Location: http://127.0.0.1:1/svc.php\r\n"),
         probe_result::unreachable},
        {"closed without a reply", "", probe_result::unreachable},
        {"not HTTP", "garbage\r\n\r\nresult:", probe_result::unreachable},
    };
    for (const row& r : rows) {
        local_service svc(r.reply);
        EXPECT_EQ(probe_service(svc.host()), r.expected) << r.what;
        EXPECT_EQ(svc.connections(), 1) << r.what;
    }
}

TEST(ServiceProbe, AsksTheHelpPageDirectly) {
    // A proxy named by the environment is not used.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    local_service svc(http_reply("200 OK", "result:"));
    EXPECT_EQ(probe_service(svc.host()), probe_result::normal);
    ::unsetenv("http_proxy");
    const std::string request = svc.request();
    EXPECT_EQ(request.rfind("GET /svc.php?do=help HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos);
    EXPECT_NE(request.find("Accept: text/html, */*\r\n"), std::string::npos);
}

TEST(ServiceProbe, StalledServiceIsUnreachableAfterTheTimeOut) {
    local_service svc("", /*stall=*/true);
    const auto start = steady_clock::now();
    EXPECT_EQ(probe_service(svc.host()), probe_result::unreachable);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    EXPECT_GE(took.count(), 4900);
    EXPECT_LT(took.count(), 7000);
}

TEST(ServiceProbe, HostSetting) {
    EXPECT_EQ(probe_service(""), probe_result::not_run);
    EXPECT_STRNE(probe_text(probe_result::not_run), probe_text(probe_result::unreachable));
    EXPECT_STREQ(probe_text(probe_result::normal), "正常");
    EXPECT_STREQ(probe_text(probe_result::unreachable), "无法访问");
    for (const char* good : {"svc.example.com", "127.0.0.1:8080", "[::1]:80", "host-1"})
        EXPECT_TRUE(plain_host(good)) << good;
    // Anything that would change what is asked, or whom, is no host.
    for (const char* bad : {"a/b", "user@host", "host?x", "host#f", "host:0", "host:99999", "host:", "-x", "a b",
                            "[::1", "[]", "host:80/x"})
        EXPECT_FALSE(plain_host(bad)) << bad;
    EXPECT_EQ(probe_service("evil.example/x?"), probe_result::unreachable);
}

}  // namespace
}  // namespace sweep
