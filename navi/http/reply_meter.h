// Follows the bytes of one reply as they are forwarded to the browser and
// tells whether the whole message went by: the head up to its empty line, then
// the body as the response record frames it (no body, a length, chunks, or
// until the upstream closed).  A cache keeps an entry only when its meter says
// complete, so a reply cut short by any path (an error, a stop, a crash) never
// becomes an entry that is served as whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "navi/http/http_msg.h"

namespace http {

class reply_meter {
public:
    // `method` is the request's: a reply to HEAD has no body.
    reply_meter(response_ptr resp, const std::string& method);

    void feed(const char* data, std::size_t size);
    // The upstream closed its side; `tail` bytes of its last read are still to
    // be fed.  A body that runs until the close is complete once they were.
    void upstream_closed(std::size_t tail = 0) {
        _closed = true;
        _tail = tail;
    }
    // The body runs until the upstream closes (known once the head went by).
    bool until_closed() const { return _state == until_close; }
    bool complete() const;

    std::size_t total() const { return _total; }
    // The response's status, known once the head has passed.
    bool head_done() const { return _state != head; }

private:
    enum state_t { head, until_close, length, chunk_size, chunk_data, chunk_crlf, trailer, done, broken };

    void start_body();
    // Status code of the head being followed, from its first bytes; 0 if none.
    int head_status() const;
    std::size_t step(const char* data, std::size_t size);
    std::size_t take_line(const char* data, std::size_t size, bool& ended);

    response_ptr _resp;
    std::string _method;
    state_t _state = head;
    int _head_match = 0;       // bytes of "\r\n\r\n" matched so far
    std::uint64_t _left = 0;   // body or chunk bytes still to come
    std::string _line;         // chunk size or trailer line so far
    enum { STATUS_PREFIX = 16 };
    std::string _status_line;  // first bytes of the head being followed
    bool _closed = false;
    std::size_t _tail = 0;
    std::size_t _total = 0;
};

}  // namespace http
