/*
 * Table-driven tests of reply_meter. Each case gives a method, a response record, the forwarded
 * bytes, and whether the meter is complete after the bytes and again after the upstream closes.
 * run feeds every case whole, byte by byte and split in two at several offsets, checking that
 * state carries across feed boundaries. A second test traces the tail counting of a body read
 * until close.
 */
#include "navi/http/reply_meter.h"

#include <gtest/gtest.h>

#include "navi/http/cache_test_support.h"

namespace http {
namespace {

using test::make_response;

// complete and complete_on_close differ only for an until-close body, which becomes complete when
// the close arrives.
struct meter_case {
    const char* what;
    std::string method;
    response_ptr resp;
    std::string bytes;
    bool complete;           // after all bytes
    bool complete_on_close;  // after the upstream closed as well
};

// Feeds the bytes whole, in two parts at every cut, and byte by byte.
void run(const meter_case& c) {
    SCOPED_TRACE(c.what);
    // Besides whole and bytewise feeds, the bytes are split in two at offsets 1, 8, 15 and so on,
    // every seventh byte.
    std::vector<std::vector<std::size_t>> feeds = {test::whole(c.bytes.size()), test::bytewise(c.bytes.size())};
    for (std::size_t k = 1; k < c.bytes.size(); k += 7)
        feeds.push_back(test::split_at(c.bytes.size(), k));
    for (const auto& pieces : feeds) {
        // A fresh copy: the length is computed once per record.
        response_ptr resp = boost::make_shared<response>(*c.resp);
        reply_meter m(resp, c.method);
        std::size_t at = 0;
        for (std::size_t n : pieces) {
            m.feed(c.bytes.data() + at, n);
            at += n;
        }
        ASSERT_EQ(c.complete, m.complete()) << pieces.size() << " pieces";
        // With a tail of 0 the close adds no bytes: only a meter in the until-close state changes
        // its answer.
        m.upstream_closed();
        ASSERT_EQ(c.complete_on_close, m.complete()) << pieces.size() << " pieces";
    }
}

TEST(ReplyMeter, CompleteOnlyWhenTheWholeMessageWentBy) {
    // The byte heads must agree with the records below, because the meter takes the framing from
    // the record and only finds the head's end in the bytes.
    const std::string head_len = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string head_chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string head_close = "HTTP/1.0 200 OK\r\n\r\n";
    auto len5 = make_response(200, {{CONTENT_LENGTH, {"Content-Length", "5"}}});
    auto chunked = make_response(200, {{TRANSFER_ENCODING, {"Transfer-Encoding", "chunked"}}});
    auto until_close = make_response(200);
    // A 304 with Content-Length 500 checks that a bodiless status overrides the length.
    auto not_modified = make_response(304, {{CONTENT_LENGTH, {"Content-Length", "500"}}});
    // Head-only, cut or no-last-chunk cases stay incomplete even after the close; only "until
    // close" flips from false to true.
    const meter_case cases[] = {
        {"length, whole", "GET", len5, head_len + "hello", true, true},
        {"length, cut", "GET", len5, head_len + "hell", false, false},
        {"length, head only", "GET", len5, head_len, false, false},
        {"length, extra bytes", "GET", len5, head_len + "hello!", false, false},
        {"head cut", "GET", len5, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false, false},
        {"chunked, whole", "GET", chunked, head_chunked + "5\r\nhello\r\nA;x=1\r\n0123456789\r\n0\r\n\r\n", true, true},
        {"chunked, trailers", "GET", chunked, head_chunked + "1\r\nx\r\n0\r\nT: 1\r\nU: 2\r\n\r\n", true, true},
        {"chunked, no last chunk", "GET", chunked, head_chunked + "5\r\nhello\r\n", false, false},
        {"chunked, cut in data", "GET", chunked, head_chunked + "5\r\nhel", false, false},
        {"chunked, no final line", "GET", chunked, head_chunked + "5\r\nhello\r\n0\r\n", false, false},
        {"chunked, bad data end", "GET", chunked, head_chunked + "5\r\nhelloXX\r\n0\r\n\r\n", false, false},
        {"until close", "GET", until_close, head_close + "abc", false, true},
        {"until close, head cut", "GET", until_close, "HTTP/1.0 200 OK\r\n", false, false},
        {"304 without body", "GET", not_modified, "HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n", true, true},
        {"reply to HEAD", "HEAD", len5, head_len, true, true},
        {"interim heads, then the final reply", "POST", len5,
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + head_len + "hello", true,
         true},
        {"interim head only", "POST", len5, "HTTP/1.1 100 Continue\r\n\r\n", false, false},
    };
    for (const meter_case& c : cases)
        run(c);
}

TEST(ReplyMeter, TheLastReadOfAReplyUntilCloseIsFedAfterTheClose) {
    // The record has no length, so the body runs until close.
    reply_meter m(make_response(200), "GET");
    const std::string head = "HTTP/1.0 200 OK\r\n\r\nab";
    m.feed(head.data(), head.size());
    EXPECT_TRUE(m.until_closed());
    // A tail of 3: "cd" leaves 1, "e" leaves 0 and completes, and "f" is more than the tail, so
    // the meter breaks.
    m.upstream_closed(3);
    EXPECT_FALSE(m.complete());
    m.feed("cd", 2);
    EXPECT_FALSE(m.complete());
    m.feed("e", 1);
    EXPECT_TRUE(m.complete());
    m.feed("f", 1);
    EXPECT_FALSE(m.complete());
}

}  // namespace
}  // namespace http
