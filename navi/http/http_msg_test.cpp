/*
 * Tests the HTTP message model on records built by hand, with no parser involved. The tests cover
 * empty new records, body-length rules for requests and responses, chunked detection, host and
 * port splitting, cache keys, header classification by each parser, the whole-piece rule of the
 * capture buffer, the input ring checked against a plain string model, and the capture decision of
 * a record unit. make_header and make_request are shared by most tests.
 */
#include "navi/http/http_msg.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "navi/http/parse_err.h"
#include "navi/http/walle_base.h"
#include "navi/md5.h"

namespace http {
namespace {

// Sets the kind directly, so tests pick the classification themselves instead of going through
// request_header_kind or response_header_kind.
header_ptr make_header(int kind, const std::string& name, const std::string& value) {
    header_ptr h = boost::make_shared<header>();
    h->kind = kind;
    h->name = name;
    h->value = value;
    return h;
}

// The fixed method "GET" and uri "/index.html?v=1" (15 bytes) are what the expected key texts
// below rely on, as in "3:GET15:/index.html?v=1…".
request_ptr make_request(std::initializer_list<header_ptr> headers) {
    request_ptr r = boost::make_shared<request>();
    r->method = "GET";
    r->uri = "/index.html?v=1";
    // A const reference picks the add_header overload that only pushes back, not add_parsed with
    // its reservation of 16.
    for (const header_ptr& h : headers)
        r->add_header(h);
    return r;
}

TEST(HttpMsg, NewRecordsAreEmpty) {
    request r;
    // -2 marks a length not computed yet; it is neither a request result (0 or more) nor the
    // response's -1.
    EXPECT_EQ(-2, r.length);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_FALSE(r.body);
    response p;
    EXPECT_EQ(-2, p.length);
    fix_buf_t b;
    EXPECT_EQ(0u, b.size());
    EXPECT_EQ(b.data, b.end);
}

TEST(HttpMsg, RequestContentLength) {
    struct row {
        std::vector<std::string> values;  // Content-Length values; none for no header
        int length;                       // -1: throws
    } rows[] = {
        {{}, 0},         {{""}, 0},           {{"0"}, 0},          {{"42"}, 42},
        {{"2147483647"}, 2147483647},         {{"2147483648"}, -1}, {{" 5"}, -1},
        {{"5 "}, -1},    {{"+5"}, -1},        {{"-1"}, -1},         {{"0x10"}, -1},
        {{"7", "7"}, 7}, {{"7", "8"}, -1},    {{"", "9"}, 9},
    };
    for (const row& r : rows) {
        // Only the first value is traced, so a failure in {"7","8"} shows as "7".
        SCOPED_TRACE(r.values.empty() ? "none" : r.values[0]);
        request req;
        for (const std::string& v : r.values)
            req.add_header(make_header(CONTENT_LENGTH, "Content-Length", v));
        if (r.length >= 0) {
            // {"", "9"} gives 9, so an empty value is skipped rather than conflicting; {"7","7"}
            // shows equal repeats are accepted; 2147483648 is 2^31, one past the limit.
            EXPECT_EQ(r.length, req.content_length());
        } else {
            EXPECT_ANY_THROW(req.content_length());
            EXPECT_EQ(0, req.length);
        }
    }
}

// A value that is not a number and two values that disagree throw two different exception types.
TEST(HttpMsg, BadLengthsThrowTheFamilyTheParsersCatch) {
    request a;
    a.add_header(make_header(CONTENT_LENGTH, "Content-Length", "x"));
    EXPECT_THROW(a.content_length(), boost::bad_lexical_cast);
    request b;
    b.add_header(make_header(CONTENT_LENGTH, "Content-Length", "1"));
    b.add_header(make_header(CONTENT_LENGTH, "Content-Length", "2"));
    EXPECT_THROW(b.content_length(), wdra::http_parse_err);
}

TEST(HttpMsg, LengthIsComputedOnce) {
    request r;
    r.add_header(make_header(CONTENT_LENGTH, "Content-Length", "10"));
    EXPECT_EQ(10, r.content_length());
    // Changing the header after the first call has no effect: the result stays in `length`, which
    // is no longer -2.
    r.headers[0]->value = "20";
    EXPECT_EQ(10, r.content_length());
}

TEST(HttpMsg, ResponseContentLength) {
    struct row {
        int status;
        const char* value;  // nullptr: no header
        // -3 marks a throw because -1 is itself a valid response result.
        int length;         // -3: throws
    } rows[] = {
        {200, nullptr, -1}, {200, "", -1},  {200, "20", 20}, {302, "20", 20}, {304, "500", 0},
        {204, "5", 0},      {100, "5", 0},  {199, nullptr, 0}, {200, "abc", -3}, {200, "0", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        response p;
        p.status = r.status;
        if (r.value)
            p.add_header(make_header(CONTENT_LENGTH, "Content-Length", r.value));
        if (r.length == -3) {
            EXPECT_ANY_THROW(p.content_length());
            // After a throw the response length is -1, unlike the request, where it stays 0.
            EXPECT_EQ(-1, p.length);
        } else {
            EXPECT_EQ(r.length, p.content_length());
        }
    }
}

TEST(HttpMsg, ChunkedWhenItIsTheLastCodingOfTheTokenList) {
    EXPECT_FALSE(response().is_chunked());
    struct row {
        std::vector<std::string> values;  // one Transfer-Encoding header each
        bool chunked;
        // Every row also gets Content-Length: 7, so `length` shows whether a transfer coding
        // overrides it.
        int length;  // with a Content-Length: 7 header as well
    } rows[] = {
        {{"chunked"}, true, -1},
        {{"Chunked"}, true, -1},
        {{"CHUNKED "}, true, -1},
        {{"gzip, chunked"}, true, -1},
        {{"gzip,chunked"}, true, -1},
        {{"gzip", "chunked"}, true, -1},
        {{"chunked;q=1"}, true, -1},
        {{"chunked, "}, true, -1},
        {{"chunked, gzip"}, false, -1},   // not last: until the close
        {{"gzip"}, false, -1},
        {{"xchunked"}, false, -1},
        {{""}, false, 7},                 // no coding named: the length holds
    };
    for (const row& r : rows) {
        response p;
        p.status = 200;
        for (const std::string& v : r.values)
            p.add_header(make_header(TRANSFER_ENCODING, "Transfer-Encoding", v));
        p.add_header(make_header(CONTENT_LENGTH, "Content-Length", "7"));
        EXPECT_EQ(r.chunked, p.is_chunked()) << r.values[0];
        EXPECT_EQ(r.length, p.content_length()) << r.values[0];
    }
}

TEST(HttpMsg, HostAndPort) {
    struct row {
        const char* value;
        const char* host;
        int port;  // -1: throws
    } rows[] = {
        {"x.test", "x.test", 80}, {"x.test:8080", "x.test", 8080}, {"a:b:c", "a", 80}, {"a:", "a", -1},
        {"a:http", "a", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        request_ptr req = make_request({make_header(HOST, "Host", r.value)});
        // The outputs are preset so the no-host case below can show they are left as they were.
        std::string host = "untouched";
        int port = 0;
        if (r.port < 0) {
            EXPECT_THROW(req->host_port(host, port), boost::bad_lexical_cast);
        } else {
            EXPECT_TRUE(req->host_port(host, port));
            EXPECT_EQ(r.host, host);
            EXPECT_EQ(r.port, port);
        }
    }
    request none;
    std::string host = "untouched";
    int port = 1;
    EXPECT_FALSE(none.host_port(host, port));
    EXPECT_EQ("untouched", host);
    EXPECT_EQ(1, port);
}

TEST(HttpMsg, AnAbsoluteTargetsAuthorityIsTheHost) {
    request_ptr req = make_request({make_header(HOST, "Host", "hosted.test:81")});
    ASSERT_TRUE(req->host_text());
    EXPECT_EQ("hosted.test:81", *req->host_text());
    const std::string hosted_key = req->file_key();
    // file_key() is asked again after the host changes; file_md5 is emptied so the key is built
    // from the new host.
    req->file_md5.clear();
    req->absolute_target = true;
    req->target_authority = "named.test:8080";
    // The absolute-form authority wins over the Host header "hosted.test:81" that is still
    // present.
    EXPECT_EQ("named.test:8080", *req->host_text());
    std::string host;
    int port = 0;
    EXPECT_TRUE(req->host_port(host, port));
    EXPECT_EQ("named.test", host);
    EXPECT_EQ(8080, port);
    EXPECT_EQ("named.test:8080/index.html?v=1", req->target_url());
    // "named.test:8080" is 15 bytes, hence "15:"; with no Cookie header the memory key equals the
    // file key.
    EXPECT_EQ(md5("3:GET15:/index.html?v=115:named.test:8080").hex_digest(), req->file_key());
    EXPECT_EQ(md5("3:GET15:/index.html?v=115:named.test:8080").hex_digest(), req->mem_key());
    EXPECT_NE(hosted_key, req->file_key());
    // Without a Host header as well.
    request_ptr bare = make_request({});
    bare->absolute_target = true;
    bare->target_authority = "named.test";
    EXPECT_TRUE(bare->host_port(host, port));
    EXPECT_EQ("named.test", host);
    // The authority has no ":", so the port is 80.
    EXPECT_EQ(80, port);
}

TEST(HttpMsg, FirstOfRepeatedHeadersIsUsed) {
    request_ptr r = make_request({make_header(HOST, "Host", "first.test"), make_header(HOST, "Host", "second.test")});
    EXPECT_EQ("first.test", r->find_header(HOST)->value);
    EXPECT_EQ("first.test/index.html?v=1", r->target_url());
    request_ptr single = make_request({make_header(HOST, "Host", "first.test")});
    // Keys use only the first Host, so a repeated Host header yields the same key as a single one.
    EXPECT_EQ(single->file_key(), r->file_key());
    EXPECT_FALSE(r->find_header(COOKIE));
}

TEST(HttpMsg, CacheKeys) {
    request_ptr a = make_request({make_header(HOST, "Host", "x.test"), make_header(COOKIE, "Cookie", "u=1")});
    request_ptr b = make_request({make_header(HOST, "Host", "x.test"), make_header(COOKIE, "Cookie", "u=2")});
    EXPECT_NE(a->mem_key(), b->mem_key());
    EXPECT_EQ(a->file_key(), b->file_key());
    EXPECT_EQ(32u, a->mem_key().size());
    EXPECT_EQ(md5("3:GET15:/index.html?v=16:x.test3:u=1").hex_digest(), a->mem_key());
    EXPECT_EQ(md5("3:GET15:/index.html?v=16:x.test").hex_digest(), a->file_key());
    request_ptr plain = make_request({make_header(HOST, "Host", "x.test")});
    EXPECT_EQ(plain->mem_key(), plain->file_key());

    // Requests whose fields join into one text are still different requests.
    const struct {
        // Each pair joins into the same text without the length prefixes, e.g.
        // "GET/v.pnge2e.farm.test" twice. The last pair shows that a ":" inside a field cannot
        // pose as a prefix: "4:/1:a" and "1:/" differ.
        const char *method, *uri, *host, *cookie;
    } alike[][2] = {
        {{"GET", "/v.pnge2e.f", "arm.test", ""}, {"GET", "/v.png", "e2e.farm.test", ""}},
        {{"GET", "/a", "b.test", ""}, {"GET/", "a", "b.test", ""}},
        {{"GET", "/a", "b.test", "u=1"}, {"GET", "/a", "b.testu=1", ""}},
        {{"GET", "/1:a", "b.test", ""}, {"GET", "/", "1:ab.test", ""}},
    };
    const auto keyed = [](const char* method, const char* uri, const char* host, const char* cookie) {
        request_ptr r = make_request({make_header(HOST, "Host", host)});
        r->method = method;
        r->uri = uri;
        if (*cookie)
            r->add_header(make_header(COOKIE, "Cookie", cookie));
        return r;
    };
    for (const auto& pair : alike) {
        request_ptr x = keyed(pair[0].method, pair[0].uri, pair[0].host, pair[0].cookie);
        request_ptr y = keyed(pair[1].method, pair[1].uri, pair[1].host, pair[1].cookie);
        SCOPED_TRACE(std::string(pair[0].uri) + " " + pair[0].host + " / " + pair[1].uri + " " + pair[1].host);
        EXPECT_NE(x->mem_key(), y->mem_key());
        // The file key ignores cookies, so pairs that hold a cookie are compared on memory keys
        // only.
        if (!*pair[0].cookie && !*pair[1].cookie) {
            EXPECT_NE(x->file_key(), y->file_key());
        }
    }

    // Every Cookie header counts, and the values are not joined into one.
    const auto cookies = [](std::initializer_list<const char*> values) {
        request_ptr r = make_request({make_header(HOST, "Host", "x.test")});
        for (const char* v : values)
            r->add_header(make_header(COOKIE, "Cookie", v));
        return r->mem_key();
    };
    // The three checks show that adding a header, splitting one value in two, and swapping the
    // order each change the key.
    EXPECT_NE(cookies({"a=1"}), cookies({"a=1", "deny=1"}));
    EXPECT_NE(cookies({"a=1", "b"}), cookies({"a=1b"}));
    EXPECT_NE(cookies({"a=1", "b=2"}), cookies({"b=2", "a=1"}));

    request_ptr no_host = make_request({make_header(COOKIE, "Cookie", "u=1")});
    // Without a host no key is built, even though a Cookie is present, so both keys come back
    // empty.
    EXPECT_EQ("", no_host->mem_key());
    EXPECT_EQ("", no_host->file_key());
}

TEST(HttpMsg, HeaderKindsByParser) {
    EXPECT_EQ(HOST, request_header_kind("host", 4));
    EXPECT_EQ(COOKIE, request_header_kind("Cookie", 6));
    EXPECT_EQ(CONTENT_LENGTH, request_header_kind("content-LENGTH", 14));
    // Each parser classifies only its own set: the request parser leaves Connection as OTHER and
    // the response parser leaves Host as OTHER. Names must match whole, so "X-Host" and "Hostx"
    // are OTHER.
    EXPECT_EQ(OTHER, request_header_kind("Connection", 10));
    EXPECT_EQ(OTHER, request_header_kind("X-Host", 6));
    EXPECT_EQ(OTHER, request_header_kind("Hostx", 5));
    EXPECT_EQ(OTHER, response_header_kind("Host", 4));
    EXPECT_EQ(CONNECTION, response_header_kind("connection", 10));
    EXPECT_EQ(CONTENT_TYPE, response_header_kind("Content-Type", 12));
    EXPECT_EQ(CONTENT_ENCODING, response_header_kind("Content-Encoding", 16));
    EXPECT_EQ(TRANSFER_ENCODING, response_header_kind("TRANSFER-ENCODING", 17));
    EXPECT_EQ(CONTENT_LENGTH, response_header_kind("Content-Length", 14));
}

TEST(HttpMsg, CaptureBufferTakesWholePiecesOnly) {
    // A ring whose bytes wrap around its storage.
    ring_buf ring(16);
    for (char c : std::string("0123456789abcdefXYZ"))
        ring.push_back(c);
    ASSERT_FALSE(ring.is_linearized());
    boost::shared_ptr<fix_buf_t> buf(new fix_buf_t);
    EXPECT_TRUE(buf->append(ring.begin() + 10, ring.end()));
    EXPECT_EQ("defXYZ", std::string(buf->data, buf->size()));

    const std::string piece(8196, 'p');
    // After the first 6 bytes, 31 pieces fit (6 + 31 × 8196 = 254082). The 8062 bytes left in
    // 262144 are too few for a 32nd piece.
    while (buf->append(piece.data(), piece.size())) {
    }
    const std::size_t full = buf->size();
    EXPECT_LT(buf->space(), piece.size());
    EXPECT_FALSE(buf->append(piece.data(), piece.size()));
    // A refused append writes nothing, so the size is unchanged, yet a smaller piece still fits
    // afterwards.
    EXPECT_EQ(full, buf->size());
    EXPECT_TRUE(buf->append("tail", 4));
    EXPECT_EQ("tail", std::string(buf->end - 4, 4));
}

struct counting_stg : record_stg {
    // Asks for recording only when the uri contains "/cgi-bin/"; procs counts how many exchanges
    // are handed on.
    bool need_record(boost::shared_ptr<request> r) override { return r->uri.find("/cgi-bin/") != std::string::npos; }
    void proc_record(boost::shared_ptr<request>, boost::shared_ptr<response>) override { ++procs; }
    int procs = 0;
};

// The ring against a plain model: bulk appends that wrap and overflow, erases
// inside wrapped contents, and positions that must keep their byte while the
// front is dropped.
TEST(HttpMsg, RingKeepsBytesAndPositionsThroughWrapsAndErases) {
    const std::size_t cap = 16;
    ring_buf ring(cap);
    std::string model;
    unsigned seed = 7;
    // A fixed seed makes the 3000 steps repeat exactly from run to run. Ops 0 and 1 append 0 to 19
    // bytes, so some appends exceed the capacity of 16; op 2 erases and op 3 pushes one byte.
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    char fill = 'a';
    for (int step = 0; step < 3000; ++step) {
        const unsigned op = next(4);
        if (op < 2) {
            std::string bytes;
            for (unsigned i = 0, n = next(cap + 4); i < n; ++i, fill = fill == 'z' ? 'a' : fill + 1)
                bytes.push_back(fill);
            // A position at the last byte keeps pointing at it unless it is dropped.
            const bool kept = !model.empty() && model.size() + bytes.size() <= cap;
            // end() - 1 steps back from the null end position onto the last stored byte.
            const ring_pos last_byte = kept ? ring.end() - 1 : ring.end();
            ring.append(bytes.data(), bytes.size());
            model += bytes;
            // The model drops from its front what the full ring drops.
            if (model.size() > cap)
                model.erase(0, model.size() - cap);
            if (kept) {
                ASSERT_EQ(model[model.size() - bytes.size() - 1], *last_byte);
            }
        } else if (op == 2 && !model.empty()) {
            const std::size_t from = next(static_cast<unsigned>(model.size()));
            const std::size_t len = next(static_cast<unsigned>(model.size() - from + 1));
            // The erased length may be 0, and the range may run to the end; in both cases the
            // answered position sits `from` bytes past the new begin().
            const ring_pos after = ring.erase(ring.begin() + from, ring.begin() + from + len);
            model.erase(from, len);
            ASSERT_EQ(static_cast<std::ptrdiff_t>(from), after - ring.begin());
        } else {
            ring.push_back('#');
            model.push_back('#');
            if (model.size() > cap)
                model.erase(0, 1);
        }
        ASSERT_EQ(model.size(), ring.size());
        // The distance from begin to the null end must equal the size.
        ASSERT_EQ(static_cast<std::ptrdiff_t>(model.size()), ring.end() - ring.begin());
        std::string out;
        copy_range(ring.begin(), ring.end(), out);
        ASSERT_EQ(model, out) << "step " << step;
        if (!model.empty()) {
            ASSERT_EQ(model.back(), ring.back());
            // Any part, wrapped or not, reads back in bulk.
            const std::size_t from = next(static_cast<unsigned>(model.size()));
            const std::size_t to = from + next(static_cast<unsigned>(model.size() - from + 1));
            std::string part;
            copy_range(ring.begin() + from, ring.begin() + to, part);
            ASSERT_EQ(model.substr(from, to - from), part) << "step " << step;
        }
    }
}

TEST(HttpMsg, RecordUnitAsksAndHandsOn) {
    auto stg = boost::make_shared<counting_stg>();
    record_unit unit(stg);
    // need stays false until ask() has consulted the strategy.
    EXPECT_FALSE(unit.need);
    request_ptr r = make_request({});
    r->uri = "/cgi-bin/x";
    unit.ask(r);
    EXPECT_TRUE(unit.need);
    // proc hands the exchange to proc_record exactly once, as the count of 1 shows.
    unit.proc(r, boost::make_shared<response>());
    EXPECT_EQ(1, stg->procs);

    record_unit nothing(boost::make_shared<not_record>());
    // not_record answers false for the same cgi-bin request, so need stays false.
    nothing.ask(r);
    EXPECT_FALSE(nothing.need);
}

}  // namespace
}  // namespace http
