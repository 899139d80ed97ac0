/*
 * Runs probe_service against fixture::local_service, a local server given a fixed reply text; the
 * tests read back its host, how many connections it took, the request it received, and whether it
 * still held the connection. Reply, proxy, time-out and host cases are each checked.
 */
#include "sweep/service_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "sweep/test_fixture.h"

namespace sweep {
namespace {

using namespace std::chrono;
using fixture::http_reply;
using fixture::local_service;

TEST(ServiceProbe, AnswersFromTheReply) {
    struct row {
        const char* what;
        std::string reply;
        probe_result expected;
    };
    // Only a successful reply whose body holds "result:" counts; the marker in a 404 body, a
    // redirect, a closed connection and a non-HTTP reply all give unreachable.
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
        // One connection each: the probe neither retries nor follows the redirect.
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
    // The request line must start the request, with the path and query fixed by probe_service.
    EXPECT_EQ(request.rfind("GET /svc.php?do=help HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos);
    EXPECT_NE(request.find("Accept: text/html, */*\r\n"), std::string::npos);
}

TEST(ServiceProbe, StalledServiceIsUnreachableAfterTheTimeOut) {
    // The service accepts but never replies, so only the default five-second time-out ends the
    // probe; 4900 ms leaves room for timer slack.
    local_service svc("", /*stall=*/true);
    const auto start = steady_clock::now();
    EXPECT_EQ(probe_service(svc.host()), probe_result::unreachable);
    EXPECT_GE(steady_clock::now() - start, milliseconds(4900));
    // The service still holding the connection shows that the probe's own time-out ended the wait.
    EXPECT_TRUE(svc.holding()) << "the probe waited for the service to let it go, not for its time-out";
}

TEST(ServiceProbe, HostSetting) {
    EXPECT_EQ(probe_service(""), probe_result::not_run);
    EXPECT_STRNE(probe_text(probe_result::not_run), probe_text(probe_result::unreachable));
    EXPECT_STREQ(probe_text(probe_result::normal), "正常");
    EXPECT_STREQ(probe_text(probe_result::unreachable), "无法访问");
    // Good hosts include a port and a bracketed IPv6 address; each bad one either changes the URL
    // or carries an invalid or empty port.
    for (const char* good : {"svc.example.com", "127.0.0.1:8080", "[::1]:80", "host-1"})
        EXPECT_TRUE(plain_host(good)) << good;
    // Anything that would change what is asked, or whom, is no host.
    for (const char* bad : {"a/b", "user@host", "host?x", "host#f", "host:0", "host:99999", "host:", "-x", "a b",
                            "[::1", "[]", "host:80/x"})
        EXPECT_FALSE(plain_host(bad)) << bad;
    // A host that fails plain_host is reported unreachable without any request.
    EXPECT_EQ(probe_service("evil.example/x?"), probe_result::unreachable);
}

}  // namespace
}  // namespace sweep
