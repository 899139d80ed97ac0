/*
 * Tests the body states through whole response runs. A table of size lines pins where
 * parse_chunk_size accepts and refuses. A table of bodies (by length, until close, chunked) is fed
 * whole, byte by byte, in pieces of 64 and 8192, and split once at each point from split_points;
 * every feed must hand on the stream unchanged and capture the de-chunked body. Further tests fix
 * the sizes of the writes and what the capture keeps once a recorded body outgrows
 * fix_buf_t::capacity.
 */
#include "navi/http/body_parse.h"

#include <gtest/gtest.h>

#include "navi/http/parser_fixture.h"

namespace http {
namespace {

using test::run_response;
using test::stream_script;

// The i / 26 term shifts each run of 26 letters (i = 0 gives 'a', i = 26 gives 'b'), so the
// pattern does not repeat every 26 bytes and a shifted or doubled span will not compare equal.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// Sizes are lower-case hex without leading zeros, e.g. 20000 bytes in chunks of 777 give 25 chunks
// of "309" and one of "23f" (575 bytes), then "0" and the empty trailer; an empty body gives
// "0\r\n\r\n" alone.
std::string chunked(const std::string& body, std::size_t chunk) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t done = 0; done < body.size(); done += chunk) {
        const std::size_t n = std::min(chunk, body.size() - done);
        std::string size;
        // Digits are inserted at the front, so the most significant comes first; n is never 0 here
        // because done < body.size().
        for (std::size_t v = n; v; v /= 16)
            size.insert(size.begin(), hex[v % 16]);
        out += size + "\r\n" + body.substr(done, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Lengths of each write, so a test can assert how the output was split.
std::vector<std::size_t> sizes(const std::vector<std::string>& writes) {
    std::vector<std::size_t> out;
    for (const std::string& w : writes)
        out.push_back(w.size());
    return out;
}

// 7fffffff is the largest size taken and 80000000 the first refused; blanks are allowed after the
// digits but not before them, and a sign, a "0x" prefix or a lone extension is refused.
TEST(BodyParse, ChunkSizeLines) {
    struct row {
        const char* line;
        int32_t size;  // -1: refused
    } rows[] = {
        {"0", 0},          {"5", 5},           {"1a;name=value", 26}, {"1A", 26},  {"00000010", 16},
        {"ff \t;ext", 255}, {"7fffffff", 0x7fffffff},                 {"80000000", -1},
        {"100000000", -1}, {"", -1},           {" 5", -1},            {"5x", -1}, {"g", -1},
        {";ext", -1},      {"-1", -1},         {"0x10", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // A size of -1 in the table marks a line that must throw.
        if (r.size >= 0)
            EXPECT_EQ(r.size, parse_chunk_size(r.line, "test"));
        else
            EXPECT_THROW(parse_chunk_size(r.line, "test"), wdra::http_parse_err);
    }
}

// For chunked rows captured differs from body, since the capture holds the data without framing.
struct body_case {
    const char* name;
    std::string head;
    std::string body;      // bytes after the head, as sent
    std::string captured;  // what the capture holds afterwards
};

// 20000 bytes span more than two 8196-byte pieces; the "until close" head has no length, so its
// body ends with the stream.
std::vector<body_case> body_table() {
    const std::string big = pattern(20000);
    const std::string chunk_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    return {
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", ""},
        {"length 1", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n", "x", "x"},
        {"length 20000", "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n", big, big},
        {"until close", "HTTP/1.1 200 OK\r\n\r\n", big, big},
        {"chunked, one chunk of 10000", chunk_head, chunked(big.substr(0, 10000), 10000), big.substr(0, 10000)},
        {"chunked, many chunks", chunk_head, chunked(big, 777), big},
        {"chunked, with extension and trailer", chunk_head, "4;a=b\r\nwxyz\r\n0\r\nT: 1\r\n\r\n", "wxyz"},
    };
}

// Splits worth trying in a long stream: every position near the head, the piece
// boundaries and the chunk framing, and a stride in between.
std::vector<std::size_t> split_points(const std::string& stream, std::size_t head) {
    std::vector<std::size_t> out;
    for (std::size_t k = 1; k < stream.size(); ++k) {
        // Every split inside the head and the first bytes after it.
        const bool near_head = k < head + 16;
        // k at a CR or LF, or just after a CR, so a split also falls between the two bytes of a CR
        // LF.
        const bool near_crlf = stream[k] == '\r' || stream[k] == '\n' || stream[k - 1] == '\r';
        // Distances from the body's start; for k before the head the subtraction wraps, but
        // near_head already takes those k.
        const bool near_piece = (k - head) % BLOCK_PIECE < 3 || (k - head) % CHUNK_FLUSH < 3;
        if (near_head || near_crlf || near_piece || k % 997 == 0)
            out.push_back(k);
    }
    return out;
}

TEST(BodyParse, EveryFeedHandsOnTheSameBytesAndCapturesTheBody) {
    for (const body_case& c : body_table()) {
        const std::string stream = c.head + c.body;
        std::vector<std::vector<std::size_t>> feeds = {test::whole(stream.size()), test::bytewise(stream.size()),
                                                       test::pieces_of(stream.size(), 64),
                                                       test::pieces_of(stream.size(), 8192)};
        for (std::size_t k : split_points(stream, c.head.size()))
            feeds.push_back(test::split_at(stream.size(), k));
        for (const auto& feed : feeds) {
            SCOPED_TRACE(std::string(c.name) + " / pieces: " + std::to_string(feed.size()) +
                         " first: " + std::to_string(feed[0]));
            stream_script s;
            s.input = stream;
            s.pieces = feed;
            const auto out = run_response(s, "GET", true);
            // Exactly one end of the exchange, whatever the split.
            ASSERT_EQ(1, out.overs);
            ASSERT_FALSE(out.result) << out.result.message();
            EXPECT_TRUE(stream == out.output);
            EXPECT_TRUE(c.captured == test::captured(out.resp->body));
            ASSERT_FALSE(out.writes.empty());
            // The head goes out as a write of its own, even when the first read also holds body
            // bytes.
            EXPECT_EQ(c.head, out.writes[0]);
        }
    }
}

TEST(BodyParse, LengthBodyGoesOutIn8196BytePieces) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n";
    stream_script s;
    s.input = head + pattern(20000);
    s.pieces = test::pieces_of(s.input.size(), 8192);
    const auto out = run_response(s);
    ASSERT_FALSE(out.result);
    // Two whole pieces of 8196 and the rest, 20000 - 2 * 8196 = 3608; the 8192-byte reads do not
    // set the piece size.
    const std::vector<std::size_t> expected = {head.size(), 8196, 8196, 3608};
    EXPECT_EQ(expected, sizes(out.writes));
}

TEST(BodyParse, LengthOneInTheSameReadAsTheHead) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    stream_script s;
    s.input = head + "z";
    s.pieces = test::whole(s.input.size());
    const auto out = run_response(s);
    ASSERT_FALSE(out.result);
    // A one-byte body read together with the head still leaves as a write of its own.
    const std::vector<std::string> expected = {head, "z"};
    EXPECT_EQ(expected, out.writes);
}

TEST(BodyParse, LongChunkIsHandedOnOnce8192BytesAreBuffered) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string data = pattern(10000);
    stream_script s;
    // "2710" is 10000 in hex.
    s.input = head + "2710\r\n" + data + "\r\n0\r\n\r\n";
    // 100 data bytes with the head, then 8192 more: the chunk is not complete
    // but 8192 or more bytes are buffered, so they are handed on at once.
    const std::size_t first = head.size() + 6 + 100;
    s.pieces = {first, 8192, s.input.size() - first - 8192};
    const auto out = run_response(s, "GET", true);
    ASSERT_FALSE(out.result);
    // The size line and 100 + 8192 data bytes go together; then the last 1708 data bytes with the
    // chunk's CR LF (1710); then "0\r\n\r\n" (5).
    const std::vector<std::size_t> expected = {head.size(), 6 + 100 + 8192, 10000 - 100 - 8192 + 2, 5};
    EXPECT_EQ(expected, sizes(out.writes));
    EXPECT_TRUE(data == test::captured(out.resp->body));
}

TEST(BodyParse, RecordedBodiesAbove256KiBKeepThePiecesThatFit) {
    const std::size_t size = 300 * 1024;
    const std::string body = pattern(size);
    {
        SCOPED_TRACE("length");
        stream_script s;
        s.input = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body;
        s.pieces = test::pieces_of(s.input.size(), 8192);
        const auto out = run_response(s, "GET", true);
        ASSERT_FALSE(out.result);
        // Only whole pieces that still fit are captured; later pieces that would overflow are left
        // out.
        const std::size_t fitting = (fix_buf_t::capacity / BLOCK_PIECE) * BLOCK_PIECE;
        // 307200 % 8196 = 3948: the final short piece, which the expectation shows is still
        // captured after the pieces left out.
        const std::size_t last = size % BLOCK_PIECE;
        EXPECT_TRUE(body.substr(0, fitting) + body.substr(size - last) == test::captured(out.resp->body));
        // Whatever the capture drops, the output stays whole.
        EXPECT_TRUE(s.input == out.output);
    }
    {
        SCOPED_TRACE("chunked");
        stream_script s;
        s.input = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, 4096);
        s.pieces = test::pieces_of(s.input.size(), 8192);
        const auto out = run_response(s, "GET", true);
        ASSERT_FALSE(out.result);
        // Chunks of 4096 fill the buffer exactly; nothing after it fits.
        EXPECT_TRUE(body.substr(0, fix_buf_t::capacity) == test::captured(out.resp->body));
        EXPECT_TRUE(s.input == out.output);
    }
}

}  // namespace
}  // namespace http
