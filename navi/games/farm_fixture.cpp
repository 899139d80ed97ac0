/*
 * Builds the HTTP exchanges for the tests from text fixtures in the testdata folder. fixture_text
 * reads a file and replaces the {{now±N}} tokens. make_exchange cuts the text at the response
 * marker, parses each part's start line, headers and body, and gzip-compresses the response body
 * when its Content-Encoding says gzip, so captured bodies look as they do on the wire. temp_dir,
 * make_response and the JSON readers supply folders, replies and parsed files to the tests.
 */
#include "navi/games/farm_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <zlib.h>

#include "text/text_utls.h"
#include "navi/games/reply_decode.h"

namespace farm_test {

namespace {

std::string testdata_dir() {
    // When WENDRA_SOURCE_DIR is unset the path is relative to ".", so the tests must then run from
    // the source root.
    const char* src = std::getenv("WENDRA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/navi/games/testdata/";
}

// Splits "start line\nheaders...\n\nbody" (LF or CR LF).
void split_message(const std::string& text, std::string& start, std::vector<std::pair<std::string, std::string>>& headers,
                   std::string& body) {
    std::istringstream in(text);
    std::string line;
    // Trims one trailing CR, so fixtures saved with CR LF or LF endings parse the same way.
    auto chomp = [](std::string& s) {
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
    };
    std::getline(in, start);
    chomp(start);
    while (std::getline(in, line)) {
        chomp(line);
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        // Only one leading space is dropped: "Host:  a" gives the value " a".
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        headers.emplace_back(line.substr(0, colon), value);
    }
    // Everything after the blank line is copied as it is, including any CRs inside the body.
    std::ostringstream rest;
    rest << in.rdbuf();
    body = rest.str();
    // One trailing newline is dropped because fixture files end in one: "a\n\n" becomes "a\n".
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
}

http::fix_buf_ptr buffer_of(const std::string& bytes) {
    http::fix_buf_ptr buf(new http::fix_buf_t);
    // append fails past the buffer's fixed capacity. The fixture throws rather than capture a
    // truncated body.
    if (!buf->append(bytes.data(), bytes.size()))
        throw std::runtime_error("fixture body larger than the capture buffer");
    return buf;
}

}  // namespace

std::string gzip_text(const std::string& plain) {
    z_stream zs{};
    // windowBits 15+16 makes deflate write a gzip wrapper instead of a zlib one.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound sizes the output so that a single Z_FINISH call completes; the extra 64 bytes
    // are headroom.
    std::string out(deflateBound(&zs, plain.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // The stream is freed before the result is checked, so it is released on the throwing path
    // too.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

std::string fixture_text(const std::string& name) {
    std::ifstream in(testdata_dir() + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + name);
    std::ostringstream all;
    all << in.rdbuf();
    const long long now = static_cast<long long>(std::time(nullptr));
    // Matches {{now}}, {{now+N}} and {{now-N}}. With now = 1000, "{{now-60}}" becomes "940" and
    // "{{now}}" becomes "1000".
    const boost::regex token("\\{\\{now(([+-])(\\d+))?\\}\\}");
    return boost::regex_replace(all.str(), token, [now](const boost::smatch& m) {
        long long v = now;
        // Group 1 is the optional offset, group 2 its sign and group 3 its digits.
        if (m[1].matched)
            v += (m[2] == "+" ? 1 : -1) * std::atoll(m[3].str().c_str());
        return std::to_string(v);
    });
}

exchange make_exchange(const std::string& text) {
    // The marker includes the newline that ends the request part; substr(0, at + 1) keeps that
    // newline so the last request line is complete.
    const std::string mark = "\n=== response ===\n";
    const std::size_t at = text.find(mark);
    if (at == std::string::npos)
        throw std::runtime_error("fixture without a response");
    exchange ex;
    ex.request.reset(new http::request);
    ex.response.reset(new http::response);

    std::string start, body;
    std::vector<std::pair<std::string, std::string>> headers;
    split_message(text.substr(0, at + 1), start, headers, body);
    std::istringstream line(start);
    // The start line is split on whitespace, as in "POST /path HTTP/1.1".
    line >> ex.request->method >> ex.request->uri >> ex.request->version;
    for (const auto& h : headers) {
        http::header_ptr hp(new http::header);
        hp->name = h.first;
        hp->value = h.second;
        // The header kind is classified from its name so that later code can look headers up by
        // kind.
        hp->kind = http::request_header_kind(h.first.data(), h.first.size());
        ex.request->add_header(hp);
    }
    if (!body.empty())
        ex.request->body = buffer_of(body);

    start.clear();
    body.clear();
    headers.clear();
    split_message(text.substr(at + mark.size()), start, headers, body);
    std::istringstream status(start);
    status >> ex.response->version >> ex.response->status;
    bool gzip = false;
    for (const auto& h : headers) {
        http::header_ptr hp(new http::header);
        hp->name = h.first;
        hp->value = h.second;
        hp->kind = http::response_header_kind(h.first.data(), h.first.size());
        // Fixture bodies are stored uncompressed and compressed here only when the response's
        // Content-Encoding contains "gzip".
        gzip = gzip || (hp->kind == http::CONTENT_ENCODING && hp->value.find("gzip") != std::string::npos);
        ex.response->add_header(hp);
    }
    if (!body.empty())
        ex.response->body = buffer_of(gzip ? gzip_text(body) : body);
    return ex;
}

exchange load_exchange(const std::string& name) {
    return make_exchange(fixture_text(name));
}

boost::shared_ptr<http::response> make_response(const std::string& body, bool gzip,
                                                const std::string& encoding) {
    boost::shared_ptr<http::response> r(new http::response);
    // The status is always 200. The header is added only when gzip is set, with the given encoding
    // value, and the body is compressed whatever that value is.
    r->status = 200;
    if (gzip) {
        http::header_ptr hp(new http::header);
        hp->name = "Content-Encoding";
        hp->value = encoding;
        hp->kind = http::CONTENT_ENCODING;
        r->add_header(hp);
    }
    if (!body.empty())
        r->body = buffer_of(gzip ? gzip_text(body) : body);
    return r;
}

temp_dir::temp_dir() {
    namespace fs = boost::filesystem;
    // unique_path replaces each % with a random hex digit.
    const fs::path p = fs::temp_directory_path() / fs::unique_path("farm-test-%%%%-%%%%-%%%%");
    // This throws on failure, so a test never runs against a missing folder.
    fs::create_directories(p);
    _path = p.wstring();
}

temp_dir::~temp_dir() {
    boost::system::error_code ec;
    // The error_code form keeps the destructor from throwing; the whole tree is removed.
    boost::filesystem::remove_all(boost::filesystem::path(_path), ec);
}

std::string temp_dir::narrow() const {
    return wide_to_mb(_path, cp_utf8);
}

boost::shared_ptr<wdra::farm_dirs> temp_dir::env() const {
    return boost::shared_ptr<wdra::farm_dirs>(new wdra::farm_dirs(_path));
}

Json::Value read_json_file(const std::wstring& path) {
    Json::Value v;
    // A text that fails to parse gives a null Value, so callers cannot tell a missing file from a
    // damaged one.
    if (!wdra::parse_json(read_file(path), v))
        return Json::Value();
    return v;
}

Json::Value parse(const std::string& text) {
    Json::Value v;
    if (!wdra::parse_json(text, v))
        return Json::Value();
    return v;
}

Json::Value parse(const std::wstring& text) {
    return parse(wide_to_mb(text, cp_utf8));
}

}  // namespace farm_test
