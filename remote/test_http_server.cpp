#include "remote/test_http_server.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>

namespace wdra {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Lower-cases byte by byte through unsigned char, so bytes above 127 never reach std::tolower as
// negative values. Header names pass through here, so a lookup such as "content-length" matches
// however the client capitalised it.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips spaces, tabs and carriage returns from both ends, and a string made only of those gives
// "". For example, the value part " x\r" of "Host: x\r" becomes "x".
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Gives the reason phrase for the status line. A status not listed still gets "Status", so the
// line always keeps its three parts.
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

struct test_http_server::impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    handler on_request;
    // Guards seen and held: the io thread fills them while the test thread reads requests().
    mutable std::mutex mutex;
    std::vector<request> seen;
    // The shared_ptr copies keep these sockets open until impl is destroyed.
    std::vector<std::shared_ptr<tcp::socket>> held;  // hanging connections
    std::thread thread;
    unsigned short port = 0;

    void accept() {
        auto sock = std::make_shared<tcp::socket>(io);
        // An error ends the chain, and after that no further connections are taken.
        acceptor.async_accept(*sock, [this, sock](const boost::system::error_code& ec) {
            if (ec)
                return;
            read_head(sock, std::make_shared<asio::streambuf>());
            accept();
        });
    }

    void read_head(std::shared_ptr<tcp::socket> sock, std::shared_ptr<asio::streambuf> buf) {
        asio::async_read_until(
            *sock, *buf, "\r\n\r\n",
            [this, sock, buf](const boost::system::error_code& ec, std::size_t head_len) {
                if (ec)
                    return;
                auto rq = std::make_shared<request>();
                // Copies everything buffered, not just head_len bytes. async_read_until may read
                // past the blank line, and those extra bytes are the start of the body, kept in
                // rest.
                std::string data(asio::buffers_begin(buf->data()), asio::buffers_end(buf->data()));
                buf->consume(buf->size());
                const std::string head = data.substr(0, head_len);
                std::string rest = data.substr(head_len);
                std::istringstream lines(head);
                std::string line;
                // Parses the request line: "GET /a?x=1 HTTP/1.1" gives method "GET" and target
                // "/a?x=1". The version is not kept.
                std::getline(lines, line);
                std::istringstream first(line);
                first >> rq->method >> rq->target;
                // Header lines still end in \r here, which trim removes. The blank line that ends
                // the head has no colon, so it adds nothing.
                while (std::getline(lines, line)) {
                    const auto colon = line.find(':');
                    if (colon != std::string::npos)
                        rq->headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
                }
                // Without Content-Length the body is empty, and read_body answers at once.
                std::size_t length = 0;
                auto cl = rq->headers.find("content-length");
                if (cl != rq->headers.end())
                    length = static_cast<std::size_t>(std::stoull(cl->second));
                // 100 Continue goes out only when the client sent Expect and the body has not all
                // arrived with the head. The write is synchronous on the io thread.
                if (rq->headers.count("expect") && rest.size() < length) {
                    auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
                    asio::write(*sock, asio::buffer(*cont));
                }
                read_body(sock, rq, std::make_shared<std::string>(std::move(rest)), length);
            });
    }

    void read_body(std::shared_ptr<tcp::socket> sock, std::shared_ptr<request> rq,
                   std::shared_ptr<std::string> got, std::size_t length) {
        // The recursion ends once enough bytes have arrived, and bytes past length are dropped.
        // For example, length 5 with 8 bytes buffered keeps the first 5.
        if (got->size() >= length) {
            rq->body = got->substr(0, length);
            answer(sock, *rq);
            return;
        }
        // Each round reads at most 65536 bytes into a fresh buffer, appends them to got and calls
        // read_body again. A read error drops the request unanswered and unrecorded.
        auto chunk = std::make_shared<std::vector<char>>(65536);
        sock->async_read_some(asio::buffer(*chunk), [this, sock, rq, got, length, chunk](
                                                        const boost::system::error_code& ec, std::size_t n) {
            if (ec)
                return;
            got->append(chunk->data(), n);
            read_body(sock, rq, got, length);
        });
    }

    void answer(std::shared_ptr<tcp::socket> sock, const request& rq) {
        {
            // The request is recorded before the handler runs, so requests() shows it even when
            // the reply hangs or cuts.
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(rq);
        }
        const reply rp = on_request(rq);
        // cut is checked before hang: the socket closes with no bytes written.
        if (rp.cut) {
            boost::system::error_code ignored;
            sock->close(ignored);
            return;
        }
        // No response is ever written for a hanging reply. The connection ends only when the
        // server is destroyed.
        if (rp.hang) {
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(sock);
            return;
        }
        std::ostringstream out;
        out << "HTTP/1.1 " << rp.status << " " << reason(rp.status) << "\r\n";
        for (const auto& h : rp.headers)
            out << h.first << ": " << h.second << "\r\n";
        // With content_length false the body is still sent; the peer can find its end only when
        // the connection closes.
        if (rp.content_length)
            out << "Content-Length: " << rp.body.size() << "\r\n";
        // Every reply closes its connection, so each connection carries exactly one request.
        out << "Connection: close\r\n\r\n" << rp.body;
        auto text = std::make_shared<std::string>(out.str());
        // text and sock are captured by shared_ptr, so the buffer and socket outlive the
        // asynchronous write.
        asio::async_write(*sock, asio::buffer(*text),
                          [sock, text](const boost::system::error_code&, std::size_t) {
                              boost::system::error_code ignored;
                              // A failed write is ignored; the socket is shut down and closed
                              // either way.
                              sock->shutdown(tcp::socket::shutdown_both, ignored);
                              sock->close(ignored);
                          });
    }
};

test_http_server::test_http_server(handler h) : impl_(new impl) {
    impl_->on_request = std::move(h);
    // Port 0 lets the system choose a free port, which is read back from the acceptor after
    // listen.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    // The thread starts after the first accept is queued, so run() has work and does not return at
    // once.
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

test_http_server::~test_http_server() {
    // stop makes run() return on the io thread, and join waits for that. Parked and open sockets
    // are released with impl afterwards.
    impl_->io.stop();
    impl_->thread.join();
}

unsigned short test_http_server::port() const {
    return impl_->port;
}

std::string test_http_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<test_http_server::request> test_http_server::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen;
}

test_http_server::reply test_http_server::page(const std::string& html) {
    reply rp;
    // Empty html gives 204 with an empty body, yet "Content-Length: 0" is still written because
    // content_length keeps its default of true.
    rp.status = html.empty() ? 204 : 200;
    rp.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    rp.body = html;
    return rp;
}

test_http_server::reply test_http_server::redirect(const std::string& location) {
    reply rp;
    rp.status = 302;
    rp.headers.emplace_back("Location", location);
    rp.body = "moved";
    return rp;
}

// The acceptor closes when it leaves scope at the return, so this process no longer listens on the
// returned port.
unsigned short test_http_server::dead_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

}  // namespace wdra
