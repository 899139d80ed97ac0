/*
 * Tests the ring-buffer scans of the HTTP parse engine and the request and response machines built
 * on walle_base. The scans (end_parse, starts_with, find_first, find_control, find_name_end,
 * find_nth, is_crlf) are checked against plain std::string searches on ranges that straddle the
 * ring's wrap. The machine tests drive requ_walle and resp_walle through scripted pipes or
 * hand-written reader and writer lambdas that capture the handlers. They check that a throwing
 * step, channel or owner ends the parse with at most one completion and never escapes
 * io_context::run, and that room() counts bytes not yet handed on. They also check that recycle()
 * resets every per-exchange field, and that a completion left over from an earlier exchange or a
 * destroyed machine changes nothing.
 */
#include "navi/http/walle_base.h"

#include <gtest/gtest.h>

#include <functional>

#include "navi/http/parser_fixture.h"

namespace http {
namespace {

// A ring of capacity 8 whose bytes wrap: storage holds "ef\r\n" + ... after
// pushing more than the capacity.
struct wrapped_ring {
    // The filler has 8 - size + 3 bytes: for "ab: c\r\n" (7 bytes) that is 4 dots, so 11 bytes go
    // into a ring of capacity 8 and the oldest are dropped.
    explicit wrapped_ring(const std::string& text) : ring(8) {
        for (char c : std::string(8 - text.size() + 3, '.'))  // pushes the start past the storage's first slot
            ring.push_back(c);
        for (char c : text)
            ring.push_back(c);
        // The text's first byte lies size bytes before end, wherever it falls in the storage.
        first = ring.end() - static_cast<std::ptrdiff_t>(text.size());
    }
    ring_buf ring;
    ring_pos first;
};

TEST(ParserEngine, ScanningAcrossTheRingsWrap) {
    wrapped_ring w("ab: c\r\n");
    // Without this guard a change to the filler could leave the bytes contiguous, and the test
    // would no longer cover a scan across the wrap.
    ASSERT_FALSE(w.ring.is_linearized());
    const ring_pos end = w.ring.end();

    std::string out;
    ring_pos cur = w.first;
    // A delimiter that is absent answers false and leaves the cursor where it was, which the next
    // line checks.
    EXPECT_FALSE(end_parse(cur, end, out, "::", 2));
    EXPECT_EQ(w.first, cur);
    // On a match, out receives the bytes before the delimiter and the cursor moves past the
    // delimiter, so the next call starts at "c".
    EXPECT_TRUE(end_parse(cur, end, out, ": ", 2));
    EXPECT_EQ("ab", out);
    // The line end is consumed as well, which leaves the cursor exactly at end.
    EXPECT_TRUE(end_parse(cur, end, out, END_LINE, END_LINE_LEN));
    EXPECT_EQ("c", out);
    EXPECT_EQ(end, cur);

    EXPECT_TRUE(starts_with(w.first, end, "ab:", 3));
    EXPECT_FALSE(starts_with(w.first, end, "AB:", 3));
    EXPECT_TRUE(istarts_with(w.first, end, "AB:", 3));
    // A range of 2 bytes cannot hold a 3-byte prefix, even though the bytes it does hold match.
    EXPECT_FALSE(starts_with(w.first, w.first + 2, "ab:", 3));
    // a, b, colon, space and c come first, so the CR sits at offset 5.
    EXPECT_EQ(w.first + 5, find_first(w.first, end, "\r\n", 2));
    // A miss answers the range's last position, here end.
    EXPECT_EQ(end, find_first(w.first, end, "x", 1));
}

// Pushes `n` pseudo-random bytes, each `pick(seed)`, into `ring` (which may
// wrap and drop its front); answers the bytes the ring holds then.
std::string fill_randomly(ring_buf& ring, int n, unsigned& seed, const std::function<char(unsigned)>& pick) {
    std::string model;
    for (int i = 0; i < n; ++i) {
        // A linear congruential step: the same seed gives the same bytes, so a failing round can
        // be replayed, and the seed is passed by reference so that consecutive calls continue one
        // sequence.
        seed = seed * 1103515245u + 12345u;
        const char c = pick(seed);
        ring.push_back(c);
        model.push_back(c);
    }
    // Only the last ring.size() bytes survive the pushes, so the model keeps just that tail.
    return model.substr(model.size() - ring.size());
}

// For every subrange of every ring and every needle, find_first must return the position that
// std::string::find gives, or the range's end on a miss.
TEST(ParserEngine, FindFirstMatchesAPlainSearchWhereverTheRingWraps) {
    const char alphabet[] = {'a', '\r', '\n', ':'};
    const std::string texts[] = {"\r\n", ":", "a:", "\r\n\r\n", "::a"};
    unsigned seed = 11;
    for (int round = 0; round < 200; ++round) {
        ring_buf ring(8);
        const std::string model =
            fill_randomly(ring, 8 + round % 9, seed, [&](unsigned r) { return alphabet[(r >> 8) % 4]; });
        for (std::size_t from = 0; from <= model.size(); ++from)
            for (std::size_t to = from; to <= model.size(); ++to)
                for (const std::string& t : texts) {
                    // The search runs on the model's slice [from, to), so on a hit the position is
                    // from + at.
                    const std::size_t at = model.substr(from, to - from).find(t);
                    const ring_pos last = ring.begin() + static_cast<std::ptrdiff_t>(to);
                    const ring_pos want = at == std::string::npos ? last : ring.begin() + static_cast<std::ptrdiff_t>(from + at);
                    ASSERT_EQ(want, find_first(ring.begin() + static_cast<std::ptrdiff_t>(from), last, t.data(), t.size()))
                        << "round " << round << " [" << from << ", " << to << ") " << t.size();
                }
    }
}

// The head scans look at sixteen bytes at a time where they can: they must
// stop where a byte-wise look would, for every length, position and wrap.
TEST(ParserEngine, HeadScansStopWhereAByteWiseLookWould) {
    // The rare bytes sit on class edges: 0x1f is the last control byte below space, 0x7f is DEL,
    // 0x80 and 0xff are high bytes that must not count as controls where char is signed, and '!'
    // and '~' are the printable ends.
    const char rare[] = {' ', '\t', '\r', '\n', ':', '\0', '\x1f', '\x7f', '\x80', '\xff', '!', '~'};
    // A control byte is anything below 0x20 or DEL; a tab counts only when tab_ok is false.
    const auto control = [](unsigned char c, bool tab_ok) { return (c < 0x20 && !(tab_ok && c == '\t')) || c == 0x7f; };
    unsigned seed = 7;
    for (int round = 0; round < 300; ++round) {
        // Models of 30 to 69 bytes in 48 slots exceed sixteen bytes, so the wide scan runs, the
        // byte-wise tail runs, and the ring wraps.
        ring_buf ring(48);
        const std::string model = fill_randomly(ring, 30 + round % 40, seed, [&](unsigned r) {
            // One byte in eight is rare and the rest are 'a', so runs without stop bytes are long
            // enough for whole sixteen-byte steps.
            return (r >> 8) % 8 == 0 ? rare[(r >> 12) % sizeof rare] : 'a';
        });
        for (std::size_t from = 0; from <= model.size(); ++from)
            for (std::size_t to = from; to <= model.size(); ++to) {
                // The reference scan walks the model byte by byte and returns the first stopping
                // byte's position, or last if none stops.
                const auto at = [&](const std::function<bool(unsigned char)>& stops) {
                    std::size_t i = from;
                    while (i < to && !stops(static_cast<unsigned char>(model[i])))
                        ++i;
                    return ring.begin() + static_cast<std::ptrdiff_t>(i);
                };
                const ring_pos first = ring.begin() + static_cast<std::ptrdiff_t>(from);
                const ring_pos last = ring.begin() + static_cast<std::ptrdiff_t>(to);
                const std::string where = "round " + std::to_string(round) + " [" + std::to_string(from) + ", " +
                                          std::to_string(to) + ")";
                // Each ASSERT stops the test at the first mismatch and reports the round and
                // range.
                ASSERT_EQ(at([&](unsigned char c) { return control(c, false); }), find_control(first, last, false))
                    << where;
                ASSERT_EQ(at([&](unsigned char c) { return control(c, true); }), find_control(first, last, true))
                    << where;
                // A header name ends at any byte up to space (controls included), at DEL or at a
                // colon. The unsigned comparison keeps 0x80 and 0xff inside the name.
                ASSERT_EQ(at([&](unsigned char c) { return c <= ' ' || c == 0x7f || c == ':'; }),
                          find_name_end(first, last))
                    << where;
            }
    }
}

TEST(ParserEngine, FindNthCountsFromZero) {
    ring_buf ring(32);
    for (char c : std::string("http://h:1/p/q"))
        ring.push_back(c);
    EXPECT_EQ(ring.begin() + 5, find_nth(ring.begin(), ring.end(), "/", 1, 0));
    EXPECT_EQ(ring.begin() + 6, find_nth(ring.begin(), ring.end(), "/", 1, 1));
    EXPECT_EQ(ring.begin() + 10, find_nth(ring.begin(), ring.end(), "/", 1, 2));
    // There are only four slashes (n = 0 to 3), so n = 4 finds none and answers end.
    EXPECT_EQ(ring.end(), find_nth(ring.begin(), ring.end(), "/", 1, 4));
}

// is_crlf looks at the byte after the CR, so the NUL kept after the data stops a lone trailing CR
// from reading stale bytes.
TEST(ParserEngine, CrAsTheLastBufferedByteIsNoLineEnd) {
    ring_buf ring(8);
    ring.push_back('\r');
    ring.push_back('\0');  // the NUL that always follows the data
    ring_pos pos = ring.begin();
    EXPECT_FALSE(is_crlf(pos));
    EXPECT_EQ(ring.begin(), pos);
    // back() still names the NUL just pushed, so this turns the buffered text into "\r\n".
    ring.back() = '\n';
    ring.push_back('\0');
    // On a match the position moves past both bytes.
    EXPECT_TRUE(is_crlf(pos));
    EXPECT_EQ(ring.begin() + 2, pos);
}

TEST(ParserEngine, CompletionTextNamesCategoryValueAndCount) {
    // The text is " err: <category>:<value> cnt: <count>"; asio's eof is value 2 of the misc
    // category.
    const io_over_evt evt(boost::asio::error::eof, 7);
    EXPECT_EQ(std::string(" err: asio.misc:2 cnt: 7"), evt.text());
    // A default event carries a zero system error and a count of 0.
    EXPECT_EQ(" err: system:0 cnt: 0", io_over_evt().text());
}

// A strategy that throws while the request head is being completed.
struct throwing_stg : record_stg {
    // The throw happens while the head is being completed, after the full head was read.
    bool need_record(boost::shared_ptr<request>) override { throw std::runtime_error("boom"); }
    void proc_record(boost::shared_ptr<request>, boost::shared_ptr<response>) override {}
};

// The failure must reach the owner once with parse_failed_code and leave the machine terminated; a
// single read shows that no further read was issued after the throw.
TEST(ParserEngine, AThrowingStepEndsTheParseOnceWithAnError) {
    test::stream_script s;
    s.input = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    s.pieces = test::whole(s.input.size());
    test::pipe_run p(s);
    requ::requ_walle m(p.ios);
    m.start(p.reader(), p.writer(), boost::make_shared<request>(), p.done(),
            boost::make_shared<record_unit>(boost::make_shared<throwing_stg>()));
    p.ios.run();
    EXPECT_EQ(1, p.overs);
    EXPECT_EQ(parse_failed_code(), p.result);
    EXPECT_TRUE(m.terminated());
    EXPECT_EQ(1, p.reads);
}

// A request parse reading from `reader` alone, run to its end.
struct channel_run {
    int overs = 0;
    boost::system::error_code result;
};

// Runs a request machine with a reader only, no writer and no record unit, and counts how often
// the owner is called. run returns once no handler is pending.
channel_run parse_from(boost::asio::io_context& ios, io_func reader) {
    channel_run out;
    requ::requ_walle m(ios);
    m.start(reader, io_func(), boost::make_shared<request>(),
            [&](const boost::system::error_code& ec) {
                ++out.overs;
                out.result = ec;
            },
            record_unit_ptr());
    ios.run();
    return out;
}

// The reader throws before it can take a handler, so the error comes from the machine's own catch;
// the test only requires some error, reported once.
TEST(ParserEngine, AThrowingChannelEndsTheParseOnceWithAnError) {
    boost::asio::io_context ios;
    const channel_run run =
        parse_from(ios, [](char*, unsigned, io_handler) { throw std::runtime_error("no channel"); });
    EXPECT_EQ(1, run.overs);
    EXPECT_TRUE(run.result);
}

// The owner's throw must stay inside the machine, or run would rethrow it and stop every other
// connection on the loop.
TEST(ParserEngine, AThrowingOwnerDoesNotEndTheEventLoop) {
    test::stream_script s;
    s.input = "GET / HTTP/1.1\r\n\r\n";
    s.pieces = test::whole(s.input.size());
    test::pipe_run p(s);
    requ::requ_walle m(p.ios);
    m.start(p.reader(), p.writer(), boost::make_shared<request>(),
            [](const boost::system::error_code&) { throw std::runtime_error("owner"); }, record_unit_ptr());
    EXPECT_NO_THROW(p.ios.run());
}

// One slot stays free: the data is always followed by a NUL, checked at the end.
TEST(ParserEngine, RoomKeepsUnflushedBytesInTheRing) {
    boost::asio::io_context ios;
    requ::requ_walle m(ios);
    EXPECT_EQ(static_cast<unsigned>(walle_base::ring_capacity - 1), m.room());
    const std::string chunk(8000, 'k');
    for (int i = 0; i < 4; ++i)
        m.append(chunk.data(), static_cast<unsigned>(chunk.size()));
    // Four appends of 8000 bytes take 32000 bytes of room. The fifth append then no longer fits
    // and throws http_parse_err instead of overwriting bytes not yet handed on.
    EXPECT_EQ(static_cast<unsigned>(walle_base::ring_capacity - 1 - 32000), m.room());
    EXPECT_THROW(m.append(chunk.data(), static_cast<unsigned>(chunk.size())), wdra::http_parse_err);
    // Handing bytes on frees their room; the ring then drops them as it wraps.
    m.start_pos = m.start_pos + 30000;
    m.cur_pos = m.start_pos;
    m.append(chunk.data(), static_cast<unsigned>(chunk.size()));
    EXPECT_EQ(std::string(10000, 'k'), [&] {
        std::string out;
        copy_range(m.start_pos, m.end_pos(), out);
        return out;
    }());
    EXPECT_EQ('\0', *m.end_pos());
}

// A completion that reports n + 1 bytes for a buffer of n is treated as a parse failure, reported
// once, rather than trusted.
TEST(ParserEngine, AChannelReportingMoreThanAskedFailsTheParse) {
    boost::asio::io_context ios;
    const channel_run run = parse_from(ios, [&](char*, unsigned n, io_handler h) {
        boost::asio::post(ios, [h, n]() { h(io_over_evt(boost::system::error_code(), n + 1)); });
    });
    EXPECT_EQ(1, run.overs);
    EXPECT_EQ(parse_failed_code(), run.result);
}

// With an empty over_func, a failure has nobody to notify: run must return quietly and the machine
// stays in its waiting state.
TEST(ParserEngine, AFailureWithoutAnOwnerStaysInside) {
    boost::asio::io_context ios;
    requ::requ_walle m(ios);
    m.start([](char*, unsigned, io_handler) { throw std::runtime_error("no channel"); }, io_func(),
            boost::make_shared<request>(), over_func(), record_unit_ptr());
    EXPECT_NO_THROW(ios.run());
    EXPECT_TRUE(m.waiting);
}

// Clears a pipe for the next exchange of the same machine.
void rearm(test::pipe_run& p, const test::stream_script& s) {
    p.script = s;
    p.piece = p.in_piece = p.offset = 0;
    p.reads = 0;
    p.output.clear();
    p.writes.clear();
    p.overs = 0;
    p.result = boost::system::error_code();
    p.ios.restart();
}

// Every per-exchange field must be back at its start: no keys, record or line header, no flags
// set, full room, and all three cursors at the start of the storage.
template <class Machine>
void expect_clean(Machine& m) {
    EXPECT_TRUE(m.keys.empty());
    EXPECT_FALSE(m.record);
    EXPECT_FALSE(m.line_header);
    EXPECT_FALSE(m.finished || m.eof_seen || m.waiting || m.until_eof);
    EXPECT_EQ(static_cast<unsigned>(walle_base::ring_capacity - 1), m.room());
    // end_pos() equal to begin means nothing is buffered, so nothing from the broken exchange can
    // leak into the next one.
    EXPECT_TRUE(m.cur_pos == m.start_pos && m.cur_pos == m.buffer.begin() && m.cur_pos == m.end_pos());
}

// Each machine is recycled after a broken exchange, then used again; its results must equal those
// of a fresh machine running the same script.
TEST(ParserEngine, ARecycledMachineStartsClean) {
    // Each first exchange breaks off inside its body: bytes stay buffered
    // beyond the cursor, counters in the keys, the end of stream seen.
    const test::stream_script requ_broken{
        "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 20000\r\n\r\n" + std::string(9000, 'b'), test::whole(9051)};
    const test::stream_script requ_next{"GET /n HTTP/1.1\r\nHost: n\r\nAccept: */*\r\n\r\n", test::split_at(41, 20)};
    test::pipe_run p(requ_broken);
    requ::requ_walle rm(p.ios);
    rm.start(p.reader(), p.writer(), boost::make_shared<request>(), p.done(), boost::make_shared<record_unit>());
    p.ios.run();
    ASSERT_TRUE(p.result);
    ASSERT_FALSE(rm.keys.empty());
    rm.recycle();
    expect_clean(rm);
    // recycle also lets go of the request object of the broken exchange.
    EXPECT_FALSE(rm.request);
    rearm(p, requ_next);
    auto req = boost::make_shared<request>();
    rm.start(p.reader(), p.writer(), req, p.done(), boost::make_shared<record_unit>());
    p.ios.run();
    // The reference run uses a new machine on the same script; results, writes and parsed headers
    // must all match.
    const auto fresh = test::run_request(requ_next);
    EXPECT_EQ(1, p.overs);
    EXPECT_EQ(fresh.result, p.result);
    EXPECT_EQ(fresh.writes, p.writes);
    EXPECT_EQ(test::headers_of(*fresh.req), test::headers_of(*req));
    EXPECT_EQ("/n", req->uri);

    // The stream ends inside a 5-byte chunk after only "ab".
    const test::stream_script resp_broken{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", test::whole(52)};
    const test::stream_script resp_next{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyz", test::bytewise(41)};
    test::pipe_run q(resp_broken);
    resp::resp_walle sm(q.ios);
    sm.start(q.reader(), q.writer(), boost::make_shared<response>(), q.done(), record_unit_ptr(), "GET");
    q.ios.run();
    ASSERT_TRUE(q.result);
    sm.recycle();
    expect_clean(sm);
    EXPECT_TRUE(sm.method.empty());
    rearm(q, resp_next);
    auto resp = boost::make_shared<response>();
    sm.start(q.reader(), q.writer(), resp, q.done(), record_unit_ptr(), "GET");
    q.ios.run();
    const auto fresh_resp = test::run_response(resp_next);
    EXPECT_EQ(1, q.overs);
    EXPECT_EQ(fresh_resp.result, q.result);
    EXPECT_EQ(fresh_resp.writes, q.writes);
    // A content length of 3 shows that the new head was parsed from a clean buffer.
    EXPECT_EQ(3, resp->content_length());
}

// Runs what the last run left or what was posted since.
void run_again(boost::asio::io_context& ios) {
    ios.restart();
    ios.run();
}

// The reader never completes on its own: it keeps each target buffer and handler, so the test can
// complete reads late and in any order.
TEST(ParserEngine, ACompletionFromBeforeARecycleIsDropped) {
    boost::asio::io_context ios;
    std::vector<io_handler> handlers;
    std::vector<char*> targets;
    std::string written;
    int overs = 0;
    boost::system::error_code result;
    auto reader = [&](char* b, unsigned, io_handler h) {
        targets.push_back(b);
        handlers.push_back(h);
    };
    auto writer = [&](char* b, unsigned n, io_handler h) {
        written.append(b, n);
        // The writer echoes the bytes it got and completes later through post with the full count.
        boost::asio::post(ios, [h, n]() { h(io_over_evt(boost::system::error_code(), n)); });
    };
    auto over = [&](const boost::system::error_code& ec) {
        ++overs;
        result = ec;
    };
    requ::requ_walle m(ios);
    m.start(reader, writer, boost::make_shared<request>(), over, record_unit_ptr());
    ios.run();
    m.recycle();
    m.start(reader, writer, boost::make_shared<request>(), over, record_unit_ptr());
    run_again(ios);
    // Each start issued exactly one read.
    ASSERT_EQ(2u, handlers.size());
    // The first exchange's read completes late: the new exchange never sees it.
    handlers[0](io_over_evt(boost::system::error_code(), 5));
    run_again(ios);
    EXPECT_EQ(static_cast<unsigned>(walle_base::ring_capacity - 1), m.room());
    EXPECT_EQ(0, overs);
    const std::string text = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // The text goes into the second exchange's own buffer before its handler reports the length.
    std::memcpy(targets[1], text.data(), text.size());
    handlers[1](io_over_evt(boost::system::error_code(), static_cast<unsigned>(text.size())));
    run_again(ios);
    EXPECT_EQ(1, overs);
    EXPECT_FALSE(result);
    // The machine writes the request on unchanged, so the writer saw exactly the text read.
    EXPECT_EQ(text, written);
}

TEST(ParserEngine, ACompletionForAMachineThatIsGoneIsDropped) {
    boost::asio::io_context ios;
    std::vector<io_handler> handlers;
    auto reader = [&](char*, unsigned, io_handler h) { handlers.push_back(h); };
    // This writer completes synchronously, inside the call.
    auto writer = [&](char*, unsigned n, io_handler h) { h(io_over_evt(boost::system::error_code(), n)); };
    int overs = 0;
    auto over = [&](const boost::system::error_code&) { ++overs; };
    {
        requ::requ_walle gone(ios);
        gone.start(reader, writer, boost::make_shared<request>(), over, record_unit_ptr());
        ios.run();
    }
    // Machines made after it, in the place it left, must not take its completion.
    std::vector<std::unique_ptr<requ::requ_walle>> later;
    for (int i = 0; i < 4; ++i) {
        later.emplace_back(new requ::requ_walle(ios));
        later.back()->start(reader, writer, boost::make_shared<request>(), over, record_unit_ptr());
    }
    run_again(ios);
    // One read per machine: the destroyed one first, then the four later ones.
    ASSERT_EQ(5u, handlers.size());
    handlers[0](io_over_evt(boost::system::error_code(), 5));
    run_again(ios);
    // No owner is called and every later machine keeps its full room.
    EXPECT_EQ(0, overs);
    for (const auto& m : later)
        EXPECT_EQ(static_cast<unsigned>(walle_base::ring_capacity - 1), m->room());
}

}  // namespace
}  // namespace http
