// The proxy's asynchronous byte channel: what the exchange relay reads from and
// writes to, on the browser side and on the upstream side alike.  Sockets
// (socket_io.h) and the cache layers implement it.
//
// Completions always run on the proxy thread; the buffer belongs to the caller
// and stays valid until its handler has run.  Callers keep at most one read and
// one write of a channel outstanding at a time.
#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "navi/http/walle_base.h"

namespace http {

// The parts' bytes, in order, in one string.
inline std::string join_parts(const boost::asio::const_buffer* parts, std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i)
        joined.append(static_cast<const char*>(parts[i].data()), parts[i].size());
    return joined;
}

class arsync_io {
public:
    // One read of at most `size` bytes into `buffer`.
    virtual void read(char* buffer, unsigned size, io_handler handler) = 0;
    // Writes all `size` bytes.
    virtual void write(char* data, unsigned size, io_handler handler) = 0;
    // Writes every byte of the parts in order as one write: one completion
    // with the total.  The parts' bytes stay valid until the handler has run;
    // the array itself only during the call.  This default joins them and
    // hands them to `write`; a channel that can send them as they lie
    // (a gathered send) overrides it.
    virtual void write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) {
        boost::shared_ptr<std::string> joined = boost::make_shared<std::string>(join_parts(parts, count));
        write(&(*joined)[0], static_cast<unsigned>(joined->size()),
              [joined, handler](io_over_evt evt) { handler(evt); });
    }
    // As write_parts, with word that more bytes follow at once: a socket may
    // hold these back to leave in one go with the following ones.  What it
    // holds leaves with its next plain write, before its next read and at its
    // close, so nothing is held back while a peer is waited on.
    virtual void write_parts_more(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) {
        write_parts(parts, count, std::move(handler));
    }
    // A read would get bytes at once, with no peer to wait on (a cache that
    // answers the exchange from what it holds).
    virtual bool has_ready_bytes() const { return false; }
    virtual void close() = 0;
    // The code the exchange ended with (the cache layers act on it).
    virtual void set_error(const boost::system::error_code& code) { ec = code; }
    virtual ~arsync_io() = default;

    boost::system::error_code ec;
};
typedef boost::shared_ptr<arsync_io> arsync_io_ptr;

}  // namespace http
