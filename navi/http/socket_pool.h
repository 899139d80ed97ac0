// The two process-wide tables of the upstream side: idle kept-alive sockets
// per host and port, and resolved addresses per host and port.  Only the
// proxy thread touches them (no locks); the server empties both when it stops.
// They are never destroyed, so a proxy thread still ending while the process
// exits finds them intact.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>

namespace http {

class socket_io;
typedef boost::shared_ptr<socket_io> socket_io_ptr;

// Host (exact, case kept) and port.
typedef std::pair<std::string, int> host_key;

struct pool_limits {
    std::size_t per_key = 8;  // idle sockets kept per host and port
    std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
};
// The limits in force (tests shorten them).
pool_limits& socket_pool_limits();

// Queues the socket at the back of its key's queue; false (socket not kept)
// when that queue is full.
bool pool_put(const host_key& key, const socket_io_ptr& s);
// The front socket of the key's queue, removed; sockets idle longer than the
// limit are dropped on the way.  Empty when there is none.
socket_io_ptr pool_take(const host_key& key);
// Drops every socket idle longer than the limit (the server's tick).
void pool_prune();
void pool_clear();
std::size_t pool_count(const host_key& key);
std::size_t pool_total();

bool name_cache_find(const host_key& key, boost::asio::ip::tcp::endpoint& out);
// A later result for the same key replaces the earlier.
void name_cache_store(const host_key& key, const boost::asio::ip::tcp::endpoint& ep);
void name_cache_clear();
std::size_t name_cache_size();

}  // namespace http
