// Small builders shared by the cache tests: records with headers, a
// temporary folder, files.
#pragma once

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "navi/http/caches_ctrl.h"
#include "navi/http/http_msg.h"
#include "navi/http/parser_fixture.h"

namespace http {
namespace test {

typedef std::initializer_list<std::pair<int, std::pair<std::string, std::string>>> header_list;

inline void add_headers(std::vector<header_ptr>& out, header_list headers) {
    for (const auto& h : headers) {
        header_ptr p = boost::make_shared<header>();
        p->kind = h.first;
        p->name = h.second.first;
        p->value = h.second.second;
        out.push_back(p);
    }
}

inline request_ptr make_request(const std::string& method, const std::string& uri, const std::string& host,
                                header_list more = {}) {
    request_ptr r = boost::make_shared<request>();
    r->method = method;
    r->uri = uri;
    r->version = "HTTP/1.1";
    if (!host.empty())
        add_headers(r->headers, {{HOST, {"Host", host}}});
    add_headers(r->headers, more);
    return r;
}

inline response_ptr make_response(int status, header_list headers = {}) {
    response_ptr r = boost::make_shared<response>();
    r->version = "HTTP/1.1";
    r->status = status;
    r->message = " OK";
    add_headers(r->headers, headers);
    return r;
}

// A fresh folder below the system's temporary folder, removed at the end.
// `path` lies one level inside it: what a test puts or looks for beside it
// (outside a cache's root) is still the test's own and goes with it.
struct temp_dir {
    temp_dir()
        : top(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("cache-%%%%-%%%%-%%%%")),
          path(top / "root") {
        boost::filesystem::create_directories(path);
    }
    ~temp_dir() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(top, ec);
    }
    std::wstring wide() const { return path.wstring(); }
    std::string str() const { return path.string(); }

    boost::filesystem::path top;
    boost::filesystem::path path;
};

inline void put_file(const boost::filesystem::path& p, const std::string& bytes) {
    boost::filesystem::create_directories(p.parent_path());
    std::ofstream(p.string(), std::ios::binary) << bytes;
}

// Every regular file below `root`, relative to it, sorted.
inline std::vector<std::string> files_below(const boost::filesystem::path& root) {
    std::vector<std::string> out;
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it)
        if (boost::filesystem::is_regular_file(it->path()))
            out.push_back(it->path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string file_text(const boost::filesystem::path& p) {
    std::ifstream in(p.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A channel of the tests: reads hand out a scripted byte stream in pieces (end
// of stream after it, or an error after `fail_after` bytes); writes are
// collected.  Completions are posted, as the proxy's channels do.
struct fake_channel : arsync_io {
    fake_channel(boost::asio::io_context& ios, const std::string& input = std::string(), std::size_t piece = 8192)
        : ios(ios), input(input), piece(piece) {}

    void read(char* buffer, unsigned size, io_handler handler) override {
        ++reads;
        std::size_t n = std::min<std::size_t>({size, piece, input.size() - at});
        boost::system::error_code code;
        if (at + n > fail_after) {
            n = fail_after > at ? fail_after - at : 0;
            if (n == 0)
                code = boost::asio::error::connection_reset;
        } else if (n == 0) {
            code = boost::asio::error::eof;
        }
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        boost::asio::post(ios, [handler, code, n]() { handler(io_over_evt(code, static_cast<unsigned>(n))); });
    }
    void write(char* data, unsigned size, io_handler handler) override {
        ++writes;
        output.append(data, size);
        boost::asio::post(ios, [handler, size]() { handler(io_over_evt(boost::system::error_code(), size)); });
    }
    // Counted, then joined as any channel does by default.
    void write_parts(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) override {
        ++part_writes;
        arsync_io::write_parts(parts, count, handler);
    }
    void write_parts_more(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler) override {
        ++more_writes;
        arsync_io::write_parts_more(parts, count, handler);
    }
    void close() override { ++closes; }

    boost::asio::io_context& ios;
    std::string input;
    std::size_t piece;
    std::size_t at = 0;
    std::size_t fail_after = std::string::npos;
    std::string output;
    int reads = 0, writes = 0, part_writes = 0, more_writes = 0, closes = 0;
};
typedef boost::shared_ptr<fake_channel> fake_channel_ptr;

// What a cache that answers says of its bytes left: once before the first
// read, then after each read of at most `piece` bytes, until the end.
inline std::vector<bool> ready_while_reading(cache& c, boost::asio::io_context& ios, unsigned piece) {
    std::vector<bool> ready{c.has_ready_bytes()};
    std::vector<char> buf(piece);
    for (bool end = false; !end && ready.size() < 1000;) {
        c.read(buf.data(), piece, [&end](io_over_evt evt) { end = evt.ec || evt.bytes == 0; });
        ios.restart();
        ios.run();
        ready.push_back(c.has_ready_bytes());
    }
    return ready;
}

inline std::string request_head(const request& r) {
    std::string text = r.method + " " + r.uri + " " + r.version + "\r\n";
    for (const header_ptr& h : r.headers)
        text += h->name + ": " + h->value + "\r\n";
    return text + "\r\n";
}

struct exchange_result {
    std::string browser;            // what the browser side received
    boost::system::error_code ec;   // how the exchange ended
    int upstream_reads = 0;
    int upstream_writes = 0;
    response_ptr resp;
};

// One exchange through the chain of `kind`: the request head goes to the
// upstream side (the layers decide on it), then the response parser moves the
// reply from the upstream side to the browser side.  An exchange that ends with
// an error is told to both channels, and the chain is dropped at the end, as
// the connection does.  `upstream` is the origin's reply.
inline exchange_result run_exchange(caches_ctrl& kind, request_ptr req, const std::string& upstream,
                                    std::size_t fail_after = std::string::npos, std::size_t piece = 8192) {
    boost::asio::io_context ios;
    exchange_result out;
    out.resp = boost::make_shared<response>();
    fake_channel_ptr browser(new fake_channel(ios));
    fake_channel_ptr origin(new fake_channel(ios, upstream, piece));
    origin->fail_after = fail_after;
    {
        io_pair pair = kind.make_bios(ios, browser, origin, req, out.resp);
        const std::string head = request_head(*req);
        boost::shared_ptr<std::string> buf(new std::string(head));
        resp::resp_walle parser(ios);
        bool done = false;
        pair.remote->write(&(*buf)[0], static_cast<unsigned>(buf->size()), [&](io_over_evt evt) {
            if (evt.ec) {
                out.ec = evt.ec;
                done = true;
                return;
            }
            arsync_io_ptr remote = pair.remote, local = pair.local;
            parser.start([remote](char* b, unsigned n, io_handler h) { remote->read(b, n, h); },
                         [local](char* b, unsigned n, io_handler h) { local->write(b, n, h); }, out.resp,
                         [&](const boost::system::error_code& ec) {
                             out.ec = ec;
                             done = true;
                         },
                         boost::make_shared<record_unit>(), req->method);
        });
        ios.run();
        if (!done)
            out.ec = boost::asio::error::operation_aborted;
        if (out.ec) {
            pair.local->set_error(out.ec);
            pair.remote->set_error(out.ec);
        }
    }
    out.browser = browser->output;
    out.upstream_reads = origin->reads;
    out.upstream_writes = origin->writes;
    return out;
}

}  // namespace test
}  // namespace http

namespace http {
namespace test {

// A chain of one cache, made per exchange by `make`.
struct one_cache_kind : caches_ctrl {
    typedef std::function<cache_ptr(boost::asio::io_service&, request_ptr, response_ptr)> maker;
    explicit one_cache_kind(maker m) : make(m) {}
    io_pair make_bios(boost::asio::io_service& ios, arsync_io_ptr local, arsync_io_ptr remote, request_ptr req,
                      response_ptr resp) override {
        io_pair pair(local, remote);
        pair.add_cache(make(ios, req, resp));
        return pair;
    }
    maker make;
};

}  // namespace test
}  // namespace http
