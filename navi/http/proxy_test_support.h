// Test fixtures of the proxy: a scriptable origin server on 127.0.0.1, a proxy
// running on its own thread, a capture of the log records, and clients (libcurl
// through the proxy, raw sockets).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/shared_ptr.hpp>

#include "navi/http/server.h"

namespace proxy_test {

using std::chrono::milliseconds;

// What the origin does with one request.
struct origin_reply {
    std::string bytes;      // sent exactly as given
    bool close = false;     // close the connection after the reply
    milliseconds delay{0};  // wait this long before replying
    std::string after;      // further bytes sent after the reply
    std::shared_future<void> after_gate;  // when valid, `after` waits for it
    bool silent = false;    // send nothing at all (keep the connection open)
    bool drop = false;      // send nothing and close the connection
    bool reset = false;     // with `drop` or `close`: reset it instead of closing it in order
};

// Exactly these bytes.
origin_reply exact(const std::string& bytes, bool close = false);
// A reply with the given body; keep-alive unless `close`.
origin_reply reply_of(const std::string& body, bool close = false);

// How an origin finds where a request ends.  strict: lines end with CR LF,
// the body has its Content-Length.  lenient, as many real servers read: a bare
// LF ends a line too, blanks before a field's ":" are ignored, chunks win
// over a Content-Length, and of several Content-Lengths the last counts (an
// empty one as 0).
enum class reading { strict, lenient };

// An HTTP/1.1 origin on 127.0.0.1 (or another loopback address, "::1") that
// answers each request with its script and records every request it read;
// one thread per connection.
class test_origin {
public:
    // (raw request bytes, request number from 0) -> reply
    typedef std::function<origin_reply(const std::string& request, int index)> script;

    explicit test_origin(script s, reading r = reading::strict, const std::string& address = "127.0.0.1");
    ~test_origin();

    unsigned short port() const { return _port; }
    // "127.0.0.1:<port>", or "[::1]:<port>".
    std::string host_port() const { return _host + ":" + std::to_string(_port); }
    int accepts() const;
    std::vector<std::string> requests() const;
    // Waits until `n` requests came in.
    bool wait_requests(std::size_t n, milliseconds limit = milliseconds(5000)) const;
    // Closes every open connection from the origin's side and waits until
    // they are closed.
    void drop_connections();

private:
    void accept_loop();
    void serve(std::shared_ptr<boost::asio::ip::tcp::socket> s);

    script _script;
    reading _reading;
    std::string _host;
    boost::asio::io_context _ios;
    boost::asio::ip::tcp::acceptor _acceptor;
    unsigned short _port = 0;
    std::thread _accept_thread;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _requests;
    int _accepts = 0;
    int _open = 0;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> _sockets;
    std::vector<std::thread> _threads;
    std::atomic<bool> _stopping{false};
};

// The request parser's mode for a scope: every request relayed to the user's
// upstream proxy as sent (true), or straight to its origin.
struct upstream_mode {
    explicit upstream_mode(bool on);
    ~upstream_mode();
    upstream_mode(const upstream_mode&) = delete;
    upstream_mode& operator=(const upstream_mode&) = delete;
};

// A proxy server run on its own thread (the proxy thread).
class proxy_runner {
public:
    explicit proxy_runner(http::target_radar_ptr chooser = http::target_radar_ptr(),
                          http::record_stg_ptr record = http::record_stg_ptr(),
                          http::proxy_timeouts timeouts = http::proxy_timeouts(),
                          http::caches_ctrl_ptr caches = http::caches_ctrl_ptr());
    ~proxy_runner();

    unsigned short port() const { return _server->port(); }
    std::string proxy() const { return "127.0.0.1:" + std::to_string(port()); }
    // Stops and answers whether the loop ended within `limit`.
    bool stop_within(milliseconds limit);

private:
    http::server_ptr _server;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _ended_cv;
    bool _ended = false;
};

// Collects the message of every log record (all aspects) while it lives.
class log_capture {
public:
    log_capture();
    ~log_capture();

    // Messages of one aspect.
    std::vector<std::string> messages(int aspect) const;
    // Some message of the aspect contains `text`.
    bool contains(int aspect, const std::string& text) const;
    int count(int aspect, const std::string& text) const;
    // Waits until some message of the aspect contains `text`.
    bool wait_for(int aspect, const std::string& text, milliseconds limit = milliseconds(5000)) const;

    struct store;

private:
    std::shared_ptr<store> _store;
    boost::shared_ptr<boost::log::sinks::sink> _sink;
};

// One libcurl handle that goes through the proxy; successive requests reuse
// its connection when the replies allow it.
struct curl_result {
    long status = 0;
    int curl_code = 0;
    std::string headers;
    std::string body;
    long new_connections = 0;  // connections curl had to open for this request
};

class curl_client {
public:
    explicit curl_client(const std::string& proxy);
    ~curl_client();
    curl_result get(const std::string& url);
    curl_result post(const std::string& url, const std::string& body);
    // A POST whose body waits for an interim "100 Continue" (curl stops waiting
    // after `wait_ms` and sends it anyway).
    curl_result post_expecting_continue(const std::string& url, const std::string& body, long wait_ms);

private:
    curl_result perform(const std::string& url, const std::string* body, const char* extra_header = nullptr,
                        long expect_wait_ms = 0);
    void* _curl;
    std::string _proxy;
};

// Sends `bytes` to 127.0.0.1:port and reads until the peer closes (or the
// limit passes); answers what was read.
std::string raw_exchange(unsigned short port, const std::string& bytes,
                         milliseconds limit = milliseconds(5000));

// A raw client connection for multi-step scripts.
class raw_client {
public:
    explicit raw_client(unsigned short port);
    void send(const std::string& bytes);
    // Reads until `n` bytes or the close; false when the limit passed first.
    std::string read_n(std::size_t n, milliseconds limit = milliseconds(5000));
    // Reads until the peer closes; `closed` tells whether it did in time.
    std::string read_to_close(bool& closed, milliseconds limit = milliseconds(5000));

private:
    // Reads until `enough` says so, the peer closes or the limit passes; `last`
    // is the error that ended it (timed_out for the limit).
    std::string read_until(const std::function<bool(const std::string&)>& enough, boost::system::error_code& last,
                           milliseconds limit);

    boost::asio::io_context _ios;
    boost::asio::ip::tcp::socket _socket;
};

// Open descriptors and threads of this process.
int open_fds();
int thread_count();

}  // namespace proxy_test
