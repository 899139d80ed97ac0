// Head parsing and body relay of our HTTP parsers, side by side with llhttp,
// http-parser and Boost.Beast's parser on the same messages, fed whole and fed
// 64 bytes at a time.  Body relay is measured with large bodies fed in reads of
// 8192 bytes (the proxy's read size).
//
// Ours runs as the proxy runs it: a fresh machine and records per message,
// every read and write completion posted to an io_context, the head handed on
// in one block and the body in pieces.  The peers keep the texts of the head in
// std::string (as our records do) and see the body through their callbacks.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/log/core.hpp>
#include <boost/make_shared.hpp>

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

extern "C" {
#include <llhttp.h>
}
// http-parser's error names clash with llhttp's: keep them in a namespace of
// their own (the functions keep their C linkage).
namespace hp {
extern "C" {
#include <http_parser.h>
}
}  // namespace hp
using hp::http_parser;
using hp::http_parser_settings;
using hp::http_parser_type;

#include "navi/http/requ_walle.h"
#include "navi/http/resp_walle.h"

namespace {

// ---- the messages

std::string browser_request() {
    // A browser's request of about 570 bytes with ten headers, in origin form
    // (the form every parser here reads alike).
    return "GET /cgi-bin/cgi_farm_index?mod=user&act=run&flag=1&uIdx=123456789 HTTP/1.1\r\n"
           "Host: nc.qzone.qq.com\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15\r\n"
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           "Accept-Language: zh-CN,zh;q=0.9,en;q=0.5\r\n"
           "Accept-Encoding: gzip, deflate\r\n"
           "Referer: http://imgcache.qq.com/qzone/client/farm/index.html\r\n"
           "Cookie: uin=o0123456789; skey=@AbCdEf123; pgv_pvid=1234567890\r\n"
           "Connection: keep-alive\r\n"
           "Cache-Control: max-age=0\r\n"
           "Upgrade-Insecure-Requests: 1\r\n"
           "\r\n";
}

std::string length_response(std::size_t body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body) +
           "\r\nConnection: keep-alive\r\n\r\n" + std::string(body, 'x');
}

std::string chunked_response(std::size_t body, std::size_t chunk) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t done = 0; done < body; done += chunk) {
        const std::size_t n = std::min(chunk, body - done);
        std::string size;
        for (std::size_t v = n; v; v /= 16)
            size.insert(size.begin(), hex[v % 16]);
        out += size + "\r\n" + std::string(n, 'y') + "\r\n";
    }
    return out + "0\r\n\r\n";
}

const std::string& request_msg() {
    static const std::string m = browser_request();
    return m;
}
const std::string& response_1k() {
    static const std::string m = length_response(1024);
    return m;
}
const std::string& response_chunked() {
    static const std::string m = chunked_response(4096, 1024);
    return m;
}
const std::string& big_length() {
    static const std::string m = length_response(1 << 20);
    return m;
}
const std::string& big_chunked() {
    static const std::string m = chunked_response(1 << 20, 8192);
    return m;
}

std::size_t feed_size(const benchmark::State& state, const std::string& msg) {
    return state.range(0) == 0 ? msg.size() : static_cast<std::size_t>(state.range(0));
}

// Bytes and messages per second, or the run marked failed.
void report(benchmark::State& state, const std::string& msg, bool ok) {
    if (!ok)
        state.SkipWithError("parse failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
    state.SetItemsProcessed(state.iterations());
}

// ---- ours

struct our_pipe {
    boost::asio::io_context ios;
    const std::string* msg = nullptr;
    std::size_t offset = 0, piece = 0, out = 0;

    http::io_func reader() {
        return [this](char* buf, unsigned n, http::io_handler h) {
            const std::size_t got = std::min<std::size_t>({n, piece, msg->size() - offset});
            std::memcpy(buf, msg->data() + offset, got);
            offset += got;
            boost::asio::post(ios, [h, got]() {
                h(http::io_over_evt(got ? boost::system::error_code() : boost::asio::error::eof,
                                    static_cast<unsigned>(got)));
            });
        };
    }
    http::io_func writer() {
        return [this](char*, unsigned n, http::io_handler h) {
            out += n;
            boost::asio::post(ios, [h, n]() { h(http::io_over_evt(boost::system::error_code(), n)); });
        };
    }
};

// `extra`: what the machine's start takes after the records (the response side: the request's method).
template <class Message, class Machine, class... Extra>
void ours_parse(benchmark::State& state, const std::string& msg, const Extra&... extra) {
    boost::log::core::get()->set_logging_enabled(false);
    our_pipe p;
    p.msg = &msg;
    p.piece = feed_size(state, msg);
    bool ok = true;
    for (auto _ : state) {
        p.offset = 0;
        auto message = boost::make_shared<Message>();
        Machine m(p.ios);
        m.start(p.reader(), p.writer(), message, [&](const boost::system::error_code& ec) { ok = ok && !ec; },
                http::record_unit_ptr(), extra...);
        p.ios.restart();
        p.ios.run();
        benchmark::DoNotOptimize(message->headers.size());
    }
    report(state, msg, ok);
}

void ours_request(benchmark::State& state, const std::string& msg) {
    ours_parse<http::request, http::requ::requ_walle>(state, msg);
}
void ours_response(benchmark::State& state, const std::string& msg) {
    ours_parse<http::response, http::resp::resp_walle>(state, msg, "GET");
}

// ---- the peers keep the head's texts, as our records do

struct head_texts {
    std::string method_or_status, url, field, value;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t body = 0;
    bool done = false;

    void clear() {
        method_or_status.clear();
        url.clear();
        field.clear();
        value.clear();
        headers.clear();
        body = 0;
        done = false;
    }
    void on_field(const char* at, std::size_t n) {
        if (!value.empty()) {
            headers.emplace_back(std::move(field), std::move(value));
            field.clear();
            value.clear();
        }
        field.append(at, n);
    }
    void on_headers_complete() {
        if (!field.empty())
            headers.emplace_back(std::move(field), std::move(value));
    }
};

template <class P>
head_texts& texts_of(P* p) {
    return *static_cast<head_texts*>(p->data);
}

// llhttp and http-parser name their callbacks alike: both fill a head_texts.
template <class P, class Settings>
void keep_texts(Settings& s) {
    s.on_url = [](P* p, const char* at, size_t n) { texts_of(p).url.append(at, n); return 0; };
    s.on_status = [](P* p, const char* at, size_t n) {
        texts_of(p).method_or_status.append(at, n);
        return 0;
    };
    s.on_header_field = [](P* p, const char* at, size_t n) { texts_of(p).on_field(at, n); return 0; };
    s.on_header_value = [](P* p, const char* at, size_t n) { texts_of(p).value.append(at, n); return 0; };
    s.on_headers_complete = [](P* p) { texts_of(p).on_headers_complete(); return 0; };
    s.on_body = [](P* p, const char*, size_t n) { texts_of(p).body += n; return 0; };
    s.on_message_complete = [](P* p) { texts_of(p).done = true; return 0; };
}

// llhttp
llhttp_settings_t llhttp_settings() {
    llhttp_settings_t s;
    llhttp_settings_init(&s);
    keep_texts<llhttp_t>(s);
    return s;
}

void llhttp_parse(benchmark::State& state, const std::string& msg, llhttp_type_t type) {
    static const llhttp_settings_t settings = llhttp_settings();
    const std::size_t piece = feed_size(state, msg);
    head_texts t;
    bool ok = true;
    for (auto _ : state) {
        llhttp_t parser;
        llhttp_init(&parser, type, &settings);
        t.clear();
        parser.data = &t;
        for (std::size_t off = 0; off < msg.size() && ok; off += piece)
            ok = llhttp_execute(&parser, msg.data() + off, std::min(piece, msg.size() - off)) == HPE_OK;
        ok = ok && t.done;
        benchmark::DoNotOptimize(t.headers.size());
    }
    report(state, msg, ok);
}

// http-parser
http_parser_settings hp_settings() {
    http_parser_settings s;
    hp::http_parser_settings_init(&s);
    keep_texts<http_parser>(s);
    return s;
}

void hp_parse(benchmark::State& state, const std::string& msg, http_parser_type type) {
    static const http_parser_settings settings = hp_settings();
    const std::size_t piece = feed_size(state, msg);
    head_texts t;
    bool ok = true;
    for (auto _ : state) {
        http_parser parser;
        hp::http_parser_init(&parser, type);
        t.clear();
        parser.data = &t;
        for (std::size_t off = 0; off < msg.size() && ok; off += piece) {
            const std::size_t n = std::min(piece, msg.size() - off);
            ok = hp::http_parser_execute(&parser, &settings, msg.data() + off, n) == n;
        }
        ok = ok && t.done;
        benchmark::DoNotOptimize(t.headers.size());
    }
    report(state, msg, ok);
}

// Boost.Beast: the parser builds its own header container; the body goes
// through a buffer_body in pieces of at most 8192 bytes.
template <bool IsRequest>
void beast_parse(benchmark::State& state, const std::string& msg) {
    namespace bh = boost::beast::http;
    const std::size_t piece = feed_size(state, msg);
    bool ok = true;
    std::string pending;
    char body_buf[8192];
    for (auto _ : state) {
        bh::parser<IsRequest, bh::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        pending.clear();
        std::size_t off = 0, body = 0;
        boost::system::error_code ec;
        while (!parser.is_done() && ok) {
            if (pending.empty() || ec == bh::error::need_more) {
                if (off == msg.size()) {
                    ok = false;
                    break;
                }
                const std::size_t n = std::min(piece, msg.size() - off);
                pending.append(msg.data() + off, n);
                off += n;
            }
            parser.get().body().data = body_buf;
            parser.get().body().size = sizeof(body_buf);
            const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
            pending.erase(0, used);
            body += sizeof(body_buf) - parser.get().body().size;
            if (ec == bh::error::need_buffer)
                ec = {};
            else if (ec && ec != bh::error::need_more) {
                state.SkipWithError(ec.message().c_str());
                ok = false;
            }
        }
        benchmark::DoNotOptimize(body);
    }
    report(state, msg, ok);
}

void beast_request(benchmark::State& state, const std::string& msg) { beast_parse<true>(state, msg); }
void beast_response(benchmark::State& state, const std::string& msg) { beast_parse<false>(state, msg); }

// Feeds: 0 = the whole message at once, else bytes per read.
#define FEEDS ->Arg(0)->Arg(64)
#define RELAY_FEEDS ->Arg(8192)

// Head parsing: the request.
BENCHMARK_CAPTURE(ours_request, request, request_msg()) FEEDS;
BENCHMARK_CAPTURE(llhttp_parse, request, request_msg(), HTTP_REQUEST) FEEDS;
BENCHMARK_CAPTURE(hp_parse, request, request_msg(), hp::HTTP_REQUEST) FEEDS;
BENCHMARK_CAPTURE(beast_request, request, request_msg()) FEEDS;

// A response with a 1 KiB body, and a chunked one (4 chunks of 1 KiB).
BENCHMARK_CAPTURE(ours_response, response_1k, response_1k()) FEEDS;
BENCHMARK_CAPTURE(llhttp_parse, response_1k, response_1k(), HTTP_RESPONSE) FEEDS;
BENCHMARK_CAPTURE(hp_parse, response_1k, response_1k(), hp::HTTP_RESPONSE) FEEDS;
BENCHMARK_CAPTURE(beast_response, response_1k, response_1k()) FEEDS;
BENCHMARK_CAPTURE(ours_response, chunked, response_chunked()) FEEDS;
BENCHMARK_CAPTURE(llhttp_parse, chunked, response_chunked(), HTTP_RESPONSE) FEEDS;
BENCHMARK_CAPTURE(hp_parse, chunked, response_chunked(), hp::HTTP_RESPONSE) FEEDS;
BENCHMARK_CAPTURE(beast_response, chunked, response_chunked()) FEEDS;

// Body relay: 1 MiB by length, and 1 MiB in chunks of 8 KiB.
BENCHMARK_CAPTURE(ours_response, relay_length_1m, big_length()) RELAY_FEEDS;
BENCHMARK_CAPTURE(llhttp_parse, relay_length_1m, big_length(), HTTP_RESPONSE) RELAY_FEEDS;
BENCHMARK_CAPTURE(hp_parse, relay_length_1m, big_length(), hp::HTTP_RESPONSE) RELAY_FEEDS;
BENCHMARK_CAPTURE(beast_response, relay_length_1m, big_length()) RELAY_FEEDS;
BENCHMARK_CAPTURE(ours_response, relay_chunked_1m, big_chunked()) RELAY_FEEDS;
BENCHMARK_CAPTURE(llhttp_parse, relay_chunked_1m, big_chunked(), HTTP_RESPONSE) RELAY_FEEDS;
BENCHMARK_CAPTURE(hp_parse, relay_chunked_1m, big_chunked(), hp::HTTP_RESPONSE) RELAY_FEEDS;
BENCHMARK_CAPTURE(beast_response, relay_chunked_1m, big_chunked()) RELAY_FEEDS;

}  // namespace

BENCHMARK_MAIN();
