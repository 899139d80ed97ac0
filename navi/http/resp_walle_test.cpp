/*
 * Table-driven tests of resp_walle through the parser_fixture helpers. Each case gives an upstream
 * input and a request method and runs under every split of the input into reads that all_feeds
 * yields. Each run checks for exactly one completion with the expected code, the bytes handed on,
 * the status line, the stored headers with their kinds and, on success, the captured body. The
 * remaining tests fix how output is cut into writes and how the end of stream and read errors are
 * reported.
 */
#include "navi/http/resp_walle.h"

#include <gtest/gtest.h>

#include "navi/http/parser_fixture.h"

namespace http {
namespace {

using test::all_feeds;
using test::run_response;
using test::hdr;
using test::headers_of;
using test::SAME;
using test::stream_script;

// Expected whenever the input ends before the response does.
const boost::system::error_code EOF_CODE = boost::asio::error::eof;
// A chunked head reused by many cases; as an expected output it means the head was written but
// nothing after it.
const std::string OK_HEAD = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct resp_case {
    const char* name;
    std::string input;
    std::string method;
    // Only for a failed head is the output empty; failures inside chunks show OK_HEAD, and a body
    // cut short by end of stream shows everything that arrived.
    std::string output;  // bytes handed on; SAME for the input unchanged
    // An empty code means success.
    boost::system::error_code result;
    std::string version;
    // Stays 0 when the parse fails at or before the code, or when the stream ends inside the
    // status line after an interim reply.
    int status;
    std::string message;
    std::vector<hdr> headers;
    // Compared only when result is empty.
    std::string body;  // captured body
};

const std::vector<resp_case>& cases() {
    static const hdr chunked{"Transfer-Encoding", "chunked", TRANSFER_ENCODING};
    // Success cases come first, then failures. "end of stream after an interim reply" shows both
    // rules together: the interim head is handed on, while the record, cleared by resp_interim,
    // keeps only the final reply's version text.
    static const std::vector<resp_case> table = {
        {"length body", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello", "GET",
         SAME, {}, "HTTP/1.1", 200, " OK",
         {{"Content-Type", "text/html", CONTENT_TYPE}, {"Content-Length", "5", CONTENT_LENGTH}}, "hello"},
        {"name ends at the first colon", "HTTP/1.1 200 OK\r\nContent-Length:3\r\n\r\nabc", "GET", SAME, {},
         "HTTP/1.1", 200, " OK", {{"Content-Length", "3", CONTENT_LENGTH}}, "abc"},
        {"kinds of the response side",
         "HTTP/1.0 404 Not Found\r\nContent-Encoding: gzip\r\nconnection: close\r\nHost: h\r\nCookie: c\r\n"
         "Content-Length: 0\r\n\r\n",
         "GET", SAME, {}, "HTTP/1.0", 404, " Not Found",
         {{"Content-Encoding", "gzip", CONTENT_ENCODING}, {"connection", "close", CONNECTION},
          {"Host", "h", OTHER}, {"Cookie", "c", OTHER}, {"Content-Length", "0", CONTENT_LENGTH}},
         ""},
        {"code followed directly by CR LF", "HTTP/1.1 204\r\nA: 1\r\n\r\n", "GET", SAME, {}, "HTTP/1.1", 204,
         "", {{"A", "1", OTHER}}, ""},
        {"until close", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nall the rest\r\nof it", "GET", SAME, {}, "HTTP/1.1",
         200, " OK", {{"A", "b", OTHER}}, "all the rest\r\nof it"},
        {"304 ignores its length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n", "GET", SAME, {},
         "HTTP/1.1", 304, " Not Modified", {{"Content-Length", "500", CONTENT_LENGTH}}, ""},
        {"304 ignores chunking", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", "GET",
         SAME, {}, "HTTP/1.1", 304, " Not Modified", {chunked}, ""},
        {"reply to HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "HEAD", SAME, {},
         "HTTP/1.1", 200, " OK", {{"Content-Length", "100", CONTENT_LENGTH}}, ""},
        {"chunked reply to HEAD has no body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "HEAD",
         SAME, {}, "HTTP/1.1", 200, " OK", {chunked}, ""},
        // Interim replies are handed on; the record is the final reply's.
        {"100 continue, then the final reply",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "POST",
         SAME, {}, "HTTP/1.1", 200, " OK", {{"Content-Length", "2", CONTENT_LENGTH}}, "ok"},
        {"two interim replies in a row",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.0 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         "POST", SAME, {}, "HTTP/1.0", 201, " Created", {chunked}, "hi"},
        {"interim reply to HEAD, then a bodiless final one",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "HEAD", SAME, {},
         "HTTP/1.1", 200, " OK", {{"Content-Length", "9", CONTENT_LENGTH}}, ""},
        {"end of stream after an interim reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2", "POST",
         "HTTP/1.1 100 Continue\r\n\r\n", EOF_CODE, "HTTP/1.1", 0, "", {}, ""},
        {"101 relays until close", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw bytes", "GET",
         SAME, {}, "HTTP/1.1", 101, " Switching Protocols", {{"Upgrade", "x", OTHER}}, "raw bytes"},
        // Transfer-Encoding is a token list, case ignored; chunks when chunked is last.
        {"Chunked in capitals is chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "GET", SAME, {},
         "HTTP/1.1", 200, " OK", {{"Transfer-Encoding", "Chunked", TRANSFER_ENCODING}}, "abc"},
        {"gzip, chunked is chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n", "GET", SAME, {},
         "HTTP/1.1", 200, " OK", {{"Transfer-Encoding", "gzip, chunked ", TRANSFER_ENCODING}}, "abc"},
        {"chunked not last runs until close, its length ignored",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 1\r\n\r\n3\r\nabc", "GET", SAME,
         {}, "HTTP/1.1", 200, " OK",
         {{"Transfer-Encoding", "chunked, gzip", TRANSFER_ENCODING}, {"Content-Length", "1", CONTENT_LENGTH}},
         "3\r\nabc"},
        {"chunked, one chunk", OK_HEAD + "5\r\nhello\r\n0\r\n\r\n", "GET", SAME, {}, "HTTP/1.1", 200, " OK",
         {chunked}, "hello"},
        {"chunked, several chunks and an extension",
         OK_HEAD + "3\r\nabc\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\nA \r\n0123456789\r\n0\r\n\r\n", "GET",
         SAME, {}, "HTTP/1.1", 200, " OK", {chunked}, "abcabcdefghijklmnopqrstuvwxyz0123456789"},
        {"chunked with trailer fields", OK_HEAD + "2\r\nhi\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", "GET", SAME,
         {}, "HTTP/1.1", 200, " OK", {chunked}, "hi"},
        {"chunk of CR LF bytes", OK_HEAD + "4\r\n\r\n\r\n\r\n0\r\n\r\n", "GET", SAME, {}, "HTTP/1.1", 200, " OK",
         {chunked}, "\r\n\r\n"},
        {"second response in the same stream is not handed on",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno", "GET",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", {}, "HTTP/1.1", 200, " OK",
         {{"Content-Length", "2", CONTENT_LENGTH}}, "ok"},
        // Failures: exactly one completion with an error; a head is never half-written.
        {"status is not a number", "HTTP/1.1 2x0 OK\r\n\r\n", "GET", "", parse_failed_code(), "HTTP/1.1", 0,
         "", {}, ""},
        // The version is "HTTP/" digit "." digit.
        {"version without a digit", "HTTP/1.x 200 OK\r\n\r\n", "GET", "", parse_failed_code(), "HTTP/1.x", 0, "",
         {}, ""},
        {"version of another protocol", "ICY 200 OK\r\n\r\n", "GET", "", parse_failed_code(), "ICY", 0, "", {}, ""},
        {"version in lower case", "http/1.1 200 OK\r\n\r\n", "GET", "", parse_failed_code(), "http/1.1", 0, "",
         {}, ""},
        {"version with two digits", "HTTP/11.1 200 OK\r\n\r\n", "GET", "", parse_failed_code(), "HTTP/11.1", 0,
         "", {}, ""},
        {"length is not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc", "GET", "",
         parse_failed_code(), "HTTP/1.1", 200, " OK", {{"Content-Length", "abc", CONTENT_LENGTH}}, ""},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "GET", "",
         parse_failed_code(), "HTTP/1.1", 200, " OK",
         {{"Content-Length", "1", CONTENT_LENGTH}, {"Content-Length", "2", CONTENT_LENGTH}}, ""},
        {"chunk size line without a digit", OK_HEAD + "zz\r\nhello\r\n0\r\n\r\n", "GET", OK_HEAD,
         parse_failed_code(), "HTTP/1.1", 200, " OK", {chunked}, ""},
        {"chunk size with a leading blank", OK_HEAD + " 5\r\nhello\r\n0\r\n\r\n", "GET", OK_HEAD,
         parse_failed_code(), "HTTP/1.1", 200, " OK", {chunked}, ""},
        {"chunk size above 2^31-1", OK_HEAD + "80000000\r\nhello\r\n", "GET", OK_HEAD, parse_failed_code(),
         "HTTP/1.1", 200, " OK", {chunked}, ""},
        {"chunk size with trailing garbage", OK_HEAD + "5x\r\nhello\r\n0\r\n\r\n", "GET", OK_HEAD,
         parse_failed_code(), "HTTP/1.1", 200, " OK", {chunked}, ""},
        {"chunk not closed by CR LF", OK_HEAD + "5\r\nhelloXY0\r\n\r\n", "GET", OK_HEAD, parse_failed_code(),
         "HTTP/1.1", 200, " OK", {chunked}, "hello"},
        {"end of stream before any byte", "", "GET", "", EOF_CODE, "", 0, "", {}, ""},
        {"end of stream inside the head", "HTTP/1.1 200 OK\r\nContent-Len", "GET", "", EOF_CODE, "HTTP/1.1",
         200, " OK", {}, ""},
        // A body cut short: what arrived is handed on, and the parse still fails.
        {"end of stream inside a length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "GET", SAME,
         EOF_CODE, "HTTP/1.1", 200, " OK", {{"Content-Length", "10", CONTENT_LENGTH}}, ""},
        {"end of stream inside chunks", OK_HEAD + "5\r\nhel", "GET", SAME, EOF_CODE, "HTTP/1.1", 200, " OK",
         {chunked}, ""},
        {"end of stream inside a chunk size line", OK_HEAD + "5\r\nhello\r\n1", "GET", SAME, EOF_CODE, "HTTP/1.1",
         200, " OK", {chunked}, ""},
    };
    return table;
}

TEST(ResponseParser, EveryFeedGivesTheSameRecordsAndBytes) {
    for (const resp_case& c : cases()) {
        // SAME stands for the whole input being handed on unchanged.
        const std::string expected_out = c.output == SAME ? c.input : c.output;
        // A feed is a list of piece sizes, so a case is run whole, byte by byte and split at every
        // other point all_feeds yields.
        for (const auto& feed : all_feeds(c.input.size())) {
            SCOPED_TRACE(std::string(c.name) + " / pieces: " + std::to_string(feed.size()) + " first: " +
                         std::to_string(feed.empty() ? 0 : feed[0]));
            stream_script s;
            s.input = c.input;
            s.pieces = feed;
            // true turns recording on, so a body buffer exists to capture into.
            const auto out = run_response(s, c.method, true);
            // One completion per run; a second completion or none would make the checks below
            // meaningless, hence ASSERT.
            ASSERT_EQ(1, out.overs);
            EXPECT_EQ(c.result, out.result);
            EXPECT_EQ(expected_out, out.output);
            EXPECT_EQ(c.version, out.resp->version);
            EXPECT_EQ(c.status, out.resp->status);
            EXPECT_EQ(c.message, out.resp->message);
            EXPECT_EQ(c.headers, headers_of(*out.resp));
            // A failed parse can leave part of a body captured, for example "hello" before a bad
            // chunk end, so bodies are compared only on success.
            if (!c.result) {
                EXPECT_EQ(c.body, test::captured(out.resp->body));
            }
        }
    }
}

TEST(ResponseParser, HeadIsOneWriteBeforeTheBody) {
    stream_script s;
    s.input = OK_HEAD + "5\r\nhello\r\n0\r\n\r\n";
    // The whole input arrives in one read, yet the head, each chunk with its size line and CR LF,
    // and the last chunk line are three separate writes.
    s.pieces = test::whole(s.input.size());
    const auto out = run_response(s, "GET", true);
    ASSERT_FALSE(out.result);
    ASSERT_EQ(3u, out.writes.size());
    EXPECT_EQ(OK_HEAD, out.writes[0]);
    EXPECT_EQ("5\r\nhello\r\n", out.writes[1]);
    EXPECT_EQ("0\r\n\r\n", out.writes[2]);
}

TEST(ResponseParser, InterimHeadIsWrittenBeforeTheFinalReplyIsRead) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string final_reply = "HTTP/1.1 204 No Content\r\n\r\n";
    stream_script s;
    s.input = interim + final_reply;
    // The read stops exactly after the interim head, so its write can only come from resp_interim
    // before the final reply is read.
    s.pieces = {interim.size(), final_reply.size()};
    const auto out = run_response(s, "POST");
    ASSERT_FALSE(out.result);
    const std::vector<std::string> expected = {interim, final_reply};
    EXPECT_EQ(expected, out.writes);
    EXPECT_EQ(204, out.resp->status);
}

TEST(ResponseParser, BodilessHeadIsOneWrite) {
    stream_script s;
    s.input = "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n";
    // Even byte-by-byte reads give a single write: the head is held until the body mode is chosen,
    // here none.
    s.pieces = test::bytewise(s.input.size());
    const auto out = run_response(s);
    ASSERT_FALSE(out.result);
    ASSERT_EQ(1u, out.writes.size());
    EXPECT_EQ(s.input, out.writes[0]);
}

TEST(ResponseParser, RecordedExchangeHasABufferFromTheStart) {
    stream_script s;
    s.input = "HTTP/1.1 204 No Content\r\n\r\n";
    s.pieces = test::whole(s.input.size());
    // Only a recorded exchange gets a body buffer, even when no body follows.
    EXPECT_TRUE(run_response(s, "GET", true).resp->body);
    EXPECT_FALSE(run_response(s, "GET", false).resp->body);
}

TEST(ResponseParser, UntilCloseHandsEachReadOn) {
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    stream_script s;
    s.input = head + "abcdef";
    // The first read carries the head plus "ab"; the head is still written alone, then each read's
    // bytes as they came.
    s.pieces = {head.size() + 2, 2, 2};
    const auto out = run_response(s);
    ASSERT_FALSE(out.result);
    const std::vector<std::string> expected = {head, "ab", "cd", "ef"};
    EXPECT_EQ(expected, out.writes);
}

TEST(ResponseParser, UntilCloseEndsAlsoWhenTheLastBytesComeWithTheEnd) {
    stream_script s;
    s.input = "HTTP/1.0 200 OK\r\n\r\nabc";
    s.pieces = test::whole(s.input.size());
    // End of stream reported with the last bytes, not by a separate empty read, must still end an
    // until-close body successfully.
    s.eof_with_last = true;
    const auto out = run_response(s);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(s.input, out.output);
}

TEST(ResponseParser, EmptyReadWithoutErrorIsNotSuccess) {
    stream_script s;
    s.input = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    s.pieces = test::whole(s.input.size());
    // After the input, a read returns nothing and no error; with 7 of 10 body bytes read this is
    // reported as end of stream.
    s.after_end = boost::system::error_code();
    const auto out = run_response(s);
    EXPECT_EQ(1, out.overs);
    EXPECT_EQ(EOF_CODE, out.result);
}

// A failed read (a reset) ends the parse with its own code; inside a body the
// bytes that arrived before it are handed on first, as at the end of stream.
TEST(ResponseParser, ReadErrorIsReportedAsIs) {
    // A head cut short hands on nothing, while both body cases hand on all that arrived (SAME).
    const std::pair<std::string, std::string> rows[] = {
        {"HTTP/1.1 200 OK\r\n", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", SAME},
        {OK_HEAD + "5\r\nhel", SAME},
    };
    for (const auto& r : rows) {
        stream_script s;
        s.input = r.first;
        s.pieces = test::whole(s.input.size());
        s.after_end = boost::asio::error::connection_reset;
        const auto out = run_response(s);
        EXPECT_EQ(1, out.overs) << r.first;
        EXPECT_EQ(boost::system::error_code(boost::asio::error::connection_reset), out.result) << r.first;
        EXPECT_EQ(r.second == SAME ? r.first : r.second, out.output) << r.first;
    }
}

}  // namespace
}  // namespace http
