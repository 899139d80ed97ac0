/*
 * Provides the body-parsing steps the HTTP message parsers call: a fixed-length body read in
 * pieces, a body that runs until the connection closes, and a chunked body split into head, data
 * and trailer states. Each react function returns a body_step telling its caller to flush captured
 * bytes, wait for input, repeat, switch state or finish. Progress is kept in key maps under the
 * KEY_* names, so block_enter precedes block_react and chunk_head_react precedes chunk_data_react.
 * Consumed bytes reach the message through record_body, and the chunked steps commit the parser's
 * position after consuming.
 */
#include "navi/http/body_parse.h"

#include <limits>

#include "text/int_text.h"

namespace http {

const std::string KEY_BLOCK_TOTAL = "block_total_len";
const std::string KEY_BLOCK_PARSED = "block_parsed_len";
const std::string KEY_CHUNK_LEN = "chunk_data_len";
const std::string KEY_CHUNK_TRANSED = "chunk_data_transed";

namespace {

template <class T>
T& key_ref(parse_keys& keys, const std::string& name) {
    // at() throws for a missing key, and the reference any_cast throws when the stored type
    // differs, so each key must hold exactly the type its readers expect.
    return boost::any_cast<T&>(keys.at(name));
}

}  // namespace

void block_enter(walle_base& m) {
    // The total is reset on every entry, but an existing parsed count is kept, so entering again
    // resumes instead of restarting.
    m.keys[KEY_BLOCK_TOTAL] = static_cast<uint32_t>(m.body_length());
    if (m.keys.find(KEY_BLOCK_PARSED) == m.keys.end())
        m.keys[KEY_BLOCK_PARSED] = static_cast<uint32_t>(0);
}

body_step block_react(walle_base& m, parse_base& p, bool flush_each_piece, const char* func) {
    // Captured bytes still waiting to be flushed go out before any new piece is taken.
    if (m.has_unflushed())
        return step_flush;
    const uint32_t total = key_ref<uint32_t>(p._keys, KEY_BLOCK_TOTAL);
    uint32_t& parsed = key_ref<uint32_t>(p._keys, KEY_BLOCK_PARSED);
    if (parsed == total)
        return step_end;
    const uint32_t left = total - parsed;
    // The piece is the smaller of what is left and BLOCK_PIECE, and all of it must be buffered.
    // For example, with 10 bytes left and a larger BLOCK_PIECE, the step waits until 10 bytes are
    // buffered.
    const uint32_t piece = left < BLOCK_PIECE ? left : static_cast<uint32_t>(BLOCK_PIECE);
    if (p.buffered() < piece)
        return step_lack;
    const ring_pos last = p._cur_pos + static_cast<std::ptrdiff_t>(piece);
    m.record_body(p._cur_pos, last);
    p._cur_pos = last;
    parsed += piece;
    HTTP_DBG(log_def::asp_data, func) << "parse data  len : " << piece << " left data len : " << left
                                      << "totalen len :" << total;
    return flush_each_piece ? step_flush : step_again;
}

body_step eof_react(walle_base& m, parse_base& p, const char* func) {
    // With nothing buffered, the body ends only once eof_seen is set. Until then the step asks for
    // more input.
    m.until_eof = true;
    if (m.has_unflushed())
        return step_flush;
    const std::size_t n = p.buffered();
    if (n == 0)
        return m.eof_seen ? step_end : step_lack;
    m.record_body(p._cur_pos, p._end_pos);
    p._cur_pos = p._end_pos;
    HTTP_DBG(log_def::asp_data, func) << "parse data  len : " << n;
    return step_again;
}

// Hex digits are read up to the first other character, so "1a;ext" gives 26 and "1A  " gives 26.
// An empty line or ";x" fails, and the check after every digit stops a size past INT32_MAX before
// the int64 can overflow.
int32_t parse_chunk_size(const std::string& line, const char* func) {
    std::size_t i = 0;
    int64_t size = 0;
    for (; i < line.size(); ++i) {
        const int d = hex_digit(line[i]);
        if (d < 0)
            break;
        size = size * 16 + d;
        check_http_parse(size <= std::numeric_limits<int32_t>::max(),
                         "size <= std::numeric_limits<int32_t>::max()", func, __LINE__);
    }
    check_http_parse(i > 0, "hex_digit(line[0]) >= 0", func, __LINE__);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    check_http_parse(i == line.size() || line[i] == ';', "i == line.size() || line[i] == ';'", func,
                     __LINE__);
    return static_cast<int32_t>(size);
}

body_step chunk_head_react(walle_base& m, atomic_parse_base& p, const char* func) {
    if (m.has_unflushed())
        return step_flush;
    std::string line;
    if (!end_parse(p._cur_pos, p._end_pos, line, END_LINE, END_LINE_LEN))
        return step_lack;
    const int32_t size = parse_chunk_size(line, func);
    p._keys[KEY_CHUNK_LEN] = size;
    p._keys[KEY_CHUNK_TRANSED] = static_cast<int64_t>(0);
    HTTP_DBG(log_def::asp_data, func) << "chunk  data  len: " << size << "string : " << line;
    p.commit();
    // A zero-size chunk is the last one, so parsing moves on to the trailer.
    return size == 0 ? step_trailer : step_data;
}

namespace {

// Consumes `count` bytes of the current chunk, which start at chunk offset
// `done`: the data bytes are captured, the two after them must be CR LF.
void consume_chunk(walle_base& m, atomic_parse_base& p, int64_t size, int64_t done, int64_t count,
                   const char* func) {
    const ring_pos first = p._cur_pos;
    // Chunk offsets below size are data, offset size must be CR and size+1 must be LF. For
    // example, with size 3, done 2 and count 3, one data byte is recorded, then offsets 3 and 4
    // are checked.
    const int64_t data_left = done < size ? size - done : 0;
    const int64_t data = count < data_left ? count : data_left;
    if (data > 0)
        m.record_body(first, first + static_cast<std::ptrdiff_t>(data));
    ring_pos pos = first + static_cast<std::ptrdiff_t>(data);
    for (int64_t off = done + data; off < done + count; ++off, ++pos) {
        const char expected = off == size ? '\r' : '\n';
        check_http_parse(*pos == expected, "chunk data ends with CR LF", func, __LINE__);
    }
    p._cur_pos = pos;
}

}  // namespace

body_step chunk_data_react(walle_base& m, atomic_parse_base& p, const char* func) {
    const int64_t size = key_ref<int32_t>(p._keys, KEY_CHUNK_LEN);
    int64_t& done = key_ref<int64_t>(p._keys, KEY_CHUNK_TRANSED);
    // need covers the rest of the data plus the closing CR LF. A shorter buffer is consumed early
    // only when it reaches CHUNK_FLUSH, so large chunks pass through in parts.
    const int64_t need = size + 2 - done;
    const int64_t buffered = static_cast<int64_t>(p.buffered());
    if (buffered < need) {
        if (buffered < CHUNK_FLUSH)
            return step_lack;
        consume_chunk(m, p, size, done, buffered, func);
        done += buffered;
        p.commit();
        return step_flush;
    }
    consume_chunk(m, p, size, done, need, func);
    done += need;
    p.commit();
    HTTP_DBG(log_def::asp_data, func) << "parsed chunk  data  : " << need;
    return step_head;
}

body_step chunk_trailer_react(walle_base& m, atomic_parse_base& p, const char* func) {
    // An empty line ends the trailer. Any other complete line is a trailer field, which is logged
    // redacted and then skipped.
    if (is_crlf(p._cur_pos)) {
        p.commit();
        return step_end;
    }
    std::string line;
    if (!end_parse(p._cur_pos, p._end_pos, line, END_LINE, END_LINE_LEN))
        return step_lack;
    HTTP_DBG(log_def::asp_data, func) << "trailer: " << log_def::redact_text(line);
    p.commit();
    return step_again;
}

}  // namespace http
