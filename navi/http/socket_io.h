// The network channels of the proxy.
//
// socket_io is one TCP socket: the browser's accepted socket, or a socket to an
// upstream host that resolves and connects itself on its first write.
// reuse_socket_io is the upstream side of one exchange: it takes an idle
// kept-alive socket of the same host and port from the pool when that socket
// is still alive, and otherwise makes a new socket_io.  A kept-alive socket may
// still be closed by its peer just as the request arrives; a GET, HEAD or
// OPTIONS request that meets such a close before any byte of its reply is sent
// once more, on a new socket.
//
// Every completion holds the socket it belongs to, so a socket lives until its
// last completion has run; handlers run under call_proc on the proxy thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/weak_ptr.hpp>

#include "navi/http/arsync_io.h"
#include "navi/http/socket_pool.h"
#include "navi/http/target_radar.h"

#define HTTP_INFO(aspect, func) HTTP_LOG(aspect, log_def::info, "[info : ", func)

namespace http {

// What an upstream socket needs to know of its proxy.
struct upstream_opts {
    // The proxy's own listener: a request that would connect there is refused.
    boost::asio::ip::tcp::endpoint self;
    std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(30);
};

// Sees the completions of a kept-alive upstream socket before their handlers
// while its request may still be sent again (reuse_socket_io): every read and
// every failed write; a write that went well goes straight to its handler.
class upstream_watch {
public:
    // `handler` is the caller's; the watch calls it, now or after sending again.
    virtual void upstream_over(const io_handler& handler, const io_over_evt& evt, bool read) = 0;

protected:
    ~upstream_watch() = default;
};

class socket_io : public arsync_io, public boost::enable_shared_from_this<socket_io> {
public:
    typedef boost::function<void(const boost::system::error_code&)> connect_handler;

    // The accepted side: connected from the start, no target.
    explicit socket_io(boost::asio::io_service& ios);
    // The upstream side: not connected; `target` names host and port.
    socket_io(boost::asio::io_service& ios, const target_fn& target, const upstream_opts& opts);
    ~socket_io() override;

    void read(char* buffer, unsigned size, io_handler handler) override;
    // A failed look-up or connect is kept: this write and every later one
    // complete at once, inside the call, with that error and 0 bytes.
    void write(char* data, unsigned size, io_handler handler) override;
    // On a connected socket the parts leave in one gathered send (writev) as
    // they lie; otherwise as write does, joined.
    void write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) override;
    // On a connected socket the parts go with MSG_MORE: the kernel keeps
    // them until a plain write, the next read or the close sends them.
    void write_parts_more(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) override;
    // The last read filled its buffer: more bytes are likely there already.
    bool has_ready_bytes() const override { return _read_full; }
    // As read; should no bytes be there yet, `holder` sends what it holds
    // back for more before this socket waits.
    void read_releasing(char* buffer, unsigned size, io_handler handler, socket_io& holder);
    // Bytes written for more may be waiting in the kernel.
    bool holding() const { return _holding; }
    // Sends what MSG_MORE left waiting.
    void send_held();
    // Closes the socket and cancels a pending look-up or connect; the socket
    // is never connected again.
    void close() override;

    // Since when the socket has been waiting for another exchange.
    void mark_idle() { _idle_since = std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point idle_since() const { return _idle_since; }

    // Resolves (name cache first) and connects; `handler` gets the outcome.
    void connect(connect_handler handler);

    // The liveness probe of a pooled socket: one non-blocking receive of at
    // most 10 bytes.  True only when nothing is there to read and the peer has
    // not closed; `ec` and `bytes` tell what the receive saw.
    bool probe(boost::system::error_code& ec, std::size_t& bytes);
    // Small writes go out at once (set on connected sockets).
    void no_delay();
    // From now on the completions of reads and writes go through `w` (none:
    // straight to their handlers).  Whoever sets a watch clears it before it goes.
    // The first bytes a read brings end the watch (the socket clears it).
    void watch(upstream_watch* w) { _watch = w; }
    const upstream_watch* watcher() const { return _watch; }

    boost::asio::ip::tcp::socket& socket() { return _socket; }
    const std::string& host() const { return _host; }
    int port() const { return _port; }
    bool connected() const { return _connected; }
    bool is_open() const { return _socket.is_open(); }

private:
    void io_over(const io_handler& handler, const boost::system::error_code& ec, std::size_t bytes, bool read);
    // Out of the usual completion's way: only kept-alive sockets are watched.
    __attribute__((noinline)) void watched_over(const io_handler& handler, const io_over_evt& evt, bool read);
    template <class Buffers>
    void send_all(const Buffers& buffers, io_handler handler);
    template <class Buffers>
    void send_more(const Buffers& buffers, io_handler handler);
    void resolve(bool address_configured);
    void resolve_over(bool address_configured, const boost::system::error_code& ec,
                      const boost::asio::ip::tcp::resolver::results_type& results);
    void start_connect(boost::asio::ip::tcp::endpoint ep);
    void cnn_over(const boost::system::error_code& ec);
    void connect_done(boost::system::error_code ec);
    void on_connect_timer(const boost::system::error_code& ec);
    bool is_self(const boost::asio::ip::tcp::endpoint& ep) const;
    double seconds_since_start() const;

    boost::asio::io_service& _ios;
    boost::asio::ip::tcp::socket _socket;
    connect_handler _cnn_handler;
    target_fn _target;
    boost::asio::ip::tcp::resolver _resolver;
    bool _connected;
    int _port = 80;
    std::string _host;
    std::chrono::steady_clock::time_point _start;
    boost::system::error_code _stored;
    upstream_opts _opts;
    boost::asio::steady_timer _cnn_timer;
    bool _connecting = false;
    bool _timed_out = false;
    bool _closed = false;
    bool _holding = false;  // bytes sent with MSG_MORE may wait in the kernel
    bool _read_full = false;  // the last read filled its buffer
    upstream_watch* _watch = nullptr;
    std::chrono::steady_clock::time_point _idle_since = std::chrono::steady_clock::now();
};

// Made with boost::make_shared.  While its request may still be sent again it
// watches the kept socket (cleared when the channel lets go of the socket or
// goes); a resend under way holds the channel.
class reuse_socket_io : public arsync_io,
                        public upstream_watch,
                        public boost::enable_shared_from_this<reuse_socket_io> {
public:
    reuse_socket_io(boost::asio::io_service& ios, target_fn target, const upstream_opts& opts);
    ~reuse_socket_io() override;

    // Obtain a socket on first use, then forward.  Without a target (no Host)
    // or after close the call completes later with that error.  An offered
    // socket that is not used goes to the pool at the first use or at close.
    void read(char* buffer, unsigned size, io_handler handler) override;
    void write(char* data, unsigned size, io_handler handler) override;
    void write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) override;
    bool has_ready_bytes() const override { return _cur && _cur->has_ready_bytes(); }
    void close() override;

    // Hands the current socket to the pool under the socket's own host and
    // port; true when the pool kept it.  The channel lets go of it either way.
    bool give_back();

    // An idle socket of the previous exchange on the same browser connection:
    // taken first when it goes to the same host and port and is still alive,
    // otherwise handed to the pool.
    void offer(const socket_io_ptr& s) { _offered = s; }
    // The socket to keep for the next exchange once this one ended cleanly:
    // the one used, or else the offered one unused; the channel lets go of it.
    socket_io_ptr take_idle();

    socket_io_ptr current() const { return _cur; }

    // `f` runs once, at the first read or write through this channel.
    void on_first_use(boost::function<void()> f) { _on_use.swap(f); }
    // The browser's socket of this exchange: what it holds back for more
    // leaves before a read here waits on the upstream.
    void set_browser(const socket_io_ptr& s) { _browser = s; }
    // The exchange's request: its method says whether it may be sent again.
    void set_request(const request_ptr& r) { _request = r; }
    // Takes over the storage in which the previous channel of the same
    // browser connection kept its request (not the bytes), so that keeping
    // this one's takes no allocation.  A storage grown past
    // kept_storage_limit is left to go with its channel.
    void take_storage(reuse_socket_io& previous);

    // The most request bytes kept for sending again; a longer request is not.
    static constexpr std::size_t resend_limit = 64 * 1024;
    static constexpr std::size_t kept_storage_limit = 8 * 1024;

private:
    void used();
    bool ins_impl(const io_handler& handler);
    void fail_later(const io_handler& handler, const boost::system::error_code& ec);
    // Keeps the bytes about to be written while the request may still be sent
    // again.
    void keep_sent(const boost::asio::const_buffer* parts, std::size_t count, unsigned total);
    // The kept socket's completions while a resend is possible: a close or
    // reset before any byte of the reply sends the request again.
    void upstream_over(const io_handler& handler, const io_over_evt& evt, bool read) override;
    // The chance to send again is over: the kept bytes go, the socket is no
    // longer watched.
    void end_resend();
    // Replaces the stale socket with a new one and writes the kept request on
    // it; `then` gets the outcome.
    void resend(io_handler then);

    int _port = 80;
    std::string _host;
    socket_io_ptr _cur;
    socket_io_ptr _offered;
    target_fn _target;
    boost::asio::io_service& _ios;
    upstream_opts _opts;
    bool _closed = false;
    boost::function<void()> _on_use;
    socket_io_ptr _browser;
    request_ptr _request;
    // The current socket was kept alive from an earlier exchange, no byte of
    // the reply has come and the request was not sent again yet: this channel
    // watches it, and `_sent` holds what was written, for one more try.
    bool may_resend() const { return _cur && _cur->watcher() == this; }
    std::vector<char> _sent;
    std::vector<char> _resending;  // what the new socket is sending
    // The read and write under way, for the same call once the request was
    // sent again; the socket's completions carry the caller's own handlers,
    // so the usual exchange pays nothing for this.
    char* _read_buffer = nullptr;
    unsigned _read_size = 0;
    unsigned _write_total = 0;
};

}  // namespace http
