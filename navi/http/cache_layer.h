// The cache layers of an exchange.  A layer wraps one cache around both
// channels of the exchange: on the upstream side the cache may answer the
// exchange itself (the request is swallowed and acknowledged, the upstream
// channel is never used and so never connects); on the browser side it may copy
// the reply while it is forwarded.  Each layer decides once, on its first read
// or write: the strategies then see a complete request head, and the browser
// side sees the reply's status and headers.
//
//   io_pair p(local, remote);
//   p.add_cache(file); p.add_cache(mem); p.add_cache(local_file);
//   // consulted for answering: local file, memory, file
#pragma once

#include <boost/asio/io_service.hpp>

#include "navi/http/cache_stg.h"
#include "navi/http/caches_ctrl.h"

#ifndef HTTP_INFO
#define HTTP_INFO(aspect, func) HTTP_LOG(aspect, log_def::info, "[info : ", func)
#endif

namespace http {

class cache_base : public cache {
public:
    cache_base(boost::asio::io_service& ios, cache_stg_ptr stg) : stg(stg), ios(ios) {}

    // Posts the handler with `size` bytes and no error.
    void post_over(const char* data, unsigned size, io_handler handler) override;
    void set_error(const boost::system::error_code& code) override { ec = code; }

    // A reply that runs until the upstream closes is being stored: the layer
    // tells the cache when the upstream ended, and how many bytes of that last
    // read are still to be forwarded.
    virtual bool wants_upstream_end() const { return false; }
    virtual void upstream_ended(unsigned tail) {}

    cache_stg_ptr stg;
    boost::asio::io_service& ios;
    boost::system::error_code ec;

protected:
    void post_io(const io_handler& handler, const boost::system::error_code& code, unsigned bytes);
};

// The request carries credentials (an Authorization header): the caches that
// many requests share neither answer it nor store its reply, so no request is
// answered with what other credentials were given.
bool carries_credentials(const request& req);

// The upstream side of a layer.
class remote_cache_bio : public arsync_io {
public:
    remote_cache_bio(arsync_io_ptr inner, cache_ptr cache);

    void read(char* buffer, unsigned size, io_handler handler) override;
    void write(char* data, unsigned size, io_handler handler) override;
    bool has_ready_bytes() const override;
    void close() override { inner->close(); }
    void set_error(const boost::system::error_code& code) override;

    int decision = 2;  // 2 not asked yet, 1 the cache answers, 0 pass through
    cache_ptr cache;
    arsync_io_ptr inner;

private:
    bool decide();
    cache_base* _base;
};

// The browser side of a layer.
class local_cache_bio : public arsync_io {
public:
    local_cache_bio(arsync_io_ptr inner, cache_ptr cache) : cache(cache), inner(inner) {}

    void read(char* buffer, unsigned size, io_handler handler) override { inner->read(buffer, size, handler); }
    void write(char* data, unsigned size, io_handler handler) override;
    // The parts go on to the browser as they lie; a storing cache gets them
    // joined, as one write, as through `write`.
    void write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) override;
    void write_parts_more(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) override;
    void close() override { inner->close(); }
    void set_error(const boost::system::error_code& code) override;

    int decision = 2;  // 2 not asked yet, 1 the cache stores, 0 pass through

private:
    // Asks the cache once whether it stores this reply.
    bool decide();
    void store(const char* data, unsigned size);
    void store_parts(const boost::asio::const_buffer* parts, std::size_t count);
    cache_ptr cache;
    arsync_io_ptr inner;
};

}  // namespace http
