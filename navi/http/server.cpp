#include "navi/http/server.h"

#include <atomic>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include "navi/http/close_on_exec.h"
#include "navi/http/main_log.h"
#include "navi/http/peer_owner.h"
#include "navi/http/proxy_err.h"
#include "navi/shell_utls.h"

namespace http {

boost::signals2::signal<void()> server_start_signal;
boost::signals2::signal<void()> server_tick_signal;

namespace {

typedef boost::asio::ip::tcp tcp;

// The decimal text of a usable listening port, else 0 (the system picks one).
unsigned short wanted_port(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1024 && value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

}  // namespace

// ---- connection_set

void connection_set::start(const connection_ptr& c) {
    _connections.insert(c);
    c->run();
}

void connection_set::stop(const connection_ptr& c, const boost::system::error_code& ec) {
    _connections.erase(c);
    c->stop(ec);
}

void connection_set::stop_all() {
    std::set<connection_ptr> all;
    all.swap(_connections);
    for (const connection_ptr& c : all) {
        c->stop(boost::system::error_code());
        // Completions still under way find no implementation and end there.
        c->release_impl();
    }
    name_cache_clear();
    pool_clear();
}

// ---- server_impl

class server_impl {
public:
    server_impl(const std::string& address, const std::string& port, const target_radar_ptr& chooser,
                const proxy_pair& pair, const proxy_timeouts& timeouts);
    ~server_impl();

    void run();
    void stop();
    unsigned short port() const { return _port; }

private:
    void new_connection();
    void start_accept();
    void start_handle();
    void handle_ready(boost::system::error_code ec);
    void handle_accept(const boost::system::error_code& ec);
    void on_tick(const boost::system::error_code& ec);
    void handle_stop();
    void listen_at(const tcp::endpoint& endpoint);

    boost::asio::io_service _ios;
    tcp::acceptor _acceptor;
    connection_set _connections;
    target_radar_ptr _chooser;
    proxy_pair _pair;
    connection_ptr _next;
    boost::asio::steady_timer _tick;
    std::atomic<bool> _stopped{false};
    bool _accept_paused = false;
    conn_opts _opts;
    unsigned short _port = 0;
    tcp _protocol = tcp::v4();
};

server_impl::server_impl(const std::string& address, const std::string& port, const target_radar_ptr& chooser,
                         const proxy_pair& pair, const proxy_timeouts& timeouts)
    : _acceptor(_ios), _chooser(chooser), _pair(pair), _tick(_ios) {
    static const char* const func = "http::server_impl::server_impl";
    _opts.upstream.connect_timeout = timeouts.connect;
    _opts.head = timeouts.head;
    _opts.idle = timeouts.idle;

    // A numeric address: the listener never depends on a name look-up.
    const boost::asio::ip::address addr = boost::asio::ip::make_address(address);
    const unsigned short wanted = wanted_port(port);
    tcp::endpoint endpoint(addr, wanted);
    try {
        listen_at(endpoint);
    } catch (const http_net_err&) {
        if (wanted == 0)
            throw;
        // The port is taken (or refused): any free one will do, the browser is
        // told the bound port.
        HTTP_INFO(log_def::asp_main, func) << " port " << wanted << " not usable, binding any port";
        boost::system::error_code ignored;
        _acceptor.close(ignored);
        endpoint.port(0);
        listen_at(endpoint);
    }
    _port = _acceptor.local_endpoint().port();
    _opts.upstream.self = tcp::endpoint(addr, _port);
    HTTP_INFO(log_def::asp_main, func) << " WNET listen at  address: " << address << " port: " << _port;

    _tick.expires_after(std::chrono::seconds(1));
    _tick.async_wait([this](const boost::system::error_code& ec) { on_tick(ec); });
    boost::asio::post(_ios, [this]() { start_handle(); });
    new_connection();
    start_accept();
}

void server_impl::listen_at(const tcp::endpoint& endpoint) {
    static const char* const func = "http::server_impl::server_impl";
    boost::system::error_code ec;
    _protocol = endpoint.protocol();
    open_close_on_exec(_acceptor, endpoint.protocol(), ec);
    check_net_err(ec, "_acceptor.open(endpoint.protocol(),ec)", func, 50);
    // Readiness is awaited and the connection taken by accept4 (handle_ready), which never waits.
    _acceptor.non_blocking(true, ec);
    check_net_err(ec, "_acceptor.non_blocking(true,ec)", func, 51);
    _acceptor.set_option(tcp::acceptor::reuse_address(true));
    _acceptor.bind(endpoint, ec);
    check_net_err(ec, "_acceptor.bind(endpoint,ec)", func, 53);
    _acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    check_net_err(ec, "_acceptor.listen(socket_base::max_connections,ec)", func, 54);
}

server_impl::~server_impl() {
    boost::system::error_code ignored;
    _tick.cancel();
    _acceptor.close(ignored);
    _connections.stop_all();
    _next.reset();
    // Pooled sockets belong to this loop: none may outlive it.
    pool_clear();
    name_cache_clear();
}

void server_impl::new_connection() {
    _next.reset(new connection(_ios, _chooser, _connections, _pair, _opts));
}

void server_impl::start_accept() {
    _acceptor.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
        wdra::err_hander::call_proc([&]() { handle_ready(ec); }, main_log());
    });
}

void server_impl::handle_ready(boost::system::error_code ec) {
    if (!ec && !_stopped && _acceptor.is_open()) {
        accept_close_on_exec(_acceptor, _next->socket(), _protocol, ec);
        // Gone before it was taken (or a wake-up without one): wait for the next.
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::connection_aborted) {
            start_accept();
            return;
        }
    }
    handle_accept(ec);
}

void server_impl::start_handle() {
    wdra::err_hander::call_proc(
        [&]() {
            HTTP_INFO(log_def::asp_main, "http::server_impl::start_handle") << " WNET server start... ";
            server_start_signal();
        },
        main_log());
}

void server_impl::handle_accept(const boost::system::error_code& ec) {
    static const char* const func = "http::server_impl::handle_accept";
    if (ec == boost::asio::error::operation_aborted || _stopped || !_acceptor.is_open()) {
        // Accepted just before the stop: that browser connection closes too.
        boost::system::error_code ignored;
        _next->socket().close(ignored);
        return;
    }
    if (ec) {
        // Out of descriptors, say: accept again with the next tick rather than
        // spinning, and never stop accepting for good.
        HTTP_INFO(log_def::asp_main, func) << err_text(ec);
        _accept_paused = true;
        return;
    }
    HTTP_INFO(log_def::asp_main, func) << " WNET accept request...";
    connection_ptr accepted = _next;
    new_connection();
    start_accept();
    // Every local user can reach 127.0.0.1; only our own user's requests may
    // feed our caches and our capture.
    if (!peer_is_own_user(accepted->socket())) {
        HTTP_INFO(log_def::asp_main, func) << " connection of another user closed";
        boost::system::error_code ignored;
        accepted->socket().close(ignored);
        return;
    }
    accepted->accepted();
    _connections.start(accepted);
}

void server_impl::on_tick(const boost::system::error_code& ec) {
    if (_stopped || ec == boost::asio::error::operation_aborted)
        return;
    // From the previous expiry: ticks do not drift.
    _tick.expires_at(_tick.expiry() + std::chrono::seconds(1));
    _tick.async_wait([this](const boost::system::error_code& e) { on_tick(e); });
    wdra::err_hander::call_proc(
        [&]() {
            pool_prune();
            if (_accept_paused && _acceptor.is_open()) {
                _accept_paused = false;
                new_connection();
                start_accept();
            }
            server_tick_signal();
        },
        main_log());
}

void server_impl::stop() {
    _stopped = true;
    boost::asio::post(_ios, [this]() {
        wdra::err_hander::call_proc([&]() { handle_stop(); }, main_log());
    });
}

void server_impl::handle_stop() {
    HTTP_INFO(log_def::asp_main, "http::server_impl::handle_stop") << " WNET server stop...";
    boost::system::error_code ignored;
    _acceptor.close(ignored);
    // A connection the system accepted but whose completion has not run yet.
    _next->socket().close(ignored);
    _tick.cancel();
    _connections.stop_all();
}

void server_impl::run() {
    // A handler that throws past its own guard must not end the proxy thread:
    // log it and go on with the loop.
    for (;;) {
        try {
            boost::system::error_code ec;
            _ios.run(ec);
            if (ec) {
                HTTP_INFO(log_def::asp_main, "http::server_impl::run") << err_text(ec);
            }
            return;
        } catch (...) {
            HTTP_ERR(log_def::asp_main, "http::server_impl::run") << boost::current_exception_diagnostic_information();
        }
    }
}

// ---- server

server::server(const std::string& address, const std::string& port, const target_radar_ptr& chooser,
               const caches_ctrl_ptr& caches, const record_stg_ptr& record, const proxy_timeouts& timeouts)
    : _impl(new server_impl(address, port, chooser, proxy_pair(caches, record), timeouts)) {}

server::~server() = default;

void server::run() { _impl->run(); }

void server::stop() { _impl->stop(); }

unsigned short server::port() const { return _impl->port(); }

}  // namespace http
