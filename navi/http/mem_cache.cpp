/*
 * Answers one exchange from, or records it into, a shared in-memory store of replies keyed by the
 * strategy's cache key. use_cache picks a complete entry and read copies it out from a cursor.
 * create_cache puts an empty entry in the store before any byte arrives, and write appends to it
 * through the store. A reply meter decides when the entry is complete, either from the reply's
 * framing or from upstream_ended. A writer that errors or is destroyed before completion erases
 * its own entry.
 */
#include "navi/http/mem_cache.h"

#include <algorithm>
#include <cstring>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/error.hpp>


namespace http {

// Without a given store the process-wide one is used; tests pass their own so entries do not leak
// between them.
mem_cache::mem_cache(boost::asio::io_service& ios, boost::shared_ptr<http_stg_base> stg, mem_cache_store* store)
    : cache_base(ios, stg), _store(store ? *store : mem_cache_store::ins()), _records(stg) {}

mem_cache::~mem_cache() {
    // Runs only for a writer whose entry never completed or was dropped; the message depends on
    // whether an error code was recorded.
    if (_writer && !_settled)
        drop(ec ? "clean mem cache : " : "clean unfinished mem cache : ");
}

std::string mem_cache::entry_key() {
    // Only the key is used; an empty key makes both use_cache and create_cache refuse.
    std::string k, prefix;
    stg->cache_key(k, prefix);
    return k;
}

bool is_conditional(const request& req) {
    // Names compare case-insensitively, so "if-none-match" counts too.
    for (const header_ptr& h : req.headers)
        if (boost::algorithm::iequals(h->name, "If-Modified-Since") ||
            boost::algorithm::iequals(h->name, "If-None-Match"))
            return true;
    return false;
}

bool mem_cache::use_cache() {
    if (!stg->use_cache() || carries_credentials(*_records->request))
        return false;
    const std::string k = entry_key();
    if (k.empty())
        return false;
    // Touching moves a hit to the front, so stamps must pass it again before it ages out.
    mem_entry_ptr entry = _store.find(k, true);  // touched only when present
    // An incomplete entry is still being filled by another exchange and is not served.
    if (!entry || entry->bytes.empty() || !entry->complete)
        return false;
    if (entry->status == 304 && !is_conditional(*_records->request))
        return false;
    // buffer shares the entry with the store, so a later eviction does not pull bytes away from
    // this reader.
    buffer = entry;
    pos = 0;
    key = k;
    _answering = true;
    HTTP_INFO(log_def::asp_fps, "http::mem_cache::use_cache") << "use mem cache!";
    return true;
}

bool mem_cache::create_cache() {
    // A reply this cache answers with is its own entry: nothing to store.
    if (_answering)
        return false;
    if (!stg->create_cache() || carries_credentials(*_records->request))
        return false;
    const std::string k = entry_key();
    // An existing key, finished or still filling, blocks a second writer.
    if (k.empty() || _store.contains(k))
        return false;
    response& resp = *_records->response;
    // A chunked reply has no length up front; its size is checked piece by piece in append
    // instead.
    if (!resp.is_chunked() && resp.content_length() > static_cast<int>(mem_cache_store::entry_limit))
        return false;
    buffer.reset(new mem_entry);
    buffer->status = resp.status;
    // Inserted while still empty, so other exchanges see the key at once.
    _store.insert(k, buffer);
    key = k;
    _writer = true;
    _meter.emplace(_records->response, _records->request->method);
    HTTP_INFO(log_def::asp_fps, "http::mem_cache::create_cache") << "create mem cache!";
    return true;
}

void mem_cache::write(const char* data, unsigned size) {
    if (!_writer || _settled)
        return;
    // Fails when the entry passes the byte limits or was evicted or replaced; the reply still goes
    // to the browser.
    if (!_store.append(key, buffer, data, size)) {
        // Too big for memory, or pushed out meanwhile: relayed, not kept.
        _settled = true;
        buffer.reset();
        return;
    }
    _meter->feed(data, size);
    check_complete();
}

void mem_cache::check_complete() {
    if (_meter->complete()) {
        buffer->complete = true;
        _settled = true;
    }
}

// Only a reply whose end is the upstream closing needs that signal to become complete.
bool mem_cache::wants_upstream_end() const { return _writer && !_settled && _meter->until_closed(); }

void mem_cache::upstream_ended(unsigned tail) {
    if (!_writer || _settled)
        return;
    _meter->upstream_closed(tail);
    check_complete();
}

void mem_cache::drop(const char* why) {
    // erase_if leaves alone a newer entry stored under the same key.
    _store.erase_if(key, buffer);
    _settled = true;
    HTTP_DBG(log_def::asp_fps, "http::mem_cache::~mem_cache") << why << key;
}

void mem_cache::set_error(const boost::system::error_code& code) {
    cache_base::set_error(code);
    // Only an unsettled writer drops on error; a reader's error leaves the good entry in place.
    if (code && _writer && !_settled)
        drop("clean mem cache : ");
}

void mem_cache::read(char* out, unsigned size, io_handler handler) {
    // With 78 stored bytes and reads of 40, the first read copies 40 and the second 38, leaving
    // pos at 78.
    const std::size_t have = buffer && buffer->bytes.size() > pos ? buffer->bytes.size() - pos : 0;
    const std::size_t n = std::min<std::size_t>(size, have);
    if (n > 0)
        std::memcpy(out, buffer->bytes.data() + pos, n);
    pos += n;
    // A read that finds nothing left reports eof, which ends the replay.
    post_io(handler, n == 0 ? boost::system::error_code(boost::asio::error::eof) : boost::system::error_code(),
            static_cast<unsigned>(n));
}

}  // namespace http
