// The benchmark's origin: answers GET /<n>k with n KiB of body, keep-alive,
// on 127.0.0.1 at a port of the system's choice (printed first on stdout).
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace {

typedef boost::asio::ip::tcp tcp;

std::string reply_for(const std::string& head) {
    // "GET /64k HTTP/1.1": the number before "k" is the size in KiB.
    const std::size_t slash = head.find('/');
    // Without a slash the body is 1 KiB; otherwise strtoul reads the digits after the slash and
    // stops at 'k', so "GET /64k HTTP/1.1" gives 64 and a body of 65536 bytes, and "/k" gives 0
    // and an empty body.
    const std::size_t kib = slash == std::string::npos ? 1 : std::strtoul(head.c_str() + slash + 1, nullptr, 10);
    const std::string body(kib * 1024, 'x');
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + body;
}

// Each pending read or write handler holds a shared pointer to the session, so it lives until a
// read or write fails and no handler is left.
class session : public std::enable_shared_from_this<session> {
public:
    explicit session(tcp::socket s) : _socket(std::move(s)) {}
    void start() { read(); }

private:
    void read() {
        auto self = shared_from_this();
        _socket.async_read_some(boost::asio::buffer(_chunk), [self](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            self->_in.append(self->_chunk, n);
            self->answer();
        });
    }
    // After each write this runs again before reading, so requests that arrived together in one
    // read are answered one by one from `_in`.
    void answer() {
        const std::size_t end = _in.find("\r\n\r\n");
        if (end == std::string::npos) {
            read();
            return;
        }
        // `_out` is a member because async_write needs the buffer to stay alive until its handler
        // runs.
        _out = reply_for(_in.substr(0, end));
        _in.erase(0, end + 4);
        auto self = shared_from_this();
        boost::asio::async_write(_socket, boost::asio::buffer(_out), [self](boost::system::error_code ec, std::size_t) {
            if (!ec)
                self->answer();
        });
    }

    tcp::socket _socket;
    char _chunk[8192];
    std::string _in;
    std::string _out;
};

void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](boost::system::error_code ec, tcp::socket s) {
        if (!ec)
            std::make_shared<session>(std::move(s))->start();
        // Accept is re-armed even after a failed accept.
        accept(acceptor);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The main thread is one of the `threads`, so the pool starts from 1.
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    boost::asio::io_context ios;
    tcp::acceptor acceptor(ios, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::cout << acceptor.local_endpoint().port() << std::endl;
    boost::asio::signal_set signals(ios, SIGINT, SIGTERM);
    // Stopping the context makes every run() return, and main then joins the pool.
    signals.async_wait([&ios](boost::system::error_code, int) { ios.stop(); });
    accept(acceptor);
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back([&ios]() { ios.run(); });
    ios.run();
    for (auto& t : pool)
        t.join();
    return 0;
}
