/*
 * Tests one cache layer with stub_cache, which answers from a fixed text and counts what it is
 * asked, and with fake channels standing for the browser and the origin. layer_fixture builds an
 * io_pair with one stub layer. Completions are posted, so each test runs the io_context before it
 * checks them. The cases cover a hit that swallows the request, a relay that stores the reply,
 * writes in parts, ready bytes, a decision that throws, and the order in which stacked caches
 * answer.
 */
#include "navi/http/cache_layer.h"

#include <gtest/gtest.h>

#include "navi/http/cache_test_support.h"

namespace http {
namespace {

using test::fake_channel;
using test::fake_channel_ptr;

// A cache that answers from a fixed text and records what it is asked.
struct stub_cache : cache_base {
    // No strategy is given; the stub never uses one.
    explicit stub_cache(boost::asio::io_context& ios) : cache_base(ios, cache_stg_ptr()) {}
    void read(char* buffer, unsigned size, io_handler handler) override {
        ++reads;
        // Copies what is left, up to size: with "cached" and 4-byte reads it gives 4 bytes, then
        // 2, then 0 bytes with eof.
        const std::size_t n = std::min<std::size_t>(size, answer.size() - at);
        std::memcpy(buffer, answer.data() + at, n);
        at += n;
        post_io(handler, n ? boost::system::error_code() : boost::asio::error::eof, static_cast<unsigned>(n));
    }
    void write(const char* data, unsigned size) override {
        ++writes;
        stored.append(data, size);
    }
    bool create_cache() override {
        ++create_asks;
        return stores;
    }
    bool use_cache() override {
        ++use_asks;
        if (throws)
            throw std::runtime_error("status unreadable");
        return answers;
    }
    void set_error(const boost::system::error_code& code) override { errors.push_back(code); }
    // Ready while part of the answer is unread; at moves inside read itself, so no loop run is
    // needed before asking.
    bool has_ready_bytes() const override { return at < answer.size(); }

    bool answers = false, stores = false, throws = false;
    int use_asks = 0, create_asks = 0, reads = 0, writes = 0;
    std::string answer, stored;
    std::size_t at = 0;
    std::vector<boost::system::error_code> errors;
};

struct layer_fixture : ::testing::Test {
    layer_fixture()
        : browser(new fake_channel(ios, "GET / HTTP/1.1\r\n\r\n")), origin(new fake_channel(ios, "origin")),
          cache(new stub_cache(ios)), pair(browser, origin) {
        // The layer wraps the two fake channels; the "origin" text is what a relayed upstream read
        // returns.
        pair.add_cache(cache);
    }
    io_handler count(int& n, std::string* bytes = nullptr, char* buf = nullptr) {
        // Counts each completion through n, which is captured by reference and must outlive the
        // loop run; with bytes and buf given, it also appends the bytes the read delivered.
        return [&n, bytes, buf](io_over_evt evt) {
            ++n;
            if (bytes && buf)
                bytes->append(buf, evt.bytes);
        };
    }

    boost::asio::io_context ios;
    fake_channel_ptr browser, origin;
    boost::shared_ptr<stub_cache> cache;
    io_pair pair;
    char buf[64] = {};
};

TEST_F(layer_fixture, AHitSwallowsTheRequestAndNeverTouchesTheUpstream) {
    cache->answers = true;
    cache->answer = "cached";
    // The first call is a read: the decision is made there and holds for writes.
    int done = 0;
    std::string got;
    // A read comes first here, so the decision is made by the read and the later write is only
    // acknowledged.
    pair.remote->read(buf, sizeof buf, count(done, &got, buf));
    char req[] = "GET / HTTP/1.1\r\n\r\n";
    pair.remote->write(req, sizeof req - 1, [&](io_over_evt evt) {
        ++done;
        EXPECT_FALSE(evt.ec);
        EXPECT_EQ(sizeof req - 1, evt.bytes);
    });
    EXPECT_EQ(0, done) << "completions run later, from the loop";
    ios.run();
    EXPECT_EQ(2, done);
    EXPECT_EQ("cached", got);
    EXPECT_EQ(1, cache->use_asks);
    EXPECT_EQ(0, origin->reads);
    // The origin saw neither the request nor a read.
    EXPECT_EQ(0, origin->writes);
    // Closing still reaches the upstream channel; errors reach both.
    pair.remote->close();
    EXPECT_EQ(1, origin->closes);
    pair.remote->set_error(boost::asio::error::broken_pipe);
    EXPECT_EQ(boost::system::error_code(boost::asio::error::broken_pipe), origin->ec);
    ASSERT_EQ(1u, cache->errors.size());
}

TEST_F(layer_fixture, APassingLayerRelaysAndStoresEachChunkBeforeTheBrowserWrite) {
    cache->stores = true;
    int done = 0;
    char req[] = "GET / HTTP/1.1\r\n\r\n";
    // A write comes first here; use_cache says no, so the request goes to the origin.
    pair.remote->write(req, sizeof req - 1, count(done));
    std::string got;
    pair.remote->read(buf, sizeof buf, count(done, &got, buf));
    ios.run();
    EXPECT_EQ("origin", got);
    EXPECT_EQ(std::string(req), origin->output);
    char chunk1[] = "abc", chunk2[] = "de";
    pair.local->write(chunk1, 3, count(done));
    // The copy is made before the browser write completes.
    EXPECT_EQ("abc", cache->stored) << "copied before the browser write completes";
    pair.local->write(chunk2, 2, count(done));
    // restart is needed because the earlier run returned once it was out of work.
    ios.restart();
    ios.run();
    EXPECT_EQ("abcde", browser->output);
    EXPECT_EQ("abcde", cache->stored);
    EXPECT_EQ(1, cache->use_asks);
    // Several calls on each side, one question each.
    EXPECT_EQ(1, cache->create_asks);
    // The browser side's reads never ask the cache.
    pair.local->read(buf, sizeof buf, count(done));
    EXPECT_EQ(1, browser->reads);
}

// A write in parts reaches the browser as parts, one write, one completion,
// with its word that more follow when it has one; a storing cache gets it as
// one piece, as through a plain write.
TEST_F(layer_fixture, AWriteInPartsGoesOnInPartsAndIsStoredWhole) {
    for (int round = 0; round < 4; ++round) {
        // The two low bits of round set the flags: 0 plain, 1 storing, 2 with more, 3 both.
        const bool stores = round % 2, more = round / 2;
        cache->stores = stores;
        cache->stored.clear();
        browser->output.clear();
        browser->part_writes = browser->more_writes = browser->writes = cache->writes = 0;
        // A fresh layer each round, so its decision is made again with that round's stores flag.
        boost::shared_ptr<local_cache_bio> layer = boost::make_shared<local_cache_bio>(browser, cache);
        const char head[] = "HTTP/1.1 200 OK\r\n\r\n", body[] = "abc";
        const boost::asio::const_buffer parts[] = {boost::asio::buffer(head, sizeof head - 1),
                                                   boost::asio::buffer(body, sizeof body - 1)};
        int done = 0;
        unsigned total = 0;
        const io_handler handler = [&](io_over_evt evt) {
            ++done;
            total = evt.bytes;
        };
        if (more)
            layer->write_parts_more(parts, 2, handler);
        else
            layer->write_parts(parts, 2, handler);
        ios.restart();
        ios.run();
        EXPECT_EQ(1, done);
        // 19 bytes of head plus 3 of body: one completion reports all 22.
        EXPECT_EQ(sizeof head - 1 + sizeof body - 1, total);
        EXPECT_EQ(1, browser->part_writes);
        EXPECT_EQ(more ? 1 : 0, browser->more_writes);
        EXPECT_EQ(std::string(head) + body, browser->output);
        EXPECT_EQ(stores ? std::string(head) + body : std::string(), cache->stored) << stores;
        EXPECT_EQ(stores ? 1 : 0, cache->writes) << stores;
    }
}

// The upstream side has bytes at once only while its cache answers and holds
// some still; relayed or undecided, it waits on the upstream.
TEST_F(layer_fixture, ReadyBytesComeOnlyFromAnAnsweringCacheWithBytesLeft) {
    cache->answer = "cached";
    // Undecided, so the stored answer does not count yet.
    EXPECT_FALSE(pair.remote->has_ready_bytes()) << "undecided";
    cache->answers = true;
    int done = 0;
    pair.remote->read(buf, 4, count(done));
    // After the first 4-byte read, 2 of the 6 bytes remain.
    EXPECT_TRUE(pair.remote->has_ready_bytes());
    pair.remote->read(buf, 4, count(done));
    // The second read takes the last 2, so nothing is ready.
    EXPECT_FALSE(pair.remote->has_ready_bytes());

    io_pair relayed(browser, origin);
    boost::shared_ptr<stub_cache> passing(new stub_cache(ios));
    passing->answer = "never handed out";
    relayed.add_cache(passing);
    relayed.remote->read(buf, sizeof buf, count(done));
    // This layer's cache declined, so its unread text does not count as ready.
    EXPECT_FALSE(relayed.remote->has_ready_bytes());
    ios.run();
}

TEST_F(layer_fixture, AThrowingDecisionLeavesTheLayerUndecided) {
    cache->throws = true;
    char req[] = "GET";
    // The exception comes out of write itself; the origin is never written.
    EXPECT_THROW(pair.remote->write(req, 3, [](io_over_evt) {}), std::runtime_error);
    EXPECT_EQ(2, boost::dynamic_pointer_cast<remote_cache_bio>(pair.remote)->decision);
    EXPECT_EQ(0, origin->writes);
}

TEST_F(layer_fixture, TheCacheAddedLastAnswersFirst) {
    boost::shared_ptr<stub_cache> outer(new stub_cache(ios));
    outer->answers = true;
    outer->answer = "outer";
    cache->answers = true;
    cache->answer = "inner";
    // Added last, so it wraps the first layer and decides first.
    pair.add_cache(outer);
    int done = 0;
    std::string got;
    pair.remote->read(buf, sizeof buf, count(done, &got, buf));
    ios.run();
    EXPECT_EQ("outer", got);
    // The outer layer answered, so the inner one was never asked.
    EXPECT_EQ(0, cache->use_asks);
}

}  // namespace
}  // namespace http
