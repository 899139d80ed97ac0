/*
 * A byte-driven state machine over a forwarded reply. feed hands the data to step repeatedly; each
 * call consumes part of the data and moves the state from the head through one body framing (a
 * length, chunk lines and data, a trailer, or until close) to done. Once the final head's blank
 * line is seen, start_body picks the framing from the response record, not from the bytes. An
 * overlong line, bad chunk framing or any byte after done moves the state to broken, which
 * swallows the rest. complete accepts done, or an until-close body whose upstream has closed with
 * all of its tail fed.
 */
#include "navi/http/reply_meter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "navi/http/resp_walle.h"

namespace http {

namespace {
// Longest chunk-size or trailer line accepted; a longer one breaks the meter.
const std::size_t MAX_LINE = 8192;

// Only called on characters that passed isxdigit, so "A" or "a" gives 10.
unsigned hex_value(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? unsigned(c - '0')
                                                       : unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}
}  // namespace

reply_meter::reply_meter(response_ptr resp, const std::string& method) : _resp(resp), _method(method) {}

bool reply_meter::complete() const { return _state == done || (_state == until_close && _closed && _tail == 0); }

void reply_meter::feed(const char* data, std::size_t size) {
    // Counts every byte fed, including bytes after the meter broke.
    _total += size;
    // Every state consumes at least one byte when size is positive, so this loop always ends.
    while (size > 0 && _state != broken) {
        const std::size_t used = step(data, size);
        data += used;
        size -= used;
    }
}

int reply_meter::head_status() const {
    // "HTTP/1.x NNN": the three digits after the first blank.
    const std::size_t blank = _status_line.find(' ');
    // With only the first 16 head bytes kept, a short status line such as "HTTP/1.1 1" gives 0
    // rather than a misread code.
    if (blank == std::string::npos || blank + 4 > _status_line.size())
        return 0;
    int code = 0;
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        const char c = _status_line[i];
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

void reply_meter::start_body() {
    // A HEAD reply or a bodiless status is done at once, even with a Content-Length such as the
    // 304 with 500 in the tests.
    if (resp::is_bodiless(_method, _resp->status)) {
        _state = done;
    } else if (_resp->is_chunked()) {
        _state = chunk_size;
    } else {
        const int len = _resp->content_length();
        _left = len > 0 ? static_cast<std::uint64_t>(len) : 0;
        // A negative length, as for a record without one, reads until close; 0 is done; otherwise
        // `_left` counts down.
        _state = len < 0 ? until_close : (len == 0 ? done : length);
    }
}

// Appends to the current line up to its LF; `ended` when the LF was taken.
std::size_t reply_meter::take_line(const char* data, std::size_t size, bool& ended) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
    const std::size_t n = lf ? static_cast<std::size_t>(lf - data) + 1 : size;
    // The LF is consumed but not stored and a CR is kept, so a CRLF-ended empty line reads as
    // "\r".
    _line.append(data, lf ? n - 1 : n);
    ended = lf != nullptr;
    // Checked even when the LF was found, so an overlong complete line still breaks.
    if (_line.size() > MAX_LINE)
        _state = broken;
    return n;
}

std::size_t reply_meter::step(const char* data, std::size_t size) {
    // Matched one byte at a time with `_head_match` carried between feeds, so a head cut as "\r\n"
    // + "\r\n" still ends.
    static const char END[] = "\r\n\r\n";
    switch (_state) {
    case head:
        for (std::size_t i = 0; i < size; ++i) {
            if (_status_line.size() < STATUS_PREFIX)
                _status_line.push_back(data[i]);
            if (data[i] == END[_head_match])
                ++_head_match;
            else
                _head_match = data[i] == '\r' ? 1 : 0;
            if (_head_match == 4) {
                // An interim reply (read from its own bytes: the record holds
                // the final one by now) is followed by another head.
                if (resp::is_interim(head_status())) {
                    // Only the local match state resets; the response record keeps the final
                    // reply's framing.
                    _head_match = 0;
                    _status_line.clear();
                } else {
                    start_body();
                }
                // Stops at the blank line, so body bytes in the same piece go through the next
                // step with the new state.
                return i + 1;
            }
        }
        return size;
    case until_close:
        // Before the close every byte is body; after it, at most `_tail` more bytes may arrive.
        if (_closed) {
            // More bytes than the last read brought: not the reply we followed.
            if (size > _tail)
                _state = broken;
            else
                _tail -= size;
        }
        return size;
    case length:
    case chunk_data: {
        // Takes no more than the length or chunk still owes; the rest of the piece goes to the
        // next state.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(_left, size));
        _left -= n;
        if (_left == 0)
            _state = _state == length ? done : chunk_crlf;
        return n;
    }
    case chunk_crlf:
    case chunk_size: {
        bool ended = false;
        const std::size_t n = take_line(data, size, ended);
        if (!ended || _state == broken)
            return n;
        if (_state == chunk_crlf) {
            // The chunk data must be followed by exactly CR LF: "helloXX\r\n" leaves the line
            // "XX\r" and breaks.
            _state = _line == "\r" ? chunk_size : broken;
        } else {
            std::uint64_t value = 0;
            std::size_t digits = 0;
            // Reads leading hex digits only, so extensions are ignored: "A;x=1" gives 10.
            for (; digits < _line.size() && std::isxdigit(static_cast<unsigned char>(_line[digits])); ++digits) {
                value = value * 16 + hex_value(_line[digits]);
                // Stops as soon as the value passes 0x7fffffff, before it can overflow; that size
                // then breaks the meter.
                if (value > 0x7fffffff)
                    break;
            }
            if (digits == 0 || value > 0x7fffffff) {
                _state = broken;
            } else {
                _left = value;
                // A zero-size chunk ends the data, and trailer lines follow.
                _state = value == 0 ? trailer : chunk_data;
            }
        }
        _line.clear();
        return n;
    }
    case trailer: {
        bool ended = false;
        const std::size_t n = take_line(data, size, ended);
        if (ended && _state != broken) {
            // Trailer lines such as "T: 1" are skipped until an empty line ends the message.
            if (_line.empty() || _line == "\r")
                _state = done;
            _line.clear();
        }
        return n;
    }
    case done:
        // Bytes after the end of the message: not a reply we can keep.
        _state = broken;
        return size;
    case broken:
        return size;
    }
    return size;
}

}  // namespace http
