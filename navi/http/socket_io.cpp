/*
 * Implements the proxy's TCP channels over Boost.Asio. socket_io wraps one socket, and an upstream
 * one resolves and connects on its first write through connect, resolve, resolve_over (or a
 * name-cache hit), start_connect, cnn_over and connect_done, raced by a timer whose expiry closes
 * the socket or cancels the look-up. connect_done stores any failure so later writes end at once
 * with it. Every read and write completion passes through io_over, which calls the caller's
 * handler under call_proc or hands it to a watching upstream_watch. reuse_socket_io picks a socket
 * per exchange in ins_impl (offered, pooled after a probe, or new), keeps the written request
 * bytes while it watches a kept-alive socket, and resends them on a fresh socket when the peer
 * drops before any reply byte.
 */
#include "navi/http/socket_io.h"

#include "navi/http/close_on_exec.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "navi/http/main_log.h"
#include "navi/http/proxy_err.h"
#include "navi/shell_utls.h"

namespace http {

namespace {

typedef boost::asio::ip::tcp tcp;

// Each completion that reaches a caller's handler without a watch runs through here, under
// call_proc with the main log.
void guarded_call(const io_handler& handler, const io_over_evt& evt) {
    wdra::err_hander::call_proc([&]() { handler(evt); }, main_log());
}

// Calls `send` with the parts as a buffer sequence of its own (the array is
// the caller's only during the call); two parts or fewer take no allocation.
template <class Send>
void with_sequence(const boost::asio::const_buffer* parts, std::size_t count, Send send) {
    // Example: count 1 sends {parts[0], empty}, and the empty second buffer adds no bytes; count 0
    // gives two empty buffers.
    if (count <= 2) {
        send(std::array<boost::asio::const_buffer, 2>{
            {count > 0 ? parts[0] : boost::asio::const_buffer(), count == 2 ? parts[1] : boost::asio::const_buffer()}});
        return;
    }
    // Only the buffer descriptors are copied into the vector, not the bytes they point to.
    send(std::vector<boost::asio::const_buffer>(parts, parts + count));
}

// The peer closed or reset the connection (not our own close).
bool peer_dropped(const boost::system::error_code& ec) {
    // operation_aborted, the result of our own close, is not in this list, so a local close never
    // leads to a resend.
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
           ec == boost::asio::error::broken_pipe || ec == boost::asio::error::connection_aborted;
}

// Sending these once more cannot change anything on the server.
bool idempotent(const request_ptr& req) {
    if (!req)
        return false;
    const std::string_view method(req->method);
    // The comparison is exact and case-sensitive.
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

// ---- socket_io

socket_io::socket_io(boost::asio::io_service& ios)
    : _ios(ios), _socket(ios), _resolver(ios), _connected(true), _start(std::chrono::steady_clock::now()),
      _cnn_timer(ios) {
    HTTP_DBG(log_def::asp_fps, "http::socket_io::socket_io") << "  new ins ";
}

socket_io::socket_io(boost::asio::io_service& ios, const target_fn& target, const upstream_opts& opts)
    : _ios(ios), _socket(ios), _target(target), _resolver(ios), _connected(false),
      _start(std::chrono::steady_clock::now()), _opts(opts), _cnn_timer(ios) {
    HTTP_DBG(log_def::asp_fps, "http::socket_io::socket_io") << "  new ins ";
}

socket_io::~socket_io() {
    HTTP_INFO(log_def::asp_main, "http::socket_io::~socket_io") << " socket close ";
    if (_holding)
        send_held();
    boost::system::error_code ignored;
    _socket.close(ignored);
}

double socket_io::seconds_since_start() const { return seconds_since(_start); }

void socket_io::io_over(const io_handler& handler, const boost::system::error_code& ec, std::size_t bytes,
                        bool read) {
    const io_over_evt evt(ec, static_cast<unsigned>(bytes));
    // With a watch set, a read with bytes clears the watch and goes straight to the handler, while
    // a read with an error or 0 bytes goes to the watch, and so does a failed write. A successful
    // write reaches the handler and leaves the watch in place.
    if (_watch) {
        // The first bytes of the reply end the watch; a write that went well
        // tells it nothing.
        if (read && !ec && bytes > 0) {
            _watch = nullptr;
        } else if (read || ec) {
            watched_over(handler, evt, read);
            return;
        }
    }
    guarded_call(handler, evt);
}

void socket_io::watched_over(const io_handler& handler, const io_over_evt& evt, bool read) {
    // One reference captured: a call_proc function of more than two would
    // allocate at every completion.
    const struct {
        upstream_watch* w;
        const io_handler& handler;
        const io_over_evt& evt;
        bool read;
    } call = {_watch, handler, evt, read};
    wdra::err_hander::call_proc([&call]() { call.w->upstream_over(call.handler, call.evt, call.read); },
                                main_log());
}

void socket_io::read(char* buffer, unsigned size, io_handler handler) {
    if (_holding)
        send_held();  // the peer may be waiting for them before it sends
    // The handler is moved, never copied: a copy of a large one allocates.
    _socket.async_read_some(boost::asio::buffer(buffer, size),
                            [self = shared_from_this(), size, handler = std::move(handler)](
                                const boost::system::error_code& ec, std::size_t n) {
                                // Example: size 4096 and n 4096 set it; n 1000 or any error clears
                                // it.
                                self->_read_full = !ec && n == size;
                                self->io_over(handler, ec, n, true);
                            });
}

void socket_io::read_releasing(char* buffer, unsigned size, io_handler handler, socket_io& holder) {
    // One receive that does not wait, in place of the one asio would try first.
    ssize_t n = -1;
    // errno is preset so that a closed socket or size 0, which skip the recv, take the "nothing
    // yet" path: the holder is released and a normal read starts.
    errno = EAGAIN;
    if (_socket.is_open() && size > 0) {
        do
            n = ::recv(_socket.native_handle(), buffer, size, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
    }
    // The holder is released only when the read would wait; when bytes or an error are already
    // there, it keeps holding.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        holder.send_held();
        read(buffer, size, std::move(handler));
        return;
    }
    // The outcome came at once: a negative result carries errno as the error, and 0 bytes becomes
    // eof.
    boost::system::error_code ec;
    if (n < 0)
        ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
    else if (n == 0)
        ec = boost::asio::error::eof;
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    _read_full = got == size;
    // The handler is posted, so it runs after read_releasing returns, as an asynchronous read's
    // completion would.
    boost::asio::post(_ios, [self = shared_from_this(), handler = std::move(handler), ec, got]() {
        self->io_over(handler, ec, got, true);
    });
}

void socket_io::write(char* data, unsigned size, io_handler handler) {
    // A socket closed before it ever connected gets a stored operation_aborted, so this write and
    // every later one fail without trying to connect.
    if (_closed && !_connected && !_stored)
        _stored = boost::asio::error::operation_aborted;
    if (_stored) {
        handler(io_over_evt(_stored, 0));
        return;
    }
    // The connect error is ignored because write runs again and then either sends or finds the
    // error that connect_done stored in _stored.
    if (!_connected) {
        HTTP_DBG(log_def::asp_main, "http::socket_io::write") << " connect to remote host ";
        // The completion runs inside a completion that holds this socket.
        connect([this, data, size, handler](const boost::system::error_code&) { write(data, size, handler); });
        return;
    }
    send_all(boost::asio::buffer(data, size), std::move(handler));
}

template <class Buffers>
void socket_io::send_all(const Buffers& buffers, io_handler handler) {
    _holding = false;  // a plain send sends what MSG_MORE held as well
    boost::asio::async_write(_socket, buffers,
                             [self = shared_from_this(), handler = std::move(handler)](
                                 const boost::system::error_code& ec, std::size_t n) {
                                 self->io_over(handler, ec, n, false);
                             });
}

void socket_io::write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) {
    if (!_connected || _closed || _stored) {
        // Connecting first, or failing as write fails: the joined parts go
        // through write.
        arsync_io::write_parts(parts, count, std::move(handler));
        return;
    }
    // with_sequence calls the lambda once before it returns, so handler, captured by reference, is
    // moved out once.
    with_sequence(parts, count, [&](const auto& sequence) { send_all(sequence, std::move(handler)); });
}

void socket_io::write_parts_more(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) {
    // With zero parts, or a socket that cannot send yet, MSG_MORE is not used and write_parts'
    // path is taken.
    if (!_connected || _closed || _stored || count == 0) {
        write_parts(parts, count, std::move(handler));
        return;
    }
    with_sequence(parts, count, [&](const auto& sequence) { send_more(sequence, std::move(handler)); });
}

template <class Buffers>
void socket_io::send_more(const Buffers& buffers, io_handler handler) {
    // This is set before the send, so a read, plain write, close or destructor that follows
    // releases the held bytes.
    _holding = true;
    const std::size_t total = boost::asio::buffer_size(buffers);
    // One async_send may take fewer than total bytes; it does not loop as async_write does.
    _socket.async_send(buffers, MSG_MORE,
                       [self = shared_from_this(), buffers, total, handler = std::move(handler)](
                           const boost::system::error_code& ec, std::size_t n) {
                           if (ec || n >= total) {
                               self->io_over(handler, ec, n, false);
                               return;
                           }
                           // The socket's buffer took only a part: the rest goes as a
                           // plain write, which sends what was held too.
                           std::vector<boost::asio::const_buffer> rest;
                           // Example: parts of 100 and 50 bytes with n 120. The first part is
                           // skipped (skip drops to 20), and the second becomes its last 30 bytes.
                           std::size_t skip = n;
                           for (const boost::asio::const_buffer& b : buffers) {
                               if (skip >= b.size()) {
                                   skip -= b.size();
                                   continue;
                               }
                               rest.push_back(b + skip);
                               skip = 0;
                           }
                           // The caller sees one completion that includes the first partial send:
                           // 120 + 30 = 150 in the example.
                           self->send_all(rest, [n, handler](io_over_evt evt) {
                               handler(io_over_evt(evt.ec, static_cast<unsigned>(n) + evt.bytes));
                           });
                       });
}

void socket_io::send_held() {
    _holding = false;
    if (!_socket.is_open())
        return;
    // Taking the cork off sends what MSG_MORE left waiting.
    const int off = 0;
    ::setsockopt(_socket.native_handle(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

void socket_io::close() {
    // A close that finds unread bytes resets the connection and drops what the
    // kernel still holds: held bytes leave first.
    if (_holding)
        send_held();
    // A pending look-up or connect then completes as cancelled, and connect_done turns it into
    // operation_aborted and stores it.
    _closed = true;
    _cnn_timer.cancel();
    _resolver.cancel();
    boost::system::error_code ignored;
    _socket.close(ignored);
}

void socket_io::connect(connect_handler handler) {
    static const char* const func = "http::socket_io::connect";
    // The clock restarts so the logged look-up time counts from this call.
    _start = std::chrono::steady_clock::now();
    _cnn_handler = handler;
    _connecting = true;
    // _target fills _host and _port. Without a target, or when it returns false, the connect ends
    // with no_host, posted so the handler runs after connect returns.
    if (!_target || !_target(_host, _port)) {
        // Nowhere to go: never a connect to an empty host.
        boost::shared_ptr<socket_io> self = shared_from_this();
        boost::asio::post(_ios, [self]() { self->connect_done(proxy_errc::no_host); });
        return;
    }
    HTTP_DBG(log_def::asp_main, func) << " connect to remote host: " << _host << "prot: " << _port;
    boost::shared_ptr<socket_io> self = shared_from_this();
    // One timer covers look-up and connect together; connect_done cancels it.
    _cnn_timer.expires_after(_opts.connect_timeout);
    _cnn_timer.async_wait([self](const boost::system::error_code& ec) {
        wdra::err_hander::call_proc([&]() { self->on_connect_timer(ec); }, main_log());
    });
    tcp::endpoint cached;
    // The stored endpoint carries the look-up's service port 80, so the real port is set after a
    // cache hit.
    if (name_cache_find(host_key(_host, _port), cached)) {
        cached.port(static_cast<unsigned short>(_port));
        start_connect(cached);
        return;
    }
    resolve(true);
}

void socket_io::resolve(bool address_configured) {
    // The numeric service: no services database is asked, the port is set on
    // the endpoint anyway.  A host that only answers on a machine without
    // configured addresses is asked again without that flag.
    tcp::resolver::flags flags = tcp::resolver::numeric_service;
    if (address_configured)
        flags = flags | tcp::resolver::address_configured;
    boost::shared_ptr<socket_io> self = shared_from_this();
    _resolver.async_resolve(
        _host, "80", flags,
        [self, address_configured](const boost::system::error_code& ec, tcp::resolver::results_type results) {
            wdra::err_hander::call_proc([&]() { self->resolve_over(address_configured, ec, results); },
                                        main_log());
        });
}

void socket_io::resolve_over(bool address_configured, const boost::system::error_code& ec,
                             const tcp::resolver::results_type& results) {
    static const char* const func = "http::socket_io::resolve_over";
    if (_closed || _timed_out) {
        connect_done(boost::asio::error::operation_aborted);
        return;
    }
    if (ec || results.empty()) {
        // A failure with the flag set is retried once without it. The retry's failure, or a
        // cancelled look-up, is final.
        if (address_configured && ec != boost::asio::error::operation_aborted) {
            resolve(false);
            return;
        }
        // An empty result with no error is reported as host_not_found.
        const boost::system::error_code failed = ec ? ec : boost::asio::error::host_not_found;
        HTTP_DBG(log_def::asp_main, func) << failed.message();
        connect_done(failed);
        return;
    }
    // Only the first resolved endpoint is tried and cached.
    tcp::endpoint ep = results.begin()->endpoint();
    name_cache_store(host_key(_host, _port), ep);
    ep.port(static_cast<unsigned short>(_port));
    HTTP_INFO(log_def::asp_fps, func) << "will connect : " << ep.address().to_string()
                                      << " resolve used time:  " << seconds_since_start();
    // The clock restarts so the connect time logged in cnn_over excludes the look-up.
    _start = std::chrono::steady_clock::now();
    start_connect(ep);
}

bool socket_io::is_self(const tcp::endpoint& ep) const {
    if (_opts.self.port() == 0 || ep.port() != _opts.self.port())
        return false;
    // Connecting to the unspecified address reaches the local host.
    return ep.address() == _opts.self.address() || ep.address().is_unspecified();
}

void socket_io::start_connect(tcp::endpoint ep) {
    if (is_self(ep)) {
        boost::shared_ptr<socket_io> self = shared_from_this();
        boost::asio::post(_ios, [self]() { self->connect_done(proxy_errc::self_target); });
        return;
    }
    boost::shared_ptr<socket_io> self = shared_from_this();
    // Only a socket not yet open is opened, for the endpoint's protocol, through
    // open_close_on_exec; a failure is posted to connect_done.
    if (!_socket.is_open()) {
        boost::system::error_code ec;
        open_close_on_exec(_socket, ep.protocol(), ec);
        if (ec) {
            boost::asio::post(_ios, [self, ec]() { self->connect_done(ec); });
            return;
        }
    }
    _socket.async_connect(ep, [self](const boost::system::error_code& ec) {
        wdra::err_hander::call_proc([&]() { self->cnn_over(ec); }, main_log());
    });
}

void socket_io::cnn_over(const boost::system::error_code& ec) {
    if (ec) {
        HTTP_DBG(log_def::asp_main, "http::socket_io::cnn_over") << ec.message();
    }
    HTTP_INFO(log_def::asp_fps, "http::socket_io::cnn_over") << "connect remote  used time:  "
                                                             << seconds_since_start();
    connect_done(ec);
}

void socket_io::on_connect_timer(const boost::system::error_code& ec) {
    // A cancelled timer, or one that fires after the connect has ended, does nothing.
    if (ec == boost::asio::error::operation_aborted || !_connecting)
        return;
    // _timed_out is set before the cancel and close, so the completions they trigger reach
    // connect_done, which reports connect_timeout.
    _timed_out = true;
    _resolver.cancel();
    boost::system::error_code ignored;
    _socket.close(ignored);
}

void socket_io::connect_done(boost::system::error_code ec) {
    // Only the first outcome counts. Example: the timer closes the socket, async_connect ends with
    // operation_aborted, and connect_done reports connect_timeout once.
    if (!_connecting)
        return;
    _connecting = false;
    _cnn_timer.cancel();
    if (_timed_out)
        ec = proxy_errc::connect_timeout;
    else if (_closed && !ec)
        ec = boost::asio::error::operation_aborted;
    if (ec) {
        _stored = ec;  // later writes fail at once with it
    } else {
        _connected = true;
        no_delay();
    }
    // The handler is swapped out before the call, so a handler that starts another connect
    // installs a fresh one that is not wiped afterwards.
    connect_handler done;
    done.swap(_cnn_handler);
    if (done)
        done(ec);
}

void socket_io::no_delay() {
    // A head and its body leave in separate writes: the second must not wait
    // for the peer's delayed acknowledgement of the first.
    boost::system::error_code ignored;
    _socket.set_option(tcp::no_delay(true), ignored);
}

bool socket_io::probe(boost::system::error_code& ec, std::size_t& bytes) {
    // One non-blocking receive, whatever mode the socket is in.
    char scratch[10];
    bytes = 0;
    // MSG_DONTWAIT keeps this from blocking even on a blocking socket. Bytes it receives are
    // consumed, not peeked.
    const ssize_t n = ::recv(_socket.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
        bytes = static_cast<std::size_t>(n);
        ec = boost::system::error_code();
        return false;
    }
    if (n == 0) {
        ec = boost::asio::error::eof;
        return false;
    }
    ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
    // Only "would block" counts as alive. Any other errno is reported in ec, with false.
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// ---- reuse_socket_io

reuse_socket_io::reuse_socket_io(boost::asio::io_service& ios, target_fn target, const upstream_opts& opts)
    : _target(std::move(target)), _ios(ios), _opts(opts) {}

reuse_socket_io::~reuse_socket_io() {
    // The socket may outlive this channel (a completion still to run holds it).
    if (_cur)
        _cur->watch(nullptr);
}

void reuse_socket_io::end_resend() {
    _sent.clear();
    if (_cur)
        _cur->watch(nullptr);
}

void reuse_socket_io::take_storage(reuse_socket_io& previous) {
    // Example: a storage with 4 KiB capacity is taken over; one with 16 KiB stays and goes with
    // its channel.
    if (previous._sent.capacity() > kept_storage_limit)
        return;
    _sent = std::move(previous._sent);
    _sent.clear();
}

void reuse_socket_io::fail_later(const io_handler& handler, const boost::system::error_code& ec) {
    // The handler is posted, so a failed read or write never completes inside the call.
    boost::asio::post(_ios, [handler, ec]() { guarded_call(handler, io_over_evt(ec, 0)); });
}

bool reuse_socket_io::ins_impl(const io_handler& handler) {
    static const char* const func = "http::reuse_socket_io::ins_impl";
    // Once a socket is chosen, every later call uses it.
    if (_cur)
        return true;
    if (_closed) {
        fail_later(handler, boost::asio::error::operation_aborted);
        return false;
    }
    if (!_target || !_target(_host, _port)) {
        fail_later(handler, proxy_errc::no_host);
        return false;
    }
    const host_key key(_host, _port);
    // The offered socket is used up on this first use: a matching one that fails the probe goes
    // neither to _cur nor to the pool.
    if (_offered) {
        socket_io_ptr offered;
        offered.swap(_offered);
        boost::system::error_code ec;
        std::size_t bytes = 0;
        if (host_key(offered->host(), offered->port()) == key) {
            if (offered->probe(ec, bytes)) {
                HTTP_DBG(log_def::asp_fps, func) << "reuse socket; ";
                _cur = offered;
                // Only an idempotent request on a reused socket is watched, and the watch is what
                // makes may_resend true.
                if (idempotent(_request))
                    _cur->watch(this);
                return true;
            }
        } else {
            pool_put(host_key(offered->host(), offered->port()), offered);
        }
    }
    // This channel keeps no reference to a pooled socket that fails the probe.
    socket_io_ptr pooled = pool_take(key);
    if (pooled) {
        boost::system::error_code ec;
        std::size_t bytes = 0;
        if (pooled->probe(ec, bytes)) {
            HTTP_DBG(log_def::asp_fps, func) << "reuse socket; ";
            _cur = pooled;
            if (idempotent(_request))
                _cur->watch(this);
            return true;
        }
        HTTP_DBG(log_def::asp_fps, func) << "can't reused socket.  err :  " << ec.category().name() << ":"
                                         << ec.value() << " len: " << bytes;
    } else {
        HTTP_DBG(log_def::asp_fps, func) << "use new remote socket ";
    }
    // A new socket is not watched: it connects on its first write, and its failures go straight to
    // the handler.
    _cur.reset(new socket_io(_ios, _target, _opts));
    return true;
}

void reuse_socket_io::used() {
    if (!_on_use)
        return;
    boost::function<void()> f;
    // Swapped out first, so f runs once even if it calls read or write again.
    f.swap(_on_use);
    f();
}

void reuse_socket_io::read(char* buffer, unsigned size, io_handler handler) {
    used();
    if (!ins_impl(handler))
        return;
    // Kept for reading again on a new socket.
    _read_buffer = buffer;
    _read_size = size;
    // Nothing is held back from the browser while the upstream is waited on.
    if (_browser && _browser->holding()) {
        _cur->read_releasing(buffer, size, std::move(handler), *_browser);
        return;
    }
    _cur->read(buffer, size, std::move(handler));
}

void reuse_socket_io::write(char* data, unsigned size, io_handler handler) {
    used();
    if (!ins_impl(handler))
        return;
    const boost::asio::const_buffer part = boost::asio::buffer(data, size);
    // The bytes are kept before the write starts, while data is still the caller's.
    keep_sent(&part, 1, size);
    _cur->write(data, size, std::move(handler));
}

void reuse_socket_io::write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) {
    used();
    if (!ins_impl(handler))
        return;
    std::size_t total = 0;
    // Example: parts of 200 and 1000 bytes give a total of 1200.
    for (std::size_t i = 0; i < count; ++i)
        total += parts[i].size();
    keep_sent(parts, count, static_cast<unsigned>(total));
    _cur->write_parts(parts, count, std::move(handler));
}

void reuse_socket_io::keep_sent(const boost::asio::const_buffer* parts, std::size_t count, unsigned total) {
    if (!may_resend())
        return;
    // Example: with 60 KiB kept, a 5 KiB write passes 64 KiB. The resend chance ends, and this
    // write's completion goes straight to its handler.
    if (_sent.size() + total > resend_limit) {
        end_resend();
        return;
    }
    if (_sent.capacity() < _sent.size() + total)
        _sent.reserve(_sent.size() + total);
    for (std::size_t i = 0; i < count; ++i) {
        const char* data = static_cast<const char*>(parts[i].data());
        _sent.insert(_sent.end(), data, data + parts[i].size());
    }
    // This is the size of the latest write, reported to its handler after a resend in place of the
    // full request's size.
    _write_total = total;
}

void reuse_socket_io::upstream_over(const io_handler& handler, const io_over_evt& evt, bool read) {
    // The first bytes of the reply end the chance to send again; a close
    // before them is the stale socket's.
    if (!may_resend() || !peer_dropped(evt.ec) || _closed || (read && evt.bytes > 0)) {
        // A read or any error ends the chance to resend.
        if (read || evt.ec || _closed)
            end_resend();
        handler(evt);
        return;
    }
    if (read) {
        // The whole request goes out on a new socket, then the same read is issued with the saved
        // buffer and size. The new socket is not watched, so a second drop reaches the handler.
        resend([self = shared_from_this(), handler](io_over_evt sent) {
            if (sent.ec || self->_closed) {
                handler(io_over_evt(sent.ec ? sent.ec : boost::asio::error::operation_aborted, 0));
                return;
            }
            self->read(self->_read_buffer, self->_read_size, handler);
        });
        return;
    }
    // The caller is told its own write's size, not the size of the whole request just resent.
    resend([self = shared_from_this(), handler](io_over_evt sent) {
        handler(io_over_evt(sent.ec, sent.ec ? 0 : self->_write_total));
    });
}

void reuse_socket_io::resend(io_handler then) {
    HTTP_INFO(log_def::asp_fps, "http::reuse_socket_io::resend")
        << "a kept-alive socket closed before the reply; request sent again on a new socket";
    _cur->watch(nullptr);
    _cur->close();
    _cur.reset(new socket_io(_ios, _target, _opts));
    // _resending must outlive the write, which gets a raw pointer into it. _sent is emptied and,
    // with no watch on the new socket, keeps nothing more.
    _resending.swap(_sent);
    _sent.clear();
    _cur->write(_resending.data(), static_cast<unsigned>(_resending.size()), std::move(then));
}

void reuse_socket_io::close() {
    _closed = true;
    if (_cur)
        _cur->close();
    // The offered socket took no part in this exchange: still good for others.
    socket_io_ptr offered;
    offered.swap(_offered);
    if (offered)
        pool_put(host_key(offered->host(), offered->port()), offered);
}

socket_io_ptr reuse_socket_io::take_idle() {
    socket_io_ptr s;
    if (_cur) {
        _cur->watch(nullptr);
        s.swap(_cur);
        // A socket that never connected or is no longer open is dropped; a kept one is stamped
        // idle now.
        if (!s->connected() || !s->is_open())
            s.reset();
        else
            s->mark_idle();
        return s;
    }
    // When no socket was used, the offered one is passed on unused.
    s.swap(_offered);
    return s;
}

bool reuse_socket_io::give_back() {
    socket_io_ptr s = take_idle();
    // False when there is no socket or the pool refuses it.
    return s && pool_put(host_key(s->host(), s->port()), s);
}

}  // namespace http
