#include "navi/http/connection.h"

#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "navi/http/main_log.h"
#include "navi/http/proxy_err.h"
#include "navi/http/server.h"
#include "navi/shell_utls.h"

namespace http {

namespace {

// `text` holds `upper` (upper-case ASCII), case ignored.
bool icontains_ascii(const std::string& text, const char* upper) {
    const std::size_t n = std::strlen(upper);
    for (std::size_t i = 0; i + n <= text.size(); ++i)
        if (iequals_ascii(text.data() + i, n, upper))
            return true;
    return false;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A Connection header of the request names the "close" option (a comma list,
// case ignored).
bool asks_close(const request& req) {
    for (const header_ptr& h : req.headers) {
        if (!iequals_ascii(h->name.data(), h->name.size(), "CONNECTION"))
            continue;
        const char* const text = h->value.data();
        std::size_t start = 0;
        while (start <= h->value.size()) {
            std::size_t comma = h->value.find(',', start);
            if (comma == std::string::npos)
                comma = h->value.size();
            std::size_t first = start, last = comma;
            while (first < last && is_space(text[first]))
                ++first;
            while (last > first && is_space(text[last - 1]))
                --last;
            if (iequals_ascii(text + first, last - first, "CLOSE"))
                return true;
            start = comma + 1;
        }
    }
    return false;
}

}  // namespace

// ---- connection_impl

connection_impl::connection_impl(boost::asio::io_service& ios, const target_radar_ptr& chooser,
                                 const conn_opts& opts)
    : _chooser(chooser), _start(std::chrono::steady_clock::now()), _ios(ios), _raw_local(new socket_io(ios)),
      _opts(opts), _timer(ios) {
    new_exchange();
}

connection_impl::~connection_impl() {
    if (_raw_remote)
        _raw_remote->on_first_use({});
    HTTP_DBG(log_def::asp_main, "http::connection_impl::~connection_impl") << "release connection_impl cnn count";
}

void connection_impl::new_exchange() {
    ++_exchange_no;
    _relaying = false;
    if (!_parsers)
        _parsers = boost::make_shared<parser_pair>(_ios);
    _trans.reset(new trans_http(_ios, _parsers));
    _trans->hooks.begin = [this]() { restart_clock(); };
    // The browser has sent its request head: no longer idle.
    _trans->hooks.requ_head = [this]() { disarm(); };
    _trans->hooks.requ_done = [this]() {
        arm(_opts.head, proxy_errc::head_timeout);
        _relaying = true;
        if (_upstream_used)
            watch_browser();
    };
    // From the head on, the reply must keep moving: every read or write that
    // begins moves the limit on.
    // A switched protocol (101) is a tunnel that may rightly stay quiet: no limit.
    _trans->hooks.resp_head = [this]() {
        if (_trans->response->status == 101)
            disarm();
        else
            arm(_opts.head, proxy_errc::body_timeout);
    };
    _trans->hooks.resp_progress = [this]() {
        if (!_armed)
            return;
        if (_trans->response->status == 101)
            disarm();
        else
            arm(_opts.head, proxy_errc::body_timeout);
    };
    // Watching for a browser that leaves matters only while an upstream is
    // awaited: an exchange a cache answers alone pays no wait for it.
    boost::shared_ptr<reuse_socket_io> next =
        boost::make_shared<reuse_socket_io>(_ios, bind_target(_chooser, _trans->request), _opts.upstream);
    if (_raw_remote) {
        _raw_remote->on_first_use({});
        next->take_storage(*_raw_remote);
    }
    _raw_remote = std::move(next);
    _raw_remote->set_browser(_raw_local);
    _raw_remote->set_request(_trans->request);
    _upstream_used = false;
    _raw_remote->on_first_use([this]() {
        _upstream_used = true;
        if (_relaying)
            watch_browser();
    });
}

void connection_impl::start(const over_func& completion, const proxy_pair& pair) {
    // The previous exchange's layers go now: should the chain fail to build, a
    // stop must not hand its error to layers of an exchange that went well.
    _bios = io_pair();
    if (pair.first)
        _bios = pair.first->make_bios(_ios, _raw_local, _raw_remote, _trans->request, _trans->response);
    else
        _bios = io_pair(_raw_local, _raw_remote);
    HTTP_DBG(log_def::asp_main, "http::connection_impl::start") << " start........... ";
    record_unit_ptr record = boost::allocate_shared<record_unit>(small_alloc<record_unit>(), pair.second);
    arm(_opts.idle, proxy_errc::idle_timeout);
    _trans->start(_bios.local, _bios.remote, record, completion);
}

bool connection_impl::is_keep_alive(const boost::system::error_code& ec) {
    if (_closed || ec || _expired || _trans->response->version.empty())
        return false;
    header_ptr h = _trans->response->find_header(CONNECTION);
    if (!h || !icontains_ascii(h->value, "KEEP-ALIVE"))
        return false;
    // The browser said this request is its last.
    if (asks_close(*_trans->request))
        return false;
    // A reply that ran until the upstream closed has no end the browser could
    // see but the close itself.
    return _trans->browser_reusable();
}

void connection_impl::reuse(const boost::system::error_code& ec) {
    log_cnn_info(ec);
    disarm();
    // Only a socket whose reply ended exactly where it should can serve again;
    // it stays with this connection for the next exchange.
    socket_io_ptr idle;
    if (_trans->upstream_reusable())
        idle = _raw_remote->take_idle();
    _raw_remote->close();
    new_exchange();
    _raw_remote->offer(idle);
    HTTP_DBG(log_def::asp_fps, "http::connection_impl::reuse") << " reuse local sockiet  ";
}

void connection_impl::stop(const boost::system::error_code& ec) {
    if (_closed)
        return;
    disarm();
    _timer.cancel();
    if (ec) {
        if (_bios.local)
            _bios.local->set_error(ec);
        if (_bios.remote)
            _bios.remote->set_error(ec);
    }
    log_cnn_info(ec);
    _raw_local->close();
    _raw_remote->close();
    _closed = true;
}

double connection_impl::seconds() const { return seconds_since(_start); }

void connection_impl::log_cnn_info(const boost::system::error_code& ec) {
    static const char* const func = "http::connection_impl::log_cnn_info";
    if (ec) {
        HTTP_INFO(log_def::asp_main, func) << err_text(ec);
        return;
    }
    const response& resp = *_trans->response;
    if (resp.message.empty())
        return;
    const double used = seconds();
    const bool slow = used > 0.1;
    // The line is built only when a sink would take one of its records.
    if (!log_def::wanted(log_def::asp_main, log_def::info) &&
        !(slow && log_def::wanted(log_def::asp_fps, log_def::info)))
        return;
    const request& req = *_trans->request;
    const std::string line = req.method + "  : " + log_def::redact_text(req.target_url());
    HTTP_INFO(log_def::asp_main, func) << line;
    if (slow) {
        HTTP_INFO(log_def::asp_fps, func) << line;
        HTTP_INFO(log_def::asp_fps, func) << "resp state: " << resp.status << " use time: " << used;
    }
}

boost::system::error_code connection_impl::outcome(const boost::system::error_code& ec) const {
    return _expired && ec ? _expired : ec;
}

void connection_impl::send_reply(const std::string& reply, const boost::function<void()>& then) {
    boost::shared_ptr<std::string> buf(new std::string(reply));
    _raw_local->write(&(*buf)[0], static_cast<unsigned>(buf->size()), [buf, then](io_over_evt) { then(); });
}

void connection_impl::arm(std::chrono::steady_clock::duration after, const boost::system::error_code& code) {
    _deadline = std::chrono::steady_clock::now() + after;
    _timer_code = code;
    _armed = true;
    // One wait at a time; a wait that ends before the deadline waits again, so
    // moving the deadline costs nothing on every exchange.
    if (_waiting && _timer.expiry() <= _deadline)
        return;
    wait_for_deadline();
}

void connection_impl::disarm() { _armed = false; }

void connection_impl::wait_for_deadline() {
    _waiting = true;
    const unsigned generation = ++_timer_gen;
    _timer.expires_at(_deadline);
    boost::weak_ptr<connection_impl> weak(shared_from_this());
    _timer.async_wait([weak, generation](const boost::system::error_code& ec) {
        if (boost::shared_ptr<connection_impl> self = weak.lock())
            wdra::err_hander::call_proc([&]() { self->on_timer(generation, ec); }, main_log());
    });
}

void connection_impl::on_timer(unsigned generation, const boost::system::error_code& ec) {
    if (generation != _timer_gen)
        return;  // a later wait replaced this one
    _waiting = false;
    if (ec == boost::asio::error::operation_aborted || _closed || _expired || !_armed)
        return;
    if (std::chrono::steady_clock::now() < _deadline) {
        wait_for_deadline();
        return;
    }
    cut(_timer_code);
}

void connection_impl::cut(const boost::system::error_code& code) {
    _expired = code;
    HTTP_DBG(log_def::asp_main, "http::connection_impl::cut") << _expired.message();
    _raw_local->close();
    _raw_remote->close();
}

void connection_impl::watch_browser() {
    _watch_for = _exchange_no;
    if (_watching || _closed)
        return;  // the pending wait serves this exchange now
    _watching = true;
    boost::weak_ptr<connection_impl> weak(shared_from_this());
    socket().async_wait(boost::asio::ip::tcp::socket::wait_read, [weak](const boost::system::error_code& ec) {
        if (boost::shared_ptr<connection_impl> self = weak.lock())
            wdra::err_hander::call_proc([&]() { self->on_browser_readable(ec); }, main_log());
    });
}

void connection_impl::on_browser_readable(const boost::system::error_code& ec) {
    _watching = false;
    if (ec || _closed || _expired || !_relaying || _watch_for != _exchange_no)
        return;
    // Readable with nothing to read: the browser closed (or reset) its side.
    // Bytes to read are its next request, left for the next exchange.
    boost::system::error_code avail_ec;
    const std::size_t waiting = socket().available(avail_ec);
    if (avail_ec || waiting == 0)
        cut(proxy_errc::browser_gone);
}

// ---- connection

connection::connection(boost::asio::io_service& ios, const target_radar_ptr& chooser, connection_set& set,
                       const proxy_pair& pair, const conn_opts& opts)
    : _pair(pair), _impl(new connection_impl(ios, chooser, opts)), _set(set), _ios(ios) {}

connection::~connection() { HTTP_DBG(log_def::asp_main, "http::connection::~connection") << " release connect obj"; }

boost::asio::ip::tcp::socket& connection::socket() { return _impl->socket(); }

void connection::accepted() {
    if (_impl)
        _impl->accepted();
}

void connection::run() {
    boost::shared_ptr<connection_impl> impl = _impl;
    if (!impl)
        return;
    boost::shared_ptr<connection> self = shared_from_this();
    over_func done = [self](const boost::system::error_code& ec) { self->on_trans_done(ec); };
    if (!wdra::err_hander::call_proc([&]() { impl->start(done, _pair); }, main_log()))
        finish(proxy_errc::handler_failed);
}

void connection::on_trans_done(const boost::system::error_code& ec) {
    boost::shared_ptr<connection_impl> impl = _impl;
    if (!impl)
        return;  // already let go after a stop
    boost::shared_ptr<connection> self = shared_from_this();
    const bool ok = wdra::err_hander::call_proc(
        [&]() {
            const boost::system::error_code code = impl->outcome(ec);
            if (impl->is_keep_alive(code)) {
                impl->reuse(code);
                run();
                return;
            }
            const std::string reply = impl->closed() ? std::string() : refusal_reply(code);
            if (!reply.empty()) {
                impl->send_reply(reply, [self, code]() { self->finish(code); });
                return;
            }
            finish(code);
        },
        main_log());
    if (!ok)
        finish(proxy_errc::handler_failed);
}

void connection::finish(const boost::system::error_code& ec) {
    boost::shared_ptr<connection> self = shared_from_this();
    _set.stop(self, ec);
    // The implementation goes in a later handler, after the completion that
    // called this one has returned.
    boost::asio::post(_ios, [self]() { self->release_impl(); });
}

void connection::stop(const boost::system::error_code& ec) {
    if (_impl)
        _impl->stop(ec);
}

void connection::release_impl() { _impl.reset(); }

}  // namespace http
