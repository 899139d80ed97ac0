// Shared driver of the HTTP parser fuzz targets.
//
// Input layout: byte 0 holds the mode bits, bytes 1-4 seed the split of the
// stream into reads, the rest is the stream.  Each input is parsed twice, fed
// whole and fed in pseudo-random pieces (1 to 300 bytes), and both runs must
// agree: one completion each, the same outcome, the same bytes handed on and
// the same records.  Bytes handed on must be the input's own bytes in order
// (a prefix of the stream) unless the request rewrites were asked for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/log/core.hpp>
#include <boost/make_shared.hpp>

#include "navi/http/requ_walle.h"
#include "navi/http/resp_walle.h"

namespace parser_fuzz {

enum mode_bits { upstream = 1, head_method = 2, recorded = 4 };

struct input {
    unsigned mode = 0;
    uint32_t seed = 0;
    std::string stream;
};

inline bool read_input(const uint8_t* data, size_t size, input& in) {
    if (size < 5)
        return false;
    in.mode = data[0];
    std::memcpy(&in.seed, data + 1, 4);
    in.stream.assign(reinterpret_cast<const char*>(data + 5), size - 5);
    return true;
}

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "parser_fuzz: %s\n", what);
        std::abort();
    }
}

inline std::vector<size_t> pieces(size_t n, uint32_t seed) {
    std::vector<size_t> out;
    uint32_t x = seed | 1;
    for (size_t done = 0; done < n;) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const size_t p = std::min<size_t>(n - done, 1 + x % 300);
        out.push_back(p);
        done += p;
    }
    return out;
}

// Serves the stream in the given pieces and collects what is handed on; every
// completion is posted, as the proxy's channels do.
class driver {
public:
    driver(const std::string& stream, std::vector<size_t> cuts) : _stream(stream), _cuts(std::move(cuts)) {}

    http::io_func reader() {
        return [this](char* buf, unsigned n, http::io_handler h) {
            size_t got = 0;
            if (_piece < _cuts.size()) {
                got = std::min<size_t>(n, _cuts[_piece]);
                std::memcpy(buf, _stream.data() + _offset, got);
                _offset += got;
                _cuts[_piece] -= got;
                if (_cuts[_piece] == 0)
                    ++_piece;
            }
            const boost::system::error_code ec =
                got ? boost::system::error_code() : boost::system::error_code(boost::asio::error::eof);
            boost::asio::post(ios, [h, ec, got]() { h(http::io_over_evt(ec, static_cast<unsigned>(got))); });
        };
    }
    http::io_func writer() {
        return [this](char* buf, unsigned n, http::io_handler h) {
            output.append(buf, n);
            boost::asio::post(ios, [h, n]() { h(http::io_over_evt(boost::system::error_code(), n)); });
        };
    }
    http::over_func over() {
        return [this](const boost::system::error_code& ec) {
            ++overs;
            result = ec;
        };
    }

    boost::asio::io_context ios;
    std::string output;
    int overs = 0;
    boost::system::error_code result;

private:
    const std::string& _stream;
    std::vector<size_t> _cuts;
    size_t _piece = 0, _offset = 0;
};

// Records every exchange.
struct record_all : http::record_stg {
    bool need_record(boost::shared_ptr<http::request>) override { return true; }
    void proc_record(boost::shared_ptr<http::request>, boost::shared_ptr<http::response>) override {}
};

inline http::record_unit_ptr make_unit(const input& in) {
    auto unit = boost::make_shared<http::record_unit>(boost::make_shared<record_all>());
    unit->need = (in.mode & recorded) != 0;
    return unit;
}

inline void quiet_logs() { boost::log::core::get()->set_logging_enabled(false); }

inline bool same_headers(const std::vector<http::header_ptr>& a, const std::vector<http::header_ptr>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i]->name != b[i]->name || a[i]->value != b[i]->value || a[i]->kind != b[i]->kind)
            return false;
    return true;
}

inline std::string captured(const http::fix_buf_ptr& b) {
    return b ? std::string(b->data, b->size()) : std::string();
}

}  // namespace parser_fuzz
