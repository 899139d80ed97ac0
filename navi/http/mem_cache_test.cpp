/*
 * Tests of mem_cache against a private store of ten entries. Most cases run whole exchanges
 * through run_exchange with the fixture's factory, so a second exchange can show a hit by making
 * no upstream reads or writes. The rest build mem_cache objects by hand to hold a writer
 * half-filled, fail a reader, or watch readiness between reads. Together they cover serving only
 * complete entries, one entry per key, erasure by failed writers, 304 answers, close-delimited
 * replies and the byte limits.
 */
#include "navi/http/mem_cache.h"

#include <gtest/gtest.h>

#include "navi/http/cache_test_support.h"

namespace http {
namespace {

using test::make_request;
using test::run_exchange;

// 78 bytes in all, of which the last 9 are the body announced by Content-Length.
const std::string NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\nnot here!";
// Has neither a body nor a length.
const std::string NOT_MODIFIED = "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n";

struct mem_fixture : ::testing::Test {
    mem_fixture()
        : kind([this](boost::asio::io_service& ios, request_ptr req, response_ptr resp) {
              // Every exchange the fixture runs shares the fixture's store.
              return cache_ptr(new mem_cache(ios, boost::make_shared<wdra::qq_mem_stg>(req, resp), &store));
          }) {}

    request_ptr get(const std::string& uri, test::header_list more = {}) {
        return make_request("GET", uri, "game.test", more);
    }

    // Ten entries are enough for every key used here, so no case loses an entry to the count
    // limit.
    mem_cache_store store{10};
    test::one_cache_kind kind;
};

TEST_F(mem_fixture, AStoredReplyIsServedWholeWithoutTheUpstream) {
    test::exchange_result first = run_exchange(kind, get("/a"), NOT_FOUND);
    ASSERT_FALSE(first.ec);
    EXPECT_EQ(NOT_FOUND, first.browser);

    // An empty upstream reply shows that the hit needs nothing from upstream.
    test::exchange_result hit = run_exchange(kind, get("/a"), "");
    EXPECT_FALSE(hit.ec);
    EXPECT_EQ(NOT_FOUND, hit.browser);
    EXPECT_EQ(0, hit.upstream_reads);
    EXPECT_EQ(0, hit.upstream_writes);
    EXPECT_EQ(404, hit.resp->status);

    // The memory key includes the cookie: another user misses.
    test::exchange_result other = run_exchange(kind, get("/a", {{COOKIE, {"Cookie", "uin=2"}}}), NOT_FOUND);
    // The cookie changes the key, so this exchange goes upstream.
    EXPECT_GT(other.upstream_reads, 0);
    // Pieces of one byte make the same entry.
    EXPECT_FALSE(run_exchange(kind, get("/b"), NOT_FOUND, std::string::npos, 1).ec);
    EXPECT_EQ(NOT_FOUND, run_exchange(kind, get("/b"), "").browser);
}

// A hit has its bytes at once until its last byte is read.
TEST_F(mem_fixture, AHitHasBytesAtOnceUntilItsLastRead) {
    ASSERT_FALSE(run_exchange(kind, get("/a"), NOT_FOUND).ec);
    boost::asio::io_context ios;
    mem_cache hit(ios, boost::make_shared<wdra::qq_mem_stg>(get("/a"), boost::make_shared<response>()), &store);
    ASSERT_TRUE(hit.use_cache());
    // Read in pieces of 40, the 78 bytes leave 38 after the first read and none after the second,
    // so only the first two samples see bytes ready.
    ASSERT_EQ(78u, NOT_FOUND.size());
    EXPECT_EQ((std::vector<bool>{true, true, false, false}), test::ready_while_reading(hit, ios, 40));
}

TEST_F(mem_fixture, AnEntryIsServedOnlyOnceComplete) {
    boost::asio::io_context ios;
    request_ptr req = get("/a");
    response_ptr resp = test::make_response(404, {{CONTENT_LENGTH, {"Content-Length", "9"}}});
    mem_cache writer(ios, boost::make_shared<wdra::qq_mem_stg>(req, resp), &store);
    ASSERT_TRUE(writer.create_cache());
    // Three bytes short of the 9-byte body, so the meter has not seen the end yet.
    writer.write(NOT_FOUND.data(), static_cast<unsigned>(NOT_FOUND.size() - 3));

    mem_cache early(ios, boost::make_shared<wdra::qq_mem_stg>(get("/a"), test::make_response(0)), &store);
    // The key is in the store but its entry is not complete.
    EXPECT_FALSE(early.use_cache()) << "still filling";
    mem_cache second_writer(ios, boost::make_shared<wdra::qq_mem_stg>(get("/a"), resp), &store);
    // contains finds the key, so create_cache refuses before making a new entry.
    EXPECT_FALSE(second_writer.create_cache()) << "one entry per key";

    // The last three bytes complete the entry, and only after that does use_cache take it.
    writer.write(NOT_FOUND.data() + NOT_FOUND.size() - 3, 3);
    mem_cache later(ios, boost::make_shared<wdra::qq_mem_stg>(get("/a"), test::make_response(0)), &store);
    EXPECT_TRUE(later.use_cache());
}

TEST_F(mem_fixture, AFailedWriterErasesItsEntryAndAFailedReaderDoesNot) {
    // The upstream resets the connection in the middle of the body.
    test::exchange_result cut = run_exchange(kind, get("/a"), NOT_FOUND, NOT_FOUND.size() - 4);
    EXPECT_TRUE(cut.ec);
    EXPECT_TRUE(store.keys().empty());
    // Ended without an error but before the reply did (a stop): not kept either.
    {
        boost::asio::io_context ios;
        response_ptr resp = test::make_response(404, {{CONTENT_LENGTH, {"Content-Length", "9"}}});
        mem_cache writer(ios, boost::make_shared<wdra::qq_mem_stg>(get("/a"), resp), &store);
        ASSERT_TRUE(writer.create_cache());
        // 20 of 78 bytes leave the writer unsettled; the destructor at the closing brace erases
        // the entry.
        writer.write(NOT_FOUND.data(), 20);
    }
    EXPECT_TRUE(store.keys().empty());

    ASSERT_FALSE(run_exchange(kind, get("/a"), NOT_FOUND).ec);
    {
        boost::asio::io_context ios;
        mem_cache reader(ios, boost::make_shared<wdra::qq_mem_stg>(get("/a"), test::make_response(0)), &store);
        ASSERT_TRUE(reader.use_cache());
        // A reader's error must not erase the complete entry, as the following exchange shows.
        reader.set_error(boost::asio::error::broken_pipe);  // the browser went away
    }
    EXPECT_EQ(NOT_FOUND, run_exchange(kind, get("/a"), "").browser);
}

TEST_F(mem_fixture, AStored304AnswersOnlyAConditionalRequest) {
    ASSERT_FALSE(run_exchange(kind, get("/img"), NOT_MODIFIED).ec);
    // A plain GET skips the stored 304 and goes upstream, while the 304 entry stays under its key.
    test::exchange_result plain = run_exchange(kind, get("/img"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_GT(plain.upstream_reads, 0);
    EXPECT_EQ(200, plain.resp->status);
    // Case varies between the two names on purpose, since is_conditional ignores case.
    for (const char* name : {"If-Modified-Since", "if-none-match"}) {
        test::exchange_result conditional = run_exchange(kind, get("/img", {{OTHER, {name, "x"}}}), "");
        EXPECT_EQ(NOT_MODIFIED, conditional.browser) << name;
        EXPECT_EQ(0, conditional.upstream_reads) << name;
    }
}

TEST_F(mem_fixture, AReplyUntilCloseIsKeptOnceTheUpstreamClosedAndReplayedToTheEnd) {
    // HTTP/1.0 with no length: the body ends only when the upstream closes, so the entry completes
    // through upstream_ended.
    const std::string until_close = "HTTP/1.0 404 Not Found\r\n\r\n" + std::string(20000, 'z');
    // Pieces of 7000 split the 20000-byte body across several writes.
    test::exchange_result first = run_exchange(kind, get("/u"), until_close, std::string::npos, 7000);
    ASSERT_FALSE(first.ec);
    test::exchange_result hit = run_exchange(kind, get("/u"), "");
    EXPECT_FALSE(hit.ec) << hit.ec.message();
    EXPECT_EQ(until_close, hit.browser);
    EXPECT_EQ(0, hit.upstream_reads);
}

TEST_F(mem_fixture, RepliesAboveTheEntryLimitAreRelayedNotKept) {
    // One byte over entry_limit with a Content-Length, so create_cache refuses and nothing enters
    // the store.
    const std::string big_body(mem_cache_store::entry_limit + 1, 'b');
    const std::string by_length =
        "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(big_body.size()) + "\r\n\r\n" + big_body;
    test::exchange_result r = run_exchange(kind, get("/big"), by_length, std::string::npos, 65536);
    EXPECT_FALSE(r.ec);
    EXPECT_EQ(by_length, r.browser);
    EXPECT_TRUE(store.keys().empty());

    // Chunks: found too big on the way, dropped.
    std::string chunked = "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i)
        chunked += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
    chunked += "0\r\n\r\n";
    r = run_exchange(kind, get("/chunks"), chunked, std::string::npos, 65536);
    EXPECT_FALSE(r.ec);
    EXPECT_EQ(chunked.size(), r.browser.size());
    EXPECT_TRUE(store.keys().empty());
    // Bytes counted for the erased entry are released too.
    EXPECT_EQ(0u, store.bytes());
}

}  // namespace
}  // namespace http
