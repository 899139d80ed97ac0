/*
 * Tests the request parser by feeding scripted inputs through the machine in many splits and
 * comparing the records, the bytes handed on and the single completion it reports. Most cases
 * share one table checked under every feed of the input, with the global upstream-proxy mode set
 * per case. Further tests cover malformed head lines, recording of an absolute target's authority,
 * body piece sizes and the body-capture limit, ring limits, write failure, sig_begin, and when the
 * `over` callback may run. The parser reads `use_upstream_proxy` while parsing, so each case sets
 * that mode first and restores it on leaving.
 */
#include "navi/http/requ_walle.h"

#include <gtest/gtest.h>

#include "navi/http/parser_fixture.h"

namespace http {
namespace {

using test::all_feeds;
using test::run_request;
using test::hdr;
using test::headers_of;
using test::SAME;
using test::stream_script;

// The error a case expects when the input ends before a request is complete.
const boost::system::error_code EOF_CODE = boost::asio::error::eof;

// One row of the shared table: the input, the mode, and everything the parse must leave behind, in
// the request record and in what the write side received.
struct requ_case {
    const char* name;
    std::string input;
    bool upstream;
    // SAME makes the expected output the input itself, so rows that hand bytes on unchanged need
    // not repeat them.
    std::string output;  // bytes handed on; SAME for the input unchanged
    boost::system::error_code result;
    std::string method, uri, version;
    std::vector<hdr> headers;
    // Only what the parser captured through record_body, compared after test::captured turns it
    // into a string.
    std::string body;  // captured body
};

// The table is built once on first use, and every later call gets the same vector. Failure rows
// expect empty output because the checks in requ_info_end run before data_proc writes the head. A
// failure at end of stream inside the body still hands the head on, since the head was written
// before the body was parsed.
const std::vector<requ_case>& cases() {
    static const std::vector<requ_case> table = {
        {"origin form, no body",
         "GET /a?b=1 HTTP/1.1\r\nHost: x.test\r\nAccept: */*\r\n\r\n", false, SAME, {},
         "GET", "/a?b=1", "HTTP/1.1", {{"Host", "x.test", HOST}, {"Accept", "*/*", OTHER}}, ""},
        {"direct: absolute target and Proxy-Connection rewritten",
         "GET http://x.test:8080/p?q HTTP/1.1\r\nHost: x.test:8080\r\nProxy-Connection: keep-alive\r\n\r\n",
         false, "GET /p?q HTTP/1.1\r\nHost: x.test:8080\r\nConnection: keep-alive\r\n\r\n", {},
         "GET", "/p?q", "HTTP/1.1", {{"Host", "x.test:8080", HOST}, {"Connection", "keep-alive", OTHER}}, ""},
        {"direct: empty path becomes /",
         "GET http://x.test HTTP/1.1\r\nHost: x.test\r\n\r\n", false,
         "GET / HTTP/1.1\r\nHost: x.test\r\n\r\n", {}, "GET", "/", "HTTP/1.1", {{"Host", "x.test", HOST}}, ""},
        {"direct: the path is searched inside the target only",
         "GET http://x.test HTTP/1.0\r\nHost: x.test\r\nReferer: http://r.test/a/b\r\n\r\n", false,
         "GET / HTTP/1.0\r\nHost: x.test\r\nReferer: http://r.test/a/b\r\n\r\n", {}, "GET", "/", "HTTP/1.0",
         {{"Host", "x.test", HOST}, {"Referer", "http://r.test/a/b", OTHER}}, ""},
        {"direct: a scheme in any case is rewritten",
         "GET HTTP://x.test/p HTTP/1.1\r\nHost: x.test\r\n\r\n", false,
         "GET /p HTTP/1.1\r\nHost: x.test\r\n\r\n", {}, "GET", "/p", "HTTP/1.1", {{"Host", "x.test", HOST}}, ""},
        {"direct: Proxy-Connection-Extra keeps its name",
         "GET / HTTP/1.1\r\nProxy-Connection-Extra: 1\r\n\r\n", false, SAME, {}, "GET", "/", "HTTP/1.1",
         {{"Proxy-Connection-Extra", "1", OTHER}}, ""},
        {"upstream proxy: bytes unchanged, record keeps the path",
         "GET http://x.test:8080/p?q HTTP/1.1\r\nHost: x.test:8080\r\nProxy-Connection: keep-alive\r\n\r\n",
         true, SAME, {}, "GET", "/p?q", "HTTP/1.1",
         {{"Host", "x.test:8080", HOST}, {"Proxy-Connection", "keep-alive", OTHER}}, ""},
        {"upstream proxy: origin-form target kept whole",
         "GET /a/b/c HTTP/1.1\r\nHost: x.test\r\n\r\n", true, SAME, {}, "GET", "/a/b/c", "HTTP/1.1",
         {{"Host", "x.test", HOST}}, ""},
        {"upstream proxy: absolute target without path",
         "GET http://x.test HTTP/1.1\r\nHost: x.test\r\n\r\n", true, SAME, {}, "GET", "/", "HTTP/1.1",
         {{"Host", "x.test", HOST}}, ""},
        {"kinds: host, cookie, length; name ends at the first colon",
         "POST /f HTTP/1.1\r\nhost: y\r\nCOOKIE: a=1; b=2\r\nX-Host: z\r\nContent-Length:5\r\n\r\nhello",
         false, SAME, {}, "POST", "/f", "HTTP/1.1",
         {{"host", "y", HOST}, {"COOKIE", "a=1; b=2", COOKIE}, {"X-Host", "z", OTHER},
          {"Content-Length", "5", CONTENT_LENGTH}},
         "hello"},
        {"value keeps colons and inner blanks",
         "GET / HTTP/1.1\r\nHost: h:81\r\nX-T: a: b  c \r\n\r\n", false, SAME, {}, "GET", "/", "HTTP/1.1",
         {{"Host", "h:81", HOST}, {"X-T", "a: b  c ", OTHER}}, ""},
        {"the values the proxy reads lose the blanks around them",
         "POST / HTTP/1.1\r\nHost:  h:81 \t\r\nCookie:\ta=1 \r\nContent-Length:  2 \r\n\r\nok", false, SAME,
         {}, "POST", "/", "HTTP/1.1",
         {{"Host", "h:81", HOST}, {"Cookie", "a=1", COOKIE}, {"Content-Length", "2", CONTENT_LENGTH}}, "ok"},
        {"direct: a query right after the authority is no part of the path",
         "GET http://x.test?x=/w6.png HTTP/1.1\r\nHost: x.test\r\n\r\n", false,
         "GET /?x=/w6.png HTTP/1.1\r\nHost: x.test\r\n\r\n", {}, "GET", "/?x=/w6.png", "HTTP/1.1",
         {{"Host", "x.test", HOST}}, ""},
        {"upstream proxy: a query right after the authority is no part of the path",
         "GET http://x.test?x=/w6.png HTTP/1.1\r\nHost: x.test\r\n\r\n", true, SAME, {}, "GET",
         "/?x=/w6.png", "HTTP/1.1", {{"Host", "x.test", HOST}}, ""},
        {"content length 0 ends after the head",
         "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, SAME, {}, "POST", "/", "HTTP/1.1",
         {{"Content-Length", "0", CONTENT_LENGTH}}, ""},
        {"equal duplicate lengths are accepted",
         "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", false, SAME, {}, "POST", "/",
         "HTTP/1.1", {{"Content-Length", "2", CONTENT_LENGTH}, {"Content-Length", "2", CONTENT_LENGTH}}, "ok"},
        {"an empty name is no header",
         "GET / HTTP/1.1\r\n: v\r\nA: 1\r\n\r\n", false, SAME, {}, "GET", "/", "HTTP/1.1",
         {{"A", "1", OTHER}}, ""},
        {"a tab and bytes above ASCII in a value are kept",
         "GET / HTTP/1.1\r\nX-T: a\tb \xe4\xbd\xa0\r\n\r\n", false, SAME, {}, "GET", "/", "HTTP/1.1",
         {{"X-T", "a\tb \xe4\xbd\xa0", OTHER}}, ""},
        {"pipelined second request is not handed on",
         "GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\n", false,
         "GET /1 HTTP/1.1\r\nHost: a\r\n\r\n", {}, "GET", "/1", "HTTP/1.1", {{"Host", "a", HOST}}, ""},
        // Failures: exactly one completion with an error, the head never half-written.
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false, "",
         parse_failed_code(), "POST", "/", "HTTP/1.1", {{"Content-Length", "abc", CONTENT_LENGTH}}, ""},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, "", parse_failed_code(),
         "POST", "/", "HTTP/1.1", {{"Content-Length", "-1", CONTENT_LENGTH}}, ""},
        {"length above 2^31-1", "POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", false, "",
         parse_failed_code(), "POST", "/", "HTTP/1.1", {{"Content-Length", "2147483648", CONTENT_LENGTH}}, ""},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         false, "", parse_failed_code(), "POST", "/", "HTTP/1.1",
         {{"Content-Length", "5", CONTENT_LENGTH}, {"Content-Length", "6", CONTENT_LENGTH}}, ""},
        {"transfer-encoding request", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         false, "", parse_failed_code(), "POST", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked", OTHER}}, ""},
        {"request line without blanks", "GARBAGE\r\nHost: a\r\n\r\n", false, "", parse_failed_code(), "", "",
         "", {}, ""},
        {"request line without version", "GET /x\r\nHost: a\r\n\r\n", false, "", parse_failed_code(), "GET",
         "", "", {}, ""},
        {"end of stream before any byte", "", false, "", EOF_CODE, "", "", "", {}, ""},
        {"end of stream inside the head", "GET / HTTP/1.1\r\nHost: a\r\n", false, "", EOF_CODE, "GET", "/",
         "HTTP/1.1", {{"Host", "a", HOST}}, ""},
        {"end of stream inside the body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false,
         "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", EOF_CODE, "POST", "/", "HTTP/1.1",
         {{"Content-Length", "10", CONTENT_LENGTH}}, ""},
    };
    return table;
}

// Sets the global mode for one scope and puts it back to false on exit, so a failed ASSERT that
// leaves the test early does not leave the mode on for later tests.
struct upstream_mode {
    explicit upstream_mode(bool on) { use_upstream_proxy = on; }
    ~upstream_mode() { use_upstream_proxy = false; }
};

// Each case is checked under every feed, so any split point in the head or body must give the same
// records and the same bytes.
TEST(RequestParser, EveryFeedGivesTheSameRecordsAndBytes) {
    for (const requ_case& c : cases()) {
        upstream_mode mode(c.upstream);
        // Works out the expected bytes once per case, from the SAME marker or from the row's own
        // output.
        const std::string expected_out = c.output == SAME ? c.input : c.output;
        for (const auto& feed : all_feeds(c.input.size())) {
            // The trace names the case, the number of pieces and the first entry of the feed, so a
            // failure can be tied to one split.
            SCOPED_TRACE(std::string(c.name) + " / pieces: " + std::to_string(feed.size()) + " first: " +
                         std::to_string(feed.empty() ? 0 : feed[0]));
            stream_script s;
            s.input = c.input;
            s.pieces = feed;
            // The second argument asks for the exchange to be recorded, so rows with a body can
            // compare the captured bytes.
            const auto out = run_request(s, true);
            // The machine must report its outcome exactly once, even for a failing input; without
            // this check a second completion would go unseen.
            ASSERT_EQ(1, out.overs);
            EXPECT_EQ(c.result, out.result);
            EXPECT_EQ(expected_out, out.output);
            EXPECT_EQ(c.method, out.req->method);
            EXPECT_EQ(c.uri, out.req->uri);
            EXPECT_EQ(c.version, out.req->version);
            EXPECT_EQ(c.headers, headers_of(*out.req));
            EXPECT_EQ(c.body, test::captured(out.req->body));
            // `asked` reflects record->ask, which requ_info_end calls only on the path that
            // finishes the head. It is checked only for rows that succeed, because failures such
            // as a bad length stop before that call.
            if (!c.result) {
                EXPECT_TRUE(out.asked);
            }
        }
    }
}

// A line a lenient reader could split, or read otherwise than this parser
// does, fails the parse before anything of the head is handed on, whatever the
// pieces; the request is marked, so that the proxy refuses it.
TEST(RequestParser, AMalformedHeadLineFailsBeforeAnythingIsHandedOn) {
    // Each row breaks the head grammar at one place: the request line, a name, a value, or the
    // blank line that ends the head. Some break it with a control byte and some with a blank or a
    // missing colon.
    const std::string rows[] = {
        "POST / HTTP/1.1\r\nHost: a\r\nX-A: 1\nTransfer-Encoding: chunked\r\n\r\n",  // a bare LF in a value
        "GET / HTTP/1.1\r\nHost: a\r\nX-A: 1\rHost: b\r\n\r\n",                       // a bare CR in a value
        "GET / HTTP/1.1\r\nHost: a\r\nX-A: 1\r\r\n\r\n",                               // ... before the CR LF
        "GET / HTTP/1.1\nHost: a\r\n\r\n",                                           // in the request line
        "GET / HTTP/1.1\rHost: a\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nX\nHost: b\r\n\r\n",                            // in a name
        "GET / HTTP/1.1\r\nHost: a\r\n\n",                                           // where the head ends
        "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n",                   // a blank before the colon
        "POST / HTTP/1.1\r\nTransfer-Encoding\t: chunked\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding chunked\r\n\r\n",            // no colon
        "GET / HTTP/1.1\r\nHost: a\r\n Host: b\r\n\r\n",                              // folded lines
        "GET / HTTP/1.1\r\nHost: a\r\n\tb\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a" + std::string(1, '\0') + "b\r\n\r\n",            // control bytes in a value
        "GET / HTTP/1.1\r\nX-A: 1\x1b\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: \x7f\r\n\r\n",
        "GET / HTTP/1.1\r\nX-\x01: 1\r\n\r\n",                                       // ... in a name
        "GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n",                                     // ... in the request line
        "GET\t/ HTTP/1.1\r\nHost: a\r\n\r\n",
    };
    // Both modes are run because the malformed-line checks in requ_beg, head_key_ana and
    // head_value_ana do not depend on use_upstream_proxy.
    for (const bool upstream : {false, true}) {
        upstream_mode mode(upstream);
        for (const std::string& input : rows) {
            // Every split is tried, so a CR that arrives as the last byte of one piece must wait
            // for more input (cr_awaits_lf) rather than count as a bare CR.
            for (const auto& feed : all_feeds(input.size())) {
                SCOPED_TRACE(::testing::PrintToString(input) + " / pieces: " + std::to_string(feed.size()));
                stream_script s;
                s.input = input;
                s.pieces = feed;
                const auto out = run_request(s);
                ASSERT_EQ(1, out.overs);
                EXPECT_EQ(parse_failed_code(), out.result);
                // Nothing may reach the write side, because the failure comes before the head is
                // handed on.
                EXPECT_EQ("", out.output);
                EXPECT_TRUE(out.req->malformed_head);
            }
        }
    }
}

// The request line's host is the request's (HTTP/1.1: an absolute target wins
// over Host): the record keeps its authority in both modes, whatever the
// bytes handed on become.
TEST(RequestParser, AnAbsoluteTargetsAuthorityIsRecorded) {
    // Each row gives the target and what the record must show afterwards. `uri` is the same in
    // both modes, because path_after and the rewrite in the ring pick the same path.
    const struct {
        const char* target;
        bool absolute;
        const char* authority;
        const char* uri;  // in either mode
    } rows[] = {
        {"http://named.test:8080/p?q", true, "named.test:8080", "/p?q"},
        {"http://named.test", true, "named.test", "/"},
        {"HTTP://Named.Test/p", true, "Named.Test", "/p"},
        {"Http://Named.Test", true, "Named.Test", "/"},
        {"https://named.test/p", true, "named.test", "https://named.test/p"},
        {"http:///p", true, "", "/p"},
        // The path begins where the authority ends: a "/" further on is in the query or fragment.
        {"http://named.test?x=/w6.png", true, "named.test", "/?x=/w6.png"},
        {"http://named.test#/w7.png", true, "named.test", "/#/w7.png"},
        {"http://named.test:81?a/b/c/w8.png", true, "named.test:81", "/?a/b/c/w8.png"},
        {"/p?u=http://named.test/", false, "", "/p?u=http://named.test/"},
        {"http:/p", false, "", "http:/p"},
        {"http:/x.test/a/w9.png", false, "", "http:/x.test/a/w9.png"},
        {"1http://named.test/p", false, "", "1http://named.test/p"},
    };
    for (const bool upstream : {false, true}) {
        upstream_mode mode(upstream);
        for (const auto& row : rows) {
            // The Host header differs from every authority in the table, so host_text shows
            // whether the target's authority or the header won.
            const std::string input = std::string("GET ") + row.target + " HTTP/1.1\r\nHost: hosted.test\r\n\r\n";
            for (const auto& feed : all_feeds(input.size())) {
                SCOPED_TRACE(std::string(upstream ? "upstream: " : "direct: ") + row.target +
                             " / pieces: " + std::to_string(feed.size()));
                stream_script s;
                s.input = input;
                s.pieces = feed;
                const auto out = run_request(s);
                ASSERT_FALSE(out.result);
                EXPECT_EQ(row.absolute, out.req->absolute_target);
                EXPECT_EQ(row.authority, out.req->target_authority);
                ASSERT_TRUE(out.req->host_text());
                EXPECT_EQ(row.absolute ? row.authority : "hosted.test", *out.req->host_text());
                EXPECT_EQ(row.uri, out.req->uri);
            }
        }
    }
}

// The read that delivers the last three body bytes also reports end of stream. The parse must
// still end without an error and hand all the bytes on.
TEST(RequestParser, EndOfStreamTogetherWithTheLastBytesStillCompletes) {
    stream_script s;
    s.input = "POST /f HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    s.pieces = test::whole(s.input.size());
    s.eof_with_last = true;
    const auto out = run_request(s);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(s.input, out.output);
}

// The head is 53 bytes, so the 8192-byte pieces are 8192, 8192 and 3669 long. The head goes out
// alone in one write, and the body writes that follow add up to 8196 + 8196 + 3608 = 20000 bytes.
TEST(RequestParser, HeadIsOneWriteAndBodyGoesInPiecesOf8196) {
    const std::string head = "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 20000\r\n\r\n";
    const std::string body(20000, 'b');
    stream_script s;
    s.input = head + body;
    s.pieces = test::pieces_of(s.input.size(), 8192);
    const auto out = run_request(s, true);
    ASSERT_FALSE(out.result);
    ASSERT_EQ(4u, out.writes.size());
    EXPECT_EQ(head, out.writes[0]);
    EXPECT_EQ(8196u, out.writes[1].size());
    EXPECT_EQ(8196u, out.writes[2].size());
    EXPECT_EQ(3608u, out.writes[3].size());
    EXPECT_EQ(body, test::captured(out.req->body));
}

// With the exchange not recorded, record_body returns at once, so request->body is never
// allocated.
TEST(RequestParser, NotRecordedExchangeCapturesNothing) {
    stream_script s;
    s.input = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
    s.pieces = test::whole(s.input.size());
    const auto out = run_request(s, false);
    EXPECT_FALSE(out.result);
    EXPECT_FALSE(out.req->body);
}

// Each byte of the body depends on its position, so the comparison shows which pieces were kept
// and in what order, not only how many bytes.
TEST(RequestParser, RecordedBodyAbove256KiBKeepsThePiecesThatFit) {
    const std::size_t size = 300 * 1024;
    std::string body(size, 'x');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    stream_script s;
    s.input = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body;
    s.pieces = test::pieces_of(s.input.size(), 8192);
    const auto out = run_request(s, true);
    ASSERT_FALSE(out.result);
    // 31 whole pieces fit; the 32nd does not, nor do the next ones, but the
    // short last piece still fits into what is left.
    const std::size_t fitting = (fix_buf_t::capacity / 8196) * 8196;
    // With size 307200, the last piece is 307200 - 37 * 8196 = 3948 bytes long.
    const std::size_t last = size % 8196;
    // These two assertions establish the premise of the expectation: the whole pieces leave less
    // than one piece of room, and the short last piece fits into that room.
    ASSERT_LT(fix_buf_t::capacity - fitting, 8196u);
    ASSERT_LE(last, fix_buf_t::capacity - fitting);
    EXPECT_TRUE(body.substr(0, fitting) + body.substr(size - last) == test::captured(out.req->body));
}

// The 40000-byte value cannot fit in the ring before the head's CR LF arrives. The parse must fail
// with nothing written, because the head is only handed on once it is complete.
TEST(RequestParser, HeadLargerThanTheRingFailsWithNothingWritten) {
    stream_script s;
    s.input = "GET / HTTP/1.1\r\nX-Big: " + std::string(40000, 'v') + "\r\n\r\n";
    s.pieces = test::pieces_of(s.input.size(), 8192);
    const auto out = run_request(s);
    EXPECT_EQ(1, out.overs);
    EXPECT_EQ(parse_failed_code(), out.result);
    EXPECT_TRUE(out.writes.empty());
}

TEST(RequestParser, HeadThatFillsTheRingAlmostWholeStillParses) {
    // The unflushed span may use the ring up to its last byte (the NUL takes one).
    const std::string prefix = "GET / HTTP/1.1\r\nX-Big: ";
    const std::string suffix = "\r\n\r\n";
    // The input comes to ring_capacity - 1 bytes, which is the longest head the ring holds, given
    // that one byte is kept for the trailing NUL that crlf_at relies on.
    const std::size_t fill = walle_base::ring_capacity - 1 - prefix.size() - suffix.size();
    stream_script s;
    s.input = prefix + std::string(fill, 'v') + suffix;
    s.pieces = test::pieces_of(s.input.size(), 8192);
    const auto out = run_request(s);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(s.input, out.output);
}

// A failed write must end the parse with the write's own error and report it through `over`
// exactly once.
TEST(RequestParser, WriteFailureEndsWithThatError) {
    stream_script s;
    s.input = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    s.pieces = test::whole(s.input.size());
    // Setting fail_write to 0 makes the scripted writer fail. This test expects the broken_pipe
    // error from it.
    s.fail_write = 0;
    const auto out = run_request(s);
    EXPECT_EQ(1, out.overs);
    EXPECT_EQ(boost::system::error_code(boost::asio::error::broken_pipe), out.result);
}

// The 18-byte request arrives one byte at a time, so requ_beg reacts again after every wait. The
// `began` flag is what keeps sig_begin from firing more than once.
TEST(RequestParser, SigBeginFiresOnceWhenTheFirstBytesArrive) {
    test::pipe_run p(stream_script{"GET / HTTP/1.1\r\n\r\n", test::bytewise(18)});
    requ::requ_walle m(p.ios);
    int begun = 0;
    m.sig_begin.connect([&]() { ++begun; });
    m.start(p.reader(), p.writer(), boost::make_shared<request>(), p.done(),
            boost::make_shared<record_unit>());
    p.ios.run();
    EXPECT_EQ(1, begun);
    EXPECT_FALSE(p.result);
}

// The reader and the writer here call their handlers before returning, so the machine gets the
// whole request inside start itself. `over` must still run only from ios.run().
TEST(RequestParser, OverIsNeverCalledInsideStart) {
    // A channel that answers inside its own read call (as a memory cache could).
    boost::asio::io_context ios;
    int overs = 0;
    std::string data = "GET / HTTP/1.1\r\n\r\n";
    std::string out;
    requ::requ_walle m(ios);
    auto reader = [&](char* buf, unsigned n, io_handler h) {
        const std::size_t got = std::min<std::size_t>(n, data.size());
        std::memcpy(buf, data.data(), got);
        data.erase(0, got);
        h(io_over_evt(got ? boost::system::error_code() : boost::asio::error::eof, got));
    };
    auto writer = [&](char* buf, unsigned n, io_handler h) {
        out.append(buf, n);
        h(io_over_evt(boost::system::error_code(), n));
    };
    m.start(reader, writer, boost::make_shared<request>(), [&](const boost::system::error_code&) { ++overs; },
            boost::make_shared<record_unit>());
    // Nothing has been reported yet, even though the data was already there during start.
    EXPECT_EQ(0, overs);
    ios.run();
    EXPECT_EQ(1, overs);
    // A request with no Content-Length ends after its head, and the head is handed on unchanged.
    EXPECT_EQ("GET / HTTP/1.1\r\n\r\n", out);
}

// The machine is destroyed while a read is still pending. The destructor leaves the states, and a
// completion that arrives later must not reach `over`.
TEST(RequestParser, DestroyedMachineIgnoresALateCompletion) {
    boost::asio::io_context ios;
    io_handler pending;
    int overs = 0;
    {
        requ::requ_walle m(ios);
        // The write function is empty and there is no record unit, since the test never completes
        // a read while the machine exists.
        m.start([&](char*, unsigned, io_handler h) { pending = h; }, io_func(), boost::make_shared<request>(),
                [&](const boost::system::error_code&) { ++overs; }, record_unit_ptr());
        ios.run();
    }
    // The read was started, so the handler it kept can be called after the machine is gone.
    ASSERT_TRUE(static_cast<bool>(pending));
    pending(io_over_evt(boost::system::error_code(), 5));
    ios.restart();
    ios.run();
    // The late completion changed nothing: the machine never reported any outcome.
    EXPECT_EQ(0, overs);
}

}  // namespace
}  // namespace http
