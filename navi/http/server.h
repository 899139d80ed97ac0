// The proxy's listener and event loop.
//
// server owns server_impl: the io_service, the acceptor on 127.0.0.1, the set
// of live connections and a one-second tick.  It is built (and listens) on the
// thread that starts the proxy; run() then drives the loop on the proxy thread
// until stop(), the one call that may come from another thread.
//
// Only connections whose peer socket belongs to this process's user are
// served (peer_owner.h); others are closed at once.
//
// The port: the one asked for when it lies in 1024..65535 and can be bound,
// otherwise one the system picks; port() answers the bound one.
#pragma once

#include <set>
#include <string>

#include <boost/scoped_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "navi/http/connection.h"

namespace http {

// Fired on the proxy thread once the loop runs.
extern boost::signals2::signal<void()> server_start_signal;
// Fired every second on the proxy thread while the server runs.
extern boost::signals2::signal<void()> server_tick_signal;

class connection_set {
public:
    // Inserts and runs the connection.
    void start(const connection_ptr& c);
    // Removes the connection and stops it with `ec`.
    void stop(const connection_ptr& c, const boost::system::error_code& ec);
    // Stops every connection with no error, empties the set, the name cache and
    // the socket pool.
    void stop_all();
    std::size_t size() const { return _connections.size(); }

private:
    std::set<connection_ptr> _connections;
};

class server_impl;

class server {
public:
    // Binds and listens at once; a failure throws (http_net_err for open, bind
    // and listen, the Boost system error for the address and the reuse option).
    server(const std::string& address, const std::string& port, const target_radar_ptr& chooser,
           const caches_ctrl_ptr& caches, const record_stg_ptr& record,
           const proxy_timeouts& timeouts = proxy_timeouts());
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Runs the loop on the calling thread until the stop has been carried out.
    void run();
    // Any thread: the loop closes the listener and every connection and ends.
    void stop();
    unsigned short port() const;

private:
    boost::scoped_ptr<server_impl> _impl;
};
typedef boost::shared_ptr<server> server_ptr;

}  // namespace http
