#pragma once
// Fixtures of the cleaner's tests: a temporary folder tree, and a local
// service for the probe that answers every request with one fixed reply, or
// accepts and holds each request without an answer (stalled).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <boost/asio.hpp>
#include <mutex>
#include <string>
#include <thread>

namespace sweep {
namespace fixture {

using boost::asio::ip::tcp;

// A fresh folder below $TMPDIR (default /tmp), removed with everything in it at the end.
class temp_tree {
public:
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    const std::filesystem::path& root() const { return _root; }
    // A small file, with its folders.
    static void write(const std::filesystem::path& file);

private:
    std::filesystem::path _root;
};

// A stalled service holds each request far longer than a probe or a window takes: until release(), the end of
// the service, or a minute; then it closes the connection without a reply.
class local_service {
public:
    explicit local_service(std::string reply, bool stall = false)
        : _reply(std::move(reply)), _stall(stall), _acceptor(_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        _thread = std::thread([this] { serve(); });
    }
    ~local_service() {
        {
            std::lock_guard<std::mutex> g(_mutex);
            _stop = true;
        }
        _let_go.notify_all();
        // Wakes the accept that waits for a next client.
        boost::asio::io_context io;
        tcp::socket wake(io);
        boost::system::error_code ignored;
        wake.connect(_acceptor.local_endpoint(), ignored);
        _thread.join();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(_acceptor.local_endpoint().port()); }
    std::string request() {
        std::lock_guard<std::mutex> g(_mutex);
        return _request;
    }
    int connections() const { return _connections; }
    // A request is held now (stalled service).
    bool holding() {
        std::lock_guard<std::mutex> g(_mutex);
        return _holding;
    }
    // Lets the held request go, and any later one at once.
    void release() {
        {
            std::lock_guard<std::mutex> g(_mutex);
            _released = true;
        }
        _let_go.notify_all();
    }

private:
    void serve() {
        while (!_stop) {
            tcp::socket s(_io);
            boost::system::error_code ec;
            _acceptor.accept(s, ec);
            if (ec || _stop)
                return;
            ++_connections;
            std::string head;
            boost::asio::read_until(s, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
            {
                std::lock_guard<std::mutex> g(_mutex);
                _request = head;
            }
            if (_stall) {
                std::unique_lock<std::mutex> g(_mutex);
                _holding = true;
                _let_go.wait_for(g, std::chrono::minutes(1), [this] { return _released || _stop; });
                _holding = false;
                continue;
            }
            boost::asio::write(s, boost::asio::buffer(_reply), ec);
            s.shutdown(tcp::socket::shutdown_both, ec);
        }
    }

    std::string _reply;
    bool _stall;
    boost::asio::io_context _io;
    tcp::acceptor _acceptor;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<int> _connections{0};
    std::mutex _mutex;
    std::condition_variable _let_go;
    bool _holding = false;   // guarded by _mutex
    bool _released = false;  // guarded by _mutex
    std::string _request;
};

// An HTTP/1.1 reply with the body and its length, closing the connection.
std::string http_reply(const std::string& status, const std::string& body, const std::string& extra = "");

}  // namespace fixture
}  // namespace sweep
