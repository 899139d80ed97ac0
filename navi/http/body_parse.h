// The body states' work, shared by the request and the response machines.
//
// Each function is one reaction of a body state to ana_evt; it answers what the
// state does next, and the machine's state maps that to its own transition.
// Counters live in the machine's `keys` map, since states are rebuilt after
// every read and write.
//
//   by length  (data_parse / block_parse): pieces of at most 8196 bytes, each
//              captured and handed on as soon as it is buffered;
//   until close (eof_parse, response): every read handed on, success at the end
//              of the stream;
//   chunked    (chunk_parse: chunk_head_parse, chunk_data_parse,
//              chunk_trailer_parse, response): size lines are strict hexadecimal
//              up to 2^31-1, each chunk's closing CR LF is checked, and trailer
//              lines pass through up to the blank line.  The capture holds the
//              de-chunked data.
//
// In a response, a stream that ends inside a body of either delimited kind
// still hands on the bytes it brought (walle_base::pass_cut).
#pragma once

#include <cstdint>
#include <string>

#include "navi/http/walle_base.h"

namespace http {

extern const std::string KEY_BLOCK_TOTAL;     // uint32_t: body length to pass
extern const std::string KEY_BLOCK_PARSED;    // uint32_t: body bytes consumed
extern const std::string KEY_CHUNK_LEN;       // int32_t: size of the current chunk
extern const std::string KEY_CHUNK_TRANSED;   // int64_t: bytes of chunk + CR LF consumed

enum { BLOCK_PIECE = 8196, CHUNK_FLUSH = 8192 };

enum body_step {
    step_flush,    // hand the analysed bytes on, then come back
    step_lack,     // read more, then come back
    step_again,    // enter the same state again
    step_end,      // the body is complete: the machine's end state
    step_data,     // chunk size read: the chunk's data
    step_head,     // chunk data and CR LF read: the next size line
    step_trailer,  // zero-size chunk read: the trailer section
};

// data_parse's entry: the length to pass, and the count so far (kept when set).
void block_enter(walle_base& m);
body_step block_react(walle_base& m, parse_base& p, bool flush_each_piece, const char* func);
body_step eof_react(walle_base& m, parse_base& p, const char* func);
body_step chunk_head_react(walle_base& m, atomic_parse_base& p, const char* func);
body_step chunk_data_react(walle_base& m, atomic_parse_base& p, const char* func);
body_step chunk_trailer_react(walle_base& m, atomic_parse_base& p, const char* func);

// Strict chunk-size line: hexadecimal digits (value at most 2^31-1), optional
// blanks, then the end of the line or a ";" extension.  Anything else throws
// wdra::http_parse_err.
int32_t parse_chunk_size(const std::string& line, const char* func);

}  // namespace http
