/*
 * Implements the end-to-end fixtures. gate_origin runs an io_context on its own thread: an accept
 * chain hands each connection to serve, which reads the request head, counts the request under the
 * mutex and wakes waiters, then writes the whole reply or only its first _hold bytes. Held
 * connections wait in _held until release sends the rest or closes them. Mode and hold change only
 * through on_origin_thread, which posts the change to that thread and waits. peer_proxy starts the
 * peer program with the cache root and a control port, learns its proxy port from one line, and
 * keeps the control socket as the peer's lifeline.
 */
#include "navi/http/cache_e2e_support.h"

#include <future>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace cache_test {

using boost::asio::ip::tcp;

// Each handler holds a shared_ptr to the conn, so the socket and buffer live until the last
// handler for it has run.
struct gate_origin::conn {
    explicit conn(boost::asio::io_context& ios) : socket(ios) {}
    tcp::socket socket;
    boost::asio::streambuf in;
    std::size_t sent = 0;  // bytes of the reply sent before the hold
};

gate_origin::gate_origin(const std::string& reply) : _reply(reply), _acceptor(_ios) {
    // Port 0 lets the system pick a free port; the real one is read back below.
    tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
    _acceptor.open(ep.protocol());
    _acceptor.bind(ep);
    _acceptor.listen();
    _port = _acceptor.local_endpoint().port();
    // The pending accept gives run() work, so the thread does not return at once.
    accept();
    _thread = std::thread([this]() { _ios.run(); });
}

gate_origin::~gate_origin() {
    // Stopping drops pending handlers, and with them the last references to open conns.
    _ios.stop();
    _thread.join();
}

void gate_origin::accept() {
    auto c = std::make_shared<conn>(_ios);
    _acceptor.async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
        if (ec)
            return;
        serve(c);
        // Re-armed after each connection, so any number of clients are served.
        accept();
    });
}

void gate_origin::serve(std::shared_ptr<conn> c) {
    // Only the head is read; any request body is left unread.
    boost::asio::async_read_until(c->socket, c->in, "\r\n\r\n", [this, c](const boost::system::error_code& ec,
                                                                          std::size_t) {
        if (ec)
            return;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Counted under the mutex because requests() and wait_requests() are called from other
            // threads.
            ++_requests;
        }
        _changed.notify_all();
        // hold_at(0) sends nothing before holding; a hold longer than the reply sends it whole.
        c->sent = _mode == holding ? std::min(_hold, _reply.size()) : _reply.size();
        boost::asio::async_write(c->socket, boost::asio::buffer(_reply.data(), c->sent),
                                 [this, c](const boost::system::error_code& e, std::size_t) {
                                     if (e)
                                         return;
                                     // The mode is read again here since release may have run
                                     // while this part was being written.
                                     if (c->sent == _reply.size())
                                         finish(c, false);
                                     else if (_mode == holding)
                                         _held.push_back(c);
                                     else  // released while this part was on its way
                                         finish(c, _mode == opened);
                                 });
    });
}

void gate_origin::finish(std::shared_ptr<conn> c, bool send_rest) {
    if (!send_rest) {
        boost::system::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        return;
    }
    // The write starts at sent; whatever its result, the connection is then closed.
    boost::asio::async_write(c->socket, boost::asio::buffer(_reply.data() + c->sent, _reply.size() - c->sent),
                             [this, c](const boost::system::error_code&, std::size_t) { finish(c, false); });
}

void gate_origin::on_origin_thread(const std::function<void()>& work) {
    std::promise<void> done;
    // The lambdas capture by reference; this holds because the caller waits for done, and a call
    // from the origin's own thread would never return.
    boost::asio::post(_ios, [&]() {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void gate_origin::hold_at(std::size_t bytes) {
    on_origin_thread([&]() {
        _hold = bytes;
        _mode = holding;
    });
}

void gate_origin::release(bool send_rest, mode next) {
    on_origin_thread([&]() {
        for (auto& c : _held)
            finish(c, send_rest);
        _held.clear();
        _mode = next;
    });
}

void gate_origin::open() { release(true, opened); }

void gate_origin::cut() { release(false, cut_off); }

int gate_origin::requests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

bool gate_origin::wait_requests(int n, milliseconds limit) const {
    std::unique_lock<std::mutex> lock(_mutex);
    // False if fewer than n requests arrived within the limit.
    return _changed.wait_for(lock, limit, [&]() { return _requests >= n; });
}

// ---- peer_proxy

peer_proxy::peer_proxy(const std::string& root) : _control(_ios) {
    // The peer is given this port and connects back to report its proxy's port.
    tcp::acceptor control(_ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    _process = platform::process::start(platform::own_program_path("navi_http_cache_peer"),
                                        {root, std::to_string(control.local_endpoint().port())});
    if (!_process)
        throw std::runtime_error("navi_http_cache_peer did not start");
    // The peer connects back and tells its proxy's port.
    boost::asio::streambuf line;
    bool got = false;
    // got turns true only once a whole line has been read on the control socket.
    control.async_accept(_control, [&](const boost::system::error_code& ec) {
        if (ec)
            return;
        boost::asio::async_read_until(_control, line, '\n',
                                      [&](const boost::system::error_code& e, std::size_t) { got = !e; });
    });
    // The wait for the peer is bounded to ten seconds.
    _ios.run_for(std::chrono::seconds(10));
    if (!got)
        throw std::runtime_error("navi_http_cache_peer did not answer");
    std::istream in(&line);
    in >> _port;
}

peer_proxy::~peer_proxy() {
    boost::system::error_code ignored;
    _control.close(ignored);  // the peer stops at the end of its control stream
    // Waits five seconds for the peer to stop by itself, then terminates it.
    if (_process && !_process.wait_for(milliseconds(5000)))
        _process.terminate(milliseconds(5000));
}

bool peer_proxy::kill() { return _process.terminate(milliseconds(5000)); }

std::string get_request(const std::string& host_port, const std::string& path) {
    // The absolute target is the form a proxy expects; Connection: close makes every exchange end
    // with the close.
    return "GET http://" + host_port + path + " HTTP/1.1\r\nHost: " + host_port + "\r\nConnection: close\r\n\r\n";
}

}  // namespace cache_test
