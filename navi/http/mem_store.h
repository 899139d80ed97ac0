// The memory store of one game window: replies by key, most recently used
// first, up to a number of entries and a number of bytes.  A stamp taken every
// second pushes every entry one place back, so an entry nobody uses leaves the
// store after about `capacity` seconds.
//
// Only the proxy thread uses the store; it has no lock.
#pragma once

#include <cstddef>
#include <ctime>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace http {

// The number of entries the store of this process may hold; read once, when
// the store is built.
extern int mem_cache_capacity;

// One stored reply: the bytes forwarded to the browser, the status, and
// whether the exchange that filled it ended well.  Only complete entries are
// served.
struct mem_entry {
    std::vector<char> bytes;
    int status = 0;
    bool complete = false;
};
typedef boost::shared_ptr<mem_entry> mem_entry_ptr;

class mem_cache_store {
public:
    enum : std::size_t { entry_limit = 1u << 20, total_limit = 64u << 20 };

    // The store of this process, built on the first call with mem_cache_capacity.
    static mem_cache_store& ins();

    explicit mem_cache_store(int capacity, std::size_t entry_bytes = entry_limit,
                             std::size_t total_bytes = total_limit);
    mem_cache_store(const mem_cache_store&) = delete;
    mem_cache_store& operator=(const mem_cache_store&) = delete;

    // The entry of `key` (possibly an empty stamp value), moved to the front
    // when `touch`; empty when absent.
    mem_entry_ptr find(const std::string& key, bool touch);
    bool contains(const std::string& key) const { return _index.count(key) != 0; }
    // Puts (key, value) at the front, replacing an entry of the same key; then
    // the entry at the back leaves when the store holds more than `capacity`.
    void insert(const std::string& key, const mem_entry_ptr& value);
    void erase(const std::string& key);
    // Erases the entry of `key` only when it is `value`.
    void erase_if(const std::string& key, const mem_entry_ptr& value);
    // Appends to `value`, the entry of `key`.  False, and the entry erased, when
    // it is no longer in the store or would pass the byte limits (older entries
    // leave first to keep the total).
    bool append(const std::string& key, const mem_entry_ptr& value, const char* data, std::size_t size);

    // One ageing stamp: an empty entry keyed by the local time to the second.
    void stamp(std::time_t now);

    int capacity() const { return _capacity; }
    std::size_t size() const { return _list.size(); }
    std::size_t bytes() const { return _bytes; }
    // Keys front to back.
    std::vector<std::string> keys() const;

private:
    typedef std::list<std::pair<std::string, mem_entry_ptr>> entry_list;
    void erase_at(entry_list::iterator it);

    entry_list _list;
    std::unordered_map<std::string, entry_list::iterator> _index;
    int _capacity;
    std::size_t _entry_bytes;
    std::size_t _total_bytes;
    std::size_t _bytes = 0;
};

// "YYYY-Mon-DD HH:MM:SS" of the local time, English month (2010-Jan-31 08:05:09).
std::string stamp_text(std::time_t now);
// One stamp of the process's store with the current time.
void stamp_mem_cache();

}  // namespace http
