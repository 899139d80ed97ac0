// One TCP connection from the browser to the proxy, from its accept to its
// close.  It pairs the browser's socket with an upstream channel, wraps both in
// the chain's cache layers and runs one exchange after another: after a
// response that asks for keep-alive the browser socket stays, the upstream
// socket goes back to its pool and the next exchange waits for the next
// request; otherwise both sockets close and the connection leaves the set.
//
// Time limits end an exchange as failed: an idle browser connection, an
// upstream that sends no response head, a reply that makes no progress for the
// head limit (a stalled body, a reply read until a close that never comes;
// not a switched protocol, 101, which may rightly stay quiet).  A
// browser that closes while its reply is awaited or relayed ends the exchange
// at once.  A request that asks for "Connection: close" is the connection's
// last.  A refused request (CONNECT, no Host,
// the proxy itself as the target) gets a short error reply before the close.
#pragma once

#include <chrono>
#include <utility>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>

#include "navi/http/caches_ctrl.h"
#include "navi/http/socket_io.h"
#include "navi/http/target_radar.h"
#include "navi/http/trans_http.h"

namespace http {

class connection_set;

// The chain kind and the record strategy every connection gets.
typedef std::pair<caches_ctrl_ptr, record_stg_ptr> proxy_pair;

struct proxy_timeouts {
    std::chrono::steady_clock::duration connect = std::chrono::seconds(30);
    std::chrono::steady_clock::duration head = std::chrono::seconds(60);
    std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
};

struct conn_opts {
    upstream_opts upstream;
    std::chrono::steady_clock::duration head = std::chrono::seconds(60);
    std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
};

class connection_impl : public boost::enable_shared_from_this<connection_impl> {
public:
    connection_impl(boost::asio::io_service& ios, const target_radar_ptr& chooser, const conn_opts& opts);
    ~connection_impl();

    // Starts one exchange; `completion` is told its outcome.
    void start(const over_func& completion, const proxy_pair& pair);
    bool is_keep_alive(const boost::system::error_code& ec);
    // Prepares the next exchange on the same browser socket.
    void reuse(const boost::system::error_code& ec);
    void stop(const boost::system::error_code& ec);
    void log_cnn_info(const boost::system::error_code& ec);

    // A time limit that fired turns the cancellation it caused into its own code.
    boost::system::error_code outcome(const boost::system::error_code& ec) const;
    // Writes `reply` to the browser socket; `then` runs after the write.
    void send_reply(const std::string& reply, const boost::function<void()>& then);

    boost::asio::ip::tcp::socket& socket() { return _raw_local->socket(); }
    void accepted() { _raw_local->no_delay(); }
    bool closed() const { return _closed; }

private:
    void new_exchange();
    void restart_clock() { _start = std::chrono::steady_clock::now(); }
    void arm(std::chrono::steady_clock::duration after, const boost::system::error_code& code);
    void disarm();
    void wait_for_deadline();
    void on_timer(unsigned generation, const boost::system::error_code& ec);
    // Ends the exchange: the pending reads and writes complete with the
    // cancellation, and the exchange ends with `code`.
    void cut(const boost::system::error_code& code);
    // Waits for the browser socket to become readable while the reply is
    // awaited or relayed: a close (nothing to read) ends the exchange.
    void watch_browser();
    void on_browser_readable(const boost::system::error_code& ec);
    double seconds() const;

    target_radar_ptr _chooser;
    std::chrono::steady_clock::time_point _start;
    io_pair _bios;
    boost::asio::io_service& _ios;
    parser_pair_ptr _parsers;  // recycled by every exchange of the connection
    trans_http_ptr _trans;
    bool _closed = false;
    boost::shared_ptr<socket_io> _raw_local;
    boost::shared_ptr<reuse_socket_io> _raw_remote;
    conn_opts _opts;
    boost::asio::steady_timer _timer;
    unsigned _timer_gen = 0;
    bool _waiting = false;                  // a wait of the timer is pending
    bool _armed = false;                    // a limit is in force
    std::chrono::steady_clock::time_point _deadline;
    boost::system::error_code _timer_code;  // what the armed limit ends the exchange with
    boost::system::error_code _expired;     // set when a limit fired
    unsigned _exchange_no = 0;              // counts the exchanges of the connection
    bool _relaying = false;                 // the request has gone, the reply is awaited or relayed
    bool _upstream_used = false;            // the exchange has read or written upstream
    bool _watching = false;                 // a wait for the browser socket is pending
    unsigned _watch_for = 0;                // the exchange that wait serves
};

class connection : public boost::enable_shared_from_this<connection> {
public:
    connection(boost::asio::io_service& ios, const target_radar_ptr& chooser, connection_set& set,
               const proxy_pair& pair, const conn_opts& opts);
    ~connection();

    boost::asio::ip::tcp::socket& socket();
    // The browser's socket was accepted.
    void accepted();
    void run();
    void on_trans_done(const boost::system::error_code& ec);
    void stop(const boost::system::error_code& ec);
    void release_impl();

private:
    void finish(const boost::system::error_code& ec);

    proxy_pair _pair;
    boost::shared_ptr<connection_impl> _impl;
    connection_set& _set;
    boost::asio::io_service& _ios;
};
typedef boost::shared_ptr<connection> connection_ptr;

}  // namespace http
