/*
 * Implements both sides of a cache layer and the completion posting that caches share.
 * io_pair::add_cache wraps the pair's current channels in a new layer, so the cache added last is
 * asked first. The upstream side asks use_cache once: on yes, writes are acknowledged without
 * being sent and reads come from the cache; otherwise calls go to the inner channel. The browser
 * side asks create_cache once, and on yes it copies every write into the cache before forwarding
 * it. Completions from cache_base are posted to its io_service, never run inside the call.
 */
#include "navi/http/cache_layer.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace http {

// True as soon as any header is of kind AUTHORIZATION; a request with no headers gives false.
bool carries_credentials(const request& req) {
    for (const header_ptr& h : req.headers)
        if (h->kind == AUTHORIZATION)
            return true;
    return false;
}

void io_pair::add_cache(const cache_ptr& c) {
    // One allocation each, object and count together: a chain is built per exchange.
    local = boost::make_shared<local_cache_bio>(local, c);
    // Each call wraps whatever the previous call left, so the last cache added is outermost on
    // both sides.
    remote = boost::make_shared<remote_cache_bio>(remote, c);
}

void cache_base::post_io(const io_handler& handler, const boost::system::error_code& code, unsigned bytes) {
    // Posting makes the handler run later from the io loop, so a caller never re-enters its own
    // handler before it returns.
    boost::asio::post(ios, [handler, code, bytes]() { handler(io_over_evt(code, bytes)); });
}

// The data is ignored and the whole size is reported as written; this is how an answering layer
// swallows the request.
void cache_base::post_over(const char*, unsigned size, io_handler handler) {
    post_io(handler, boost::system::error_code(), size);
}

remote_cache_bio::remote_cache_bio(arsync_io_ptr inner, cache_ptr cache)
    : cache(cache), inner(inner), _base(dynamic_cast<cache_base*>(cache.get())) {}

bool remote_cache_bio::decide() {
    if (decision == 2)
        decision = cache->use_cache() ? 1 : 0;  // a throw leaves it undecided
    // Once set to 0 or 1 the decision never changes, so use_cache is asked at most once per
    // successful decision.
    return decision == 1;
}

void remote_cache_bio::write(char* data, unsigned size, io_handler handler) {
    if (decide())
        cache->post_over(data, size, handler);
    else
        inner->write(data, size, handler);
}

void remote_cache_bio::read(char* buffer, unsigned size, io_handler handler) {
    // Taken before decide, so "use cache" is logged only by the read that made the decision.
    const bool first = decision == 2;
    if (decide()) {
        if (first) {
            HTTP_INFO(log_def::asp_fps, "http::remote_cache_bio::read") << "use cache ";
        }
        cache->read(buffer, size, handler);
        return;
    }
    if (!_base || !_base->wants_upstream_end()) {
        inner->read(buffer, size, handler);
        return;
    }
    // The end of the upstream's stream ends the reply being stored.
    cache_ptr keep = cache;
    cache_base* base = _base;
    // keep holds the cache inside the completion, so base still points to a live object when the
    // read ends; an eof or a clean zero-byte read counts as the end, and its bytes are passed on
    // as the tail before the handler runs.
    inner->read(buffer, size, [keep, base, handler](io_over_evt evt) {
        if (evt.ec == boost::asio::error::eof || (!evt.ec && evt.bytes == 0))
            base->upstream_ended(evt.bytes);
        handler(evt);
    });
}

bool remote_cache_bio::has_ready_bytes() const {
    if (decision == 1)
        return cache->has_ready_bytes();
    // Undecided gives false even if the cache holds bytes.
    return decision == 0 && inner->has_ready_bytes();
}

void remote_cache_bio::set_error(const boost::system::error_code& code) {
    ec = code;
    inner->set_error(code);
    // The error reaches both the channel and the cache, whichever one is answering.
    cache->set_error(code);
}

bool local_cache_bio::decide() {
    if (decision == 2)
        decision = cache->create_cache() ? 1 : 0;
    return decision == 1;
}

void local_cache_bio::store(const char* data, unsigned size) {
    // The copy is made at once, before the inner write is even started, so the cache holds the
    // bytes before the browser write completes.
    cache->write(data, size);
    HTTP_INFO(log_def::asp_fps, "http::local_cache_bio::write") << "create cache ! len: " << size;
}

void local_cache_bio::write(char* data, unsigned size, io_handler handler) {
    if (decide())
        store(data, size);
    // The write always goes on to the browser; storing only adds a copy.
    inner->write(data, size, handler);
}

void local_cache_bio::store_parts(const boost::asio::const_buffer* parts, std::size_t count) {
    if (count == 1) {
        // A single part is stored as it lies, with no copy.
        store(static_cast<const char*>(parts[0].data()), static_cast<unsigned>(parts[0].size()));
        return;
    }
    // Several parts become one string, so the cache sees one write per call: a 19-byte head and a
    // 3-byte body give one store of 22 bytes.
    const std::string joined = join_parts(parts, count);
    store(joined.data(), static_cast<unsigned>(joined.size()));
}

void local_cache_bio::write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) {
    if (decide())
        store_parts(parts, count);
    // The parts go on unchanged; only the cache gets them joined.
    inner->write_parts(parts, count, std::move(handler));
}

void local_cache_bio::write_parts_more(const boost::asio::const_buffer* parts, std::size_t count,
                                       io_handler handler) {
    if (decide())
        store_parts(parts, count);
    inner->write_parts_more(parts, count, std::move(handler));
}

void local_cache_bio::set_error(const boost::system::error_code& code) {
    ec = code;
    inner->set_error(code);
    cache->set_error(code);
}

}  // namespace http
