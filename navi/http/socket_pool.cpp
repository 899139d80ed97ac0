#include "navi/http/socket_pool.h"

#include <deque>
#include <map>

#include "navi/http/socket_io.h"

namespace http {

namespace {

typedef std::chrono::steady_clock clock_type;

struct pooled {
    socket_io_ptr socket;
    clock_type::time_point since;
};
typedef std::map<host_key, std::deque<pooled>> pool_map;
typedef std::map<host_key, boost::asio::ip::tcp::endpoint> name_map;

// Both tables are made once and never destroyed: the proxy thread may still
// empty them while the process exits and destroys its statics.
pool_map& pool() {
    static pool_map* const table = new pool_map;
    return *table;
}

name_map& names() {
    static name_map* const table = new name_map;
    return *table;
}

bool expired(const pooled& p, clock_type::time_point now) {
    return now - p.since > socket_pool_limits().idle;
}

}  // namespace

pool_limits& socket_pool_limits() {
    static pool_limits limits;
    return limits;
}

bool pool_put(const host_key& key, const socket_io_ptr& s) {
    if (!s)
        return false;
    std::deque<pooled>& q = pool()[key];
    if (q.size() >= socket_pool_limits().per_key)
        return false;
    q.push_back(pooled{s, s->idle_since()});
    return true;
}

socket_io_ptr pool_take(const host_key& key) {
    pool_map::iterator it = pool().find(key);
    if (it == pool().end())
        return socket_io_ptr();
    const clock_type::time_point now = clock_type::now();
    socket_io_ptr found;
    while (!it->second.empty() && !found) {
        pooled front = it->second.front();
        it->second.pop_front();
        if (!expired(front, now))
            found = front.socket;
    }
    if (it->second.empty())
        pool().erase(it);
    return found;
}

void pool_prune() {
    const clock_type::time_point now = clock_type::now();
    for (pool_map::iterator it = pool().begin(); it != pool().end();) {
        std::deque<pooled>& q = it->second;
        // Oldest first: the queue is in the order the sockets came back.
        while (!q.empty() && expired(q.front(), now))
            q.pop_front();
        if (q.empty())
            it = pool().erase(it);
        else
            ++it;
    }
}

void pool_clear() {
    // Release outside the map: a socket's destructor must not meet a map in
    // the middle of being cleared.
    pool_map old;
    old.swap(pool());
}

std::size_t pool_count(const host_key& key) {
    pool_map::const_iterator it = pool().find(key);
    return it == pool().end() ? 0 : it->second.size();
}

std::size_t pool_total() {
    std::size_t n = 0;
    for (const auto& entry : pool())
        n += entry.second.size();
    return n;
}

bool name_cache_find(const host_key& key, boost::asio::ip::tcp::endpoint& out) {
    name_map::const_iterator it = names().find(key);
    if (it == names().end())
        return false;
    out = it->second;
    return true;
}

void name_cache_store(const host_key& key, const boost::asio::ip::tcp::endpoint& ep) { names()[key] = ep; }

void name_cache_clear() { names().clear(); }

std::size_t name_cache_size() { return names().size(); }

}  // namespace http
