/*
 * An LRU store of reply entries kept in a list, most recent first, with a hash index from key to
 * list node. Splicing and erasing list nodes leave the other iterators valid, so the index stays
 * correct as nodes move. _bytes tracks the summed size of every stored entry; insert, erase_at and
 * append keep it current. A time-named empty entry inserted once a second pushes untouched entries
 * toward the back, where insert evicts them.
 */
#include "navi/http/mem_store.h"

#include <cstdio>

namespace http {

int mem_cache_capacity = 100;

mem_cache_store& mem_cache_store::ins() {
    // Built on first use, so mem_cache_capacity must be set before the first call.
    static mem_cache_store store(mem_cache_capacity);
    return store;
}

mem_cache_store::mem_cache_store(int capacity, std::size_t entry_bytes, std::size_t total_bytes)
    : _capacity(capacity), _entry_bytes(entry_bytes), _total_bytes(total_bytes) {}

mem_entry_ptr mem_cache_store::find(const std::string& key, bool touch) {
    auto it = _index.find(key);
    if (it == _index.end())
        return mem_entry_ptr();
    if (touch)
        _list.splice(_list.begin(), _list, it->second);
    return it->second->second;
}

void mem_cache_store::insert(const std::string& key, const mem_entry_ptr& value) {
    // Removing an old entry first keeps its bytes and index node from being counted twice.
    erase(key);
    _list.emplace_front(key, value);
    _index[key] = _list.begin();
    // Stamp entries are null and carry no bytes.
    if (value)
        _bytes += value->bytes.size();
    // Only one entry leaves per insert, because each insert adds only one.
    if (static_cast<long>(_list.size()) > _capacity)
        erase_at(std::prev(_list.end()));
}

void mem_cache_store::erase_at(entry_list::iterator it) {
    if (it->second)
        _bytes -= it->second->bytes.size();
    _index.erase(it->first);
    _list.erase(it);
}

void mem_cache_store::erase(const std::string& key) {
    auto it = _index.find(key);
    if (it != _index.end())
        erase_at(it->second);
}

void mem_cache_store::erase_if(const std::string& key, const mem_entry_ptr& value) {
    auto it = _index.find(key);
    // A different entry under the same key, such as one inserted again later, stays.
    if (it != _index.end() && it->second->second == value)
        erase_at(it->second);
}

bool mem_cache_store::append(const std::string& key, const mem_entry_ptr& value, const char* data,
                             std::size_t size) {
    auto it = _index.find(key);
    // The writer's entry must still be the one stored under the key; an evicted or replaced one
    // takes no more bytes.
    if (!value || it == _index.end() || it->second->second != value)
        return false;
    // The entry itself is erased when it alone would pass a limit, so that a half-written reply is
    // not left behind.
    if (value->bytes.size() + size > _entry_bytes || size > _total_bytes) {
        erase_at(it->second);
        return false;
    }
    // Older entries make room; the one being filled stays.
    while (_bytes + size > _total_bytes) {
        auto victim = std::prev(_list.end());
        // With a total of 20 and entries a and b already holding 8 each, appending 8 to c evicts a
        // from the back, leaving 16.
        if (victim == it->second) {
            // When only the filling entry is left and it still does not fit, it is erased.
            if (victim == _list.begin()) {
                erase_at(victim);
                return false;
            }
            victim = std::prev(victim);
        }
        erase_at(victim);
    }
    value->bytes.insert(value->bytes.end(), data, data + size);
    _bytes += size;
    return true;
}

// A second stamp in the same second replaces the first, so it ages nothing.
void mem_cache_store::stamp(std::time_t now) { insert(stamp_text(now), mem_entry_ptr()); }

std::vector<std::string> mem_cache_store::keys() const {
    std::vector<std::string> out;
    for (const auto& e : _list)
        out.push_back(e.first);
    return out;
}

std::string stamp_text(std::time_t now) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    // A time that cannot be converted gives an empty string.
    if (!localtime_r(&now, &t))
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d", t.tm_year + 1900, MONTHS[t.tm_mon],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

void stamp_mem_cache() { mem_cache_store::ins().stamp(std::time(nullptr)); }

}  // namespace http
