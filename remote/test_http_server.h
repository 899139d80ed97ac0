// A small HTTP/1.1 server on 127.0.0.1 for tests: one reply per connection,
// answered by a handler the test gives, every request recorded.
//
//   wdra::test_http_server srv([](const wdra::test_http_server::request& rq) {
//       wdra::test_http_server::reply rp;
//       rp.body = "hello";
//       return rp;
//   });
//   curl_get(srv.url("/a"));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wdra {

class test_http_server {
public:
    struct request {
        std::string method;
        std::string target;                         // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;  // sent as given
        std::string body;
        bool content_length = true;  // add "Content-Length" (capitalised)
        bool hang = false;           // answer nothing until the server stops
        bool cut = false;            // close the connection without a word
    };
    typedef std::function<reply(const request&)> handler;

    explicit test_http_server(handler h);
    ~test_http_server();
    test_http_server(const test_http_server&) = delete;
    test_http_server& operator=(const test_http_server&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;
    std::vector<request> requests() const;

    // A page that is never cached: 200 with the HTML, or 204 No Content where
    // `html` is empty.
    static reply page(const std::string& html);
    // A reply that redirects (302) to `location`.
    static reply redirect(const std::string& location);
    // A port on 127.0.0.1 that nobody listens on (bound, then closed).
    static unsigned short dead_port();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace wdra
