// Test fixture: runs one parser machine over a scripted byte stream.
//
// The stream is cut into pieces; each read returns at most the rest of the
// current piece, and once the stream is exhausted reads report end of stream.
// Writes are collected.  Every completion is posted to an io_context, as the
// proxy's channels do.
#pragma once

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include "navi/http/requ_walle.h"
#include "navi/http/resp_walle.h"

namespace http {
namespace test {

// Every record is built (so the log statements run) and dropped; without a sink
// Boost.Log would print them all on the console.
struct drop_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view&) {}
};
inline const bool logs_dropped = [] {
    boost::log::core::get()->add_sink(
        boost::make_shared<boost::log::sinks::synchronous_sink<drop_backend>>());
    return true;
}();

// Records every exchange; counts the calls.
struct record_all : record_stg {
    bool need_record(boost::shared_ptr<request>) override {
        ++asked;
        return true;
    }
    void proc_record(boost::shared_ptr<request>, boost::shared_ptr<response>) override { ++procs; }
    int asked = 0;
    int procs = 0;
};

// Piece lengths for the three feeds of a stream.
inline std::vector<std::size_t> whole(std::size_t n) { return {n}; }
inline std::vector<std::size_t> split_at(std::size_t n, std::size_t k) { return {k, n - k}; }
inline std::vector<std::size_t> bytewise(std::size_t n) { return std::vector<std::size_t>(n, 1); }
inline std::vector<std::size_t> pieces_of(std::size_t n, std::size_t size) {
    std::vector<std::size_t> out;
    for (std::size_t done = 0; done < n; done += size)
        out.push_back(std::min(size, n - done));
    return out;
}

struct stream_script {
    std::string input;
    std::vector<std::size_t> pieces;
    // The last piece arrives together with the end-of-stream code.
    bool eof_with_last = false;
    // Reads after the stream report this instead of end of stream (0 bytes).
    boost::system::error_code after_end = boost::asio::error::eof;
    // The n-th write (from 0) fails with this code; -1 for none.
    int fail_write = -1;
    boost::system::error_code write_error = boost::asio::error::broken_pipe;
};

class pipe_run {
public:
    explicit pipe_run(const stream_script& s) : script(s) {}

    io_func reader() {
        return [this](char* buf, unsigned n, io_handler h) {
            ++reads;
            std::size_t got = 0;
            if (piece < script.pieces.size()) {
                got = std::min<std::size_t>(n, script.pieces[piece] - in_piece);
                std::memcpy(buf, script.input.data() + offset, got);
                offset += got;
                in_piece += got;
                if (in_piece == script.pieces[piece]) {
                    ++piece;
                    in_piece = 0;
                }
            }
            boost::system::error_code ec;
            if (got == 0)
                ec = script.after_end;
            else if (script.eof_with_last && piece == script.pieces.size())
                ec = boost::asio::error::eof;
            boost::asio::post(ios, [h, ec, got]() { h(io_over_evt(ec, static_cast<unsigned>(got))); });
        };
    }

    io_func writer() {
        return [this](char* buf, unsigned n, io_handler h) {
            const int index = static_cast<int>(writes.size());
            boost::system::error_code ec;
            if (index == script.fail_write)
                ec = script.write_error;
            else
                output.append(buf, n);
            writes.push_back(std::string(buf, n));
            boost::asio::post(ios, [h, ec, n]() { h(io_over_evt(ec, ec ? 0 : n)); });
        };
    }

    over_func done() {
        return [this](const boost::system::error_code& ec) {
            ++overs;
            result = ec;
        };
    }

    stream_script script;
    boost::asio::io_context ios;
    std::size_t piece = 0, in_piece = 0, offset = 0;
    int reads = 0;
    std::string output;
    std::vector<std::string> writes;
    int overs = 0;
    boost::system::error_code result;
};

struct request_outcome {
    request_ptr req;
    std::string output;
    std::vector<std::string> writes;
    int overs = 0;
    boost::system::error_code result;
    bool asked = false;
};

inline request_outcome run_request(const stream_script& s, bool recorded = false) {
    pipe_run p(s);
    request_outcome out;
    out.req = boost::make_shared<request>();
    auto stg = boost::make_shared<record_all>();
    record_unit_ptr unit = boost::make_shared<record_unit>(recorded ? record_stg_ptr(stg)
                                                                    : record_stg_ptr(new not_record));
    {
        requ::requ_walle m(p.ios);
        m.start(p.reader(), p.writer(), out.req, p.done(), unit);
        p.ios.run();
    }
    out.output = p.output;
    out.writes = p.writes;
    out.overs = p.overs;
    out.result = p.result;
    out.asked = stg->asked > 0;
    return out;
}

struct response_outcome {
    response_ptr resp;
    std::string output;
    std::vector<std::string> writes;
    int overs = 0;
    boost::system::error_code result;
};

inline response_outcome run_response(const stream_script& s, const std::string& method = "GET",
                                     bool recorded = false) {
    pipe_run p(s);
    response_outcome out;
    out.resp = boost::make_shared<response>();
    record_unit_ptr unit = boost::make_shared<record_unit>(boost::make_shared<record_all>());
    unit->need = recorded;
    {
        resp::resp_walle m(p.ios);
        m.start(p.reader(), p.writer(), out.resp, p.done(), unit, method);
        p.ios.run();
    }
    out.output = p.output;
    out.writes = p.writes;
    out.overs = p.overs;
    out.result = p.result;
    return out;
}

// A header record as the tables write it.
struct hdr {
    std::string name, value;
    int kind;
    bool operator==(const hdr& o) const { return name == o.name && value == o.value && kind == o.kind; }
};

inline std::ostream& operator<<(std::ostream& os, const hdr& h) {
    return os << h.name << "=" << h.value << "(" << h.kind << ")";
}

template <class Message>
std::vector<hdr> headers_of(const Message& m) {
    std::vector<hdr> out;
    for (const header_ptr& h : m.headers)
        out.push_back({h->name, h->value, h->kind});
    return out;
}

const char* const SAME = "<same>";

inline std::string captured(const fix_buf_ptr& b) { return b ? std::string(b->data, b->size()) : std::string(); }

// Every feed of a stream: whole, split in two at every position, one byte a read.
inline std::vector<std::vector<std::size_t>> all_feeds(std::size_t n) {
    std::vector<std::vector<std::size_t>> feeds{whole(n), bytewise(n)};
    for (std::size_t k = 1; k < n; ++k)
        feeds.push_back(split_at(n, k));
    return feeds;
}

}  // namespace test
}  // namespace http
