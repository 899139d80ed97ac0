// The seam between a connection and the cache layers.
//
// For every exchange the connection asks its chain kind (caches_ctrl) for the
// two channels the relay talks to: make_bios wraps the connection's browser-side
// and upstream-side channels in the chain's layers and answers them as an
// io_pair.  An exchange that ended with an error is told to both channels
// through set_error, so every layer can drop what it stored.
//
// The layers themselves (cache_base, local_cache_bio, remote_cache_bio and
// io_pair::add_cache) and the chain kinds live with the caches; this header
// holds what the connection and the relay need, and the chain that relays
// everything unchanged.
#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "navi/http/arsync_io.h"
#include "navi/http/http_msg.h"

namespace http {

// One cache of a chain, wrapped around both channels of an exchange.
class cache {
public:
    // Cached bytes into the caller's buffer; the handler runs later, from the
    // event loop, never inside the call.  The bytes are copied inside the call:
    // after a stop the relay that owns the buffer may be gone before the
    // handler runs.
    virtual void read(char* buffer, unsigned size, io_handler handler) = 0;
    // While it answers: bytes of its answer are left to read.
    virtual bool has_ready_bytes() const { return false; }
    // Copies one chunk of the reply being forwarded.
    virtual void write(const char* data, unsigned size) = 0;
    // Acknowledges a swallowed upstream write of `size` bytes, later.
    virtual void post_over(const char* data, unsigned size, io_handler handler) = 0;
    // Should this cache store the reply of this exchange.
    virtual bool create_cache() = 0;
    // Should this cache answer this exchange.
    virtual bool use_cache() = 0;
    // The code the exchange ended with.
    virtual void set_error(const boost::system::error_code& ec) = 0;
    virtual ~cache() = default;
};
typedef boost::shared_ptr<cache> cache_ptr;

// The two channels of one exchange as the relay sees them.
struct io_pair {
    io_pair() = default;
    io_pair(const arsync_io_ptr& l, const arsync_io_ptr& r) : local(l), remote(r) {}

    // Wraps both channels in one more layer of `c` (the outermost from now on).
    // Defined with the cache layers.
    void add_cache(const cache_ptr& c);

    arsync_io_ptr local;   // browser side
    arsync_io_ptr remote;  // upstream side
};

// A chain kind: held by the proxy service and every connection, asked once per
// exchange.
class caches_ctrl {
public:
    virtual io_pair make_bios(boost::asio::io_service& ios, arsync_io_ptr local, arsync_io_ptr remote,
                              request_ptr request, response_ptr response) = 0;
    virtual ~caches_ctrl() = default;
};
typedef boost::shared_ptr<caches_ctrl> caches_ctrl_ptr;

// No layer at all: the relay talks to the connection's own channels.
class pass_caches_ctrl : public caches_ctrl {
public:
    io_pair make_bios(boost::asio::io_service& ios, arsync_io_ptr local, arsync_io_ptr remote,
                      request_ptr request, response_ptr response) override {
        return io_pair(local, remote);
    }
};

}  // namespace http
