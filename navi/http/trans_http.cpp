#include "navi/http/trans_http.h"

#include <cstring>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "navi/http/main_log.h"
#include "navi/http/proxy_err.h"
#include "navi/shell_utls.h"

namespace http {

namespace {

bool has_control_byte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool has_user_info(const std::string& authority) { return authority.find('@') != std::string::npos; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The host and the port text of an authority, as ranges inside it.
struct host_and_port {
    const char* host;
    std::size_t host_len;
    const char* port;
    std::size_t port_len;
};

host_and_port split_authority(const std::string& text) {
    std::size_t first = text.rfind('@');
    first = first == std::string::npos ? 0 : first + 1;
    // The port's ":" is the last one, unless it lies inside an IPv6 literal.
    std::size_t colon = text.rfind(':');
    const std::size_t bracket = text.rfind(']');
    if (colon != std::string::npos && (colon < first || (bracket != std::string::npos && colon < bracket)))
        colon = std::string::npos;
    host_and_port parts;
    parts.host = text.data() + first;
    parts.host_len = (colon == std::string::npos ? text.size() : colon) - first;
    parts.port = colon == std::string::npos ? "" : text.data() + colon + 1;
    parts.port_len = colon == std::string::npos ? 0 : text.size() - colon - 1;
    if (parts.port_len == 0) {
        parts.port = "80";
        parts.port_len = 2;
    }
    return parts;
}

// The port as a number ("080" is 80); -1 when it is not all digits or above 65535.
long port_number(const char* text, std::size_t len) {
    long value = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
        if (value > 65535)
            return -1;
    }
    return value;
}

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool ip_literal_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// An authority: a host name (letters, digits, "-" and "_" in labels parted by
// single dots, one final dot allowed) or an IPv6 literal in brackets, then an
// optional ":" and port up to 65535; one look over it.  Anything else (a
// blank, a "%", an empty label, a stray byte) is read as one name here and may
// be read as another by a resolver or the upstream.
bool valid_authority(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p != end && *p == '[') {
        const char* q = p + 1;
        while (q != end && ip_literal_byte(*q))
            ++q;
        if (q == end || *q != ']' || q == p + 1)
            return false;
        p = q + 1;
    } else {
        const char* const first = p;
        bool label_empty = true;
        for (; p != end && *p != ':'; ++p) {
            if (*p == '.') {
                if (label_empty)
                    return false;
                label_empty = true;
            } else if (name_byte(*p)) {
                label_empty = false;
            } else {
                return false;
            }
        }
        if (p == first)
            return false;
    }
    if (p == end)
        return true;
    return *p == ':' && port_number(p + 1, static_cast<std::size_t>(end - p - 1)) >= 0;
}

// The host without the one final dot of a fully qualified name.
std::size_t host_len_without_dot(const host_and_port& a) {
    return a.host_len != 0 && a.host[a.host_len - 1] == '.' ? a.host_len - 1 : a.host_len;
}

}  // namespace

bool same_authority(const std::string& a, const std::string& b) {
    const host_and_port x = split_authority(a), y = split_authority(b);
    const std::size_t len = host_len_without_dot(x);
    if (len != host_len_without_dot(y))
        return false;
    const long px = port_number(x.port, x.port_len), py = port_number(y.port, y.port_len);
    if (px < 0 || py < 0 ? x.port_len != y.port_len || std::memcmp(x.port, y.port, x.port_len) != 0 : px != py)
        return false;
    for (std::size_t i = 0; i < len; ++i)
        if (ascii_lower(x.host[i]) != ascii_lower(y.host[i]))
            return false;
    return true;
}

boost::system::error_code refusal_of(const request& req) {
    if (req.method == "CONNECT")
        return proxy_errc::connect_method;
    // A second Host would be read one way here (keys, the local check, where
    // the request goes) and another way upstream; so would a Content-Length
    // beside an empty one, which this proxy skips and another reader may take
    // for the length.  (A malformed line never gets here: its parse failed.)
    const header* host = nullptr;
    int lengths = 0;
    bool empty_length = false;
    for (const header_ptr& h : req.headers)
        if (h->kind == HOST) {
            if (host)
                return proxy_errc::bad_head;
            host = h.get();
        } else if (h->kind == CONTENT_LENGTH) {
            ++lengths;
            empty_length = empty_length || h->value.empty();
        }
    if (empty_length && lengths > 1)
        return proxy_errc::bad_head;
    // An HTTP/1.0 client may leave Host out: an absolute target names the host
    // all the same.  HTTP/1.1 asks for a Host in every request.
    if (!host && !(req.absolute_target && req.version == "HTTP/1.0"))
        return proxy_errc::no_host;
    // Keys and cache folders are built from these texts, and a text conversion
    // ends at a NUL: two addresses must never meet in one entry.
    if (has_control_byte(req.uri))
        return proxy_errc::bad_target;
    // A path or an absolute address: another form ("http:/x.test/a") is keyed
    // under the Host here and may be read as another host upstream.
    if (!req.absolute_target && (req.uri.empty() || req.uri[0] != '/') && !(req.uri == "*" && req.method == "OPTIONS"))
        return proxy_errc::bad_target;
    // An absolute target's host is the request's: it must name one (an "http"
    // address with an empty host is invalid) and be as clean as a Host.
    // No game needs user information, and with it the host is not where the
    // authority begins ("u@wendra.local", "evil.test%5C@wendra.local"): such
    // a request goes nowhere rather than to a host read the wrong way.
    if (req.absolute_target) {
        if (has_user_info(req.target_authority))
            return proxy_errc::bad_authority;
        if (!valid_authority(req.target_authority))
            return proxy_errc::bad_target;
        // Straight to the origin every "http" target has its origin form by
        // now: one still absolute names another scheme, and "https://" would
        // leave in clear to port 80.  A browser asks for https with CONNECT.
        if (!use_upstream_proxy && (req.uri.empty() || req.uri[0] != '/'))
            return proxy_errc::not_http;
    }
    // Browsers send the target's authority again as Host: checked above.
    if (host && !(req.absolute_target && host->value == req.target_authority)) {
        if (has_user_info(host->value))
            return proxy_errc::bad_authority;
        if (!valid_authority(host->value))
            return proxy_errc::bad_target;
        // The Host goes upstream as it came, and the parser cannot put the
        // target's in its place: a Host that names another host would reach
        // the target's address in that host's name, and its reply would be
        // filed under the target's host.
        if (req.absolute_target && !same_authority(req.target_authority, host->value))
            return proxy_errc::bad_authority;
    }
    return boost::system::error_code();
}

parser_pair::parser_pair(boost::asio::io_service& ios) : requ(ios), resp(ios) {
    requ.sig_begin.connect([this]() {
        if (on_begin)
            on_begin();
    });
}

trans_http::trans_http(boost::asio::io_service& ios, parser_pair_ptr parsers)
    : request(boost::allocate_shared<http::request>(small_alloc<http::request>())),
      response(boost::allocate_shared<http::response>(small_alloc<http::response>())),
      _parsers(parsers ? parsers : boost::make_shared<parser_pair>(ios)), _requ(_parsers->requ),
      _resp(_parsers->resp), _ios(ios) {
    _requ.recycle();
    _resp.recycle();
    _parsers->begin_owner = this;
    _parsers->on_begin = [this]() {
        if (hooks.begin)
            hooks.begin();
    };
}

trans_http::~trans_http() {
    // The machines may already serve the connection's next exchange.
    if (_parsers->begin_owner == this) {
        _parsers->on_begin.clear();
        _parsers->begin_owner = nullptr;
    }
}

void trans_http::dispatch(const step_fn& step, const boost::system::error_code& ec) {
    boost::weak_ptr<trans_http> weak = shared_from_this();
    boost::asio::post(_ios, [weak, step, ec]() {
        // A relay that its connection already let go of takes no more steps.
        if (boost::shared_ptr<trans_http> self = weak.lock())
            wdra::err_hander::call_proc([&]() { step(ec); }, main_log());
    });
}

void trans_http::start(arsync_io_ptr local, arsync_io_ptr remote, record_unit_ptr record, over_func over) {
    _local = local;
    _remote = remote;
    _record = record;
    _over = over;
    _requ_step = [this](const boost::system::error_code& ec) { start_requ(ec); };
    dispatch(_requ_step, boost::system::error_code());
}

void trans_http::finish(const boost::system::error_code& ec) {
    // Every caller runs in a posted step (a parser's completion or the first
    // step): the connection may let go of this relay inside `over`.
    if (_over_called)
        return;
    _over_called = true;
    boost::shared_ptr<trans_http> keep = shared_from_this();
    over_func done = _over;
    done(ec);
}

void trans_http::start_requ(const boost::system::error_code& ec) {
    if (ec) {
        HTTP_DBG(log_def::asp_main, "http::trans_http::start_requ") << ec.message();
        finish(ec);
        return;
    }
    boost::weak_ptr<trans_http> weak = shared_from_this();
    arsync_io_ptr local = _local;
    _requ.start([local](char* b, unsigned n, io_handler h) { local->read(b, n, h); },
                [weak](char* b, unsigned n, io_handler h) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->requ_write(b, n, h);
                },
                request,
                // The parser posts its outcome: it is off the stack here.
                [weak](const boost::system::error_code& code) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->start_resp(code);
                },
                _record);
}

void trans_http::requ_write(char* data, unsigned size, io_handler handler) {
    if (!_head_checked) {
        _head_checked = true;
        const boost::system::error_code refused = refusal_of(*request);
        if (refused) {
            HTTP_DBG(log_def::asp_main, "http::trans_http::requ_write")
                << "refused: " << request->method << " " << log_def::redact_text(request->target_url());
            post_io(handler, refused, 0);
            return;
        }
        if (hooks.requ_head)
            hooks.requ_head();
        // An HTTP/1.0 request may name its host in the target alone; the
        // origin sees only the path, and a server of several sites would answer
        // for its default one under this host's name: it gets the target's
        // authority as Host, after the request line.
        if (!use_upstream_proxy && request->absolute_target && !request->find_header(HOST)) {
            const char* const line_end = static_cast<const char*>(std::memchr(data, '\n', size));
            if (line_end) {
                const std::size_t line = static_cast<std::size_t>(line_end - data) + 1;
                boost::shared_ptr<std::string> head = boost::make_shared<std::string>(data, line);
                *head += "Host: " + request->target_authority + "\r\n";
                head->append(data + line, size - line);
                _remote->write(&(*head)[0], static_cast<unsigned>(head->size()),
                               [head, size, handler](io_over_evt evt) {
                                   handler(io_over_evt(evt.ec, evt.ec ? 0 : size));
                               });
                return;
            }
        }
    }
    _remote->write(data, size, handler);
}

void trans_http::start_resp(const boost::system::error_code& ec) {
    if (ec) {
        HTTP_DBG(log_def::asp_main, "http::trans_http::start_resp") << ec.message();
        // A head the parser gave up on at a malformed line is refused, not just dropped.
        finish(request->malformed_head ? make_error_code(proxy_errc::bad_head) : ec);
        return;
    }
    if (hooks.requ_done)
        hooks.requ_done();
    boost::weak_ptr<trans_http> weak = shared_from_this();
    _resp.start([weak](char* b, unsigned n, io_handler h) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->resp_read(b, n, h);
                },
                [weak](char* b, unsigned n, io_handler h) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->resp_write(b, n, h);
                },
                response,
                [weak](const boost::system::error_code& code) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->on_resp_done(code);
                },
                _record, request->method);
}

void trans_http::resp_write(char* data, unsigned size, io_handler handler) {
    if (_resp_head_seen && hooks.resp_progress)
        hooks.resp_progress();
    if (!_resp_head_seen) {
        // The head leaves with the first body bytes, in one write: taken now,
        // sent by the next write or before the next upstream read.
        _resp_head_seen = true;
        if (hooks.resp_head)
            hooks.resp_head();
        _held = boost::make_shared<std::string>(data, size);
        post_io(handler, boost::system::error_code(), size);
        return;
    }
    if (_flushing) {
        boost::weak_ptr<trans_http> weak = shared_from_this();
        _after_flush = [weak, data, size, handler]() {
            if (boost::shared_ptr<trans_http> self = weak.lock())
                self->resp_write(data, size, handler);
        };
        return;
    }
    if (_flush_ec) {
        post_io(handler, _flush_ec, 0);
        return;
    }
    if (_held) {
        boost::shared_ptr<std::string> head;
        head.swap(_held);
        const boost::asio::const_buffer parts[2] = {boost::asio::buffer(*head), boost::asio::buffer(data, size)};
        browser_write(parts, 2, [head, size, handler](io_over_evt evt) {
            handler(io_over_evt(evt.ec, evt.ec ? 0 : size));
        });
        return;
    }
    const boost::asio::const_buffer part = boost::asio::buffer(data, size);
    browser_write(&part, 1, handler);
}

void trans_http::browser_write(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) {
    // More of the reply is there at once (a cache answering, or the upstream's
    // last read filled its buffer): the browser's socket may send the pieces
    // together.
    if (_remote->has_ready_bytes()) {
        _local->write_parts_more(parts, count, std::move(handler));
        return;
    }
    if (count == 1) {
        // A single piece is the caller's own writable buffer.
        _local->write(static_cast<char*>(const_cast<void*>(parts[0].data())), static_cast<unsigned>(parts[0].size()),
                      std::move(handler));
        return;
    }
    _local->write_parts(parts, count, std::move(handler));
}

void trans_http::resp_read(char* buffer, unsigned size, io_handler handler) {
    if (_resp_head_seen && hooks.resp_progress)
        hooks.resp_progress();
    flush_held();
    _remote->read(buffer, size, handler);
}

void trans_http::flush_held() {
    if (!_held || _flushing)
        return;
    _flushing = true;
    boost::shared_ptr<std::string> buf;
    buf.swap(_held);
    boost::weak_ptr<trans_http> weak = shared_from_this();
    const boost::asio::const_buffer part = boost::asio::buffer(*buf);
    browser_write(&part, 1, [weak, buf](io_over_evt evt) {
        if (boost::shared_ptr<trans_http> self = weak.lock())
            self->flush_done(evt.ec);
    });
}

void trans_http::flush_done(const boost::system::error_code& ec) {
    _flushing = false;
    _flush_ec = ec;
    boost::function<void()> next;
    next.swap(_after_flush);
    if (next)
        next();
}

void trans_http::post_io(const io_handler& handler, const boost::system::error_code& ec, unsigned bytes) {
    boost::asio::post(_ios, [handler, ec, bytes]() {
        wdra::err_hander::call_proc([&]() { handler(io_over_evt(ec, bytes)); }, main_log());
    });
}

void trans_http::on_resp_done(const boost::system::error_code& ec) {
    if ((!ec || ec == boost::asio::error::eof) && (_held || _flushing)) {
        // A reply without body bytes, or one the upstream closed before any
        // came: its head still has to reach the browser.
        boost::weak_ptr<trans_http> weak = shared_from_this();
        _after_flush = [weak, ec]() {
            if (boost::shared_ptr<trans_http> self = weak.lock())
                self->on_resp_done(ec);
        };
        flush_held();
        return;
    }
    if (!ec && _flush_ec) {
        finish(_flush_ec);
        return;
    }
    _resp_ok = !ec;
    if (!ec && _record && _record->need) {
        // A rule that throws is logged; the exchange itself went well.
        wdra::err_hander::call_proc([&]() { _record->proc(request, response); }, main_log());
    }
    finish(ec);
}

bool trans_http::upstream_reusable() {
    return _resp_ok && !_resp.until_eof && _resp.end_pos() == _resp.cur_pos;
}

bool trans_http::browser_reusable() {
    return _resp_ok && !_resp.until_eof && _requ.end_pos() == _requ.cur_pos;
}

}  // namespace http
