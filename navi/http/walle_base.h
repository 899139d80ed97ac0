// The parser engine shared by the request and the response machines.
//
// A machine is a Boost.Statechart state machine that also derives from
// walle_base.  Its parse region (a state with deep history) analyses the bytes
// buffered in the input ring; two I/O states beside that region get more bytes
// (data_lack) or hand the analysed bytes on (data_proc) and then return to the
// region's deep history, so the parse resumes exactly where it stopped.  States
// are rebuilt after every I/O, so anything that must outlive one lives in the
// machine: the two ring positions, the message record and the `keys` map.
//
// The machine never blocks and never touches a socket: its owner gives it
// `read`, `write` and `over`.  Every I/O completion and the final `over` are run
// from the io_service, never inside the call that caused them, and an exception
// in any step ends the parse with an error instead of leaving the event loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/statechart/event.hpp>
#include <boost/system/error_code.hpp>

#include "navi/http/http_msg.h"
#include "navi/http/parse_err.h"
#include "unilog/log_def.h"

// One log record with the house head: tag, writer's function name, "] : ".
#define HTTP_LOG(aspect, level, tag, func) UNILOG(aspect, level) << tag << func << "] : "
#define HTTP_DBG(aspect, func) HTTP_LOG(aspect, log_def::debug, "[dbg: ", func)
#define HTTP_ERR(aspect, func) HTTP_LOG(aspect, log_def::error, "[err: ", func)

namespace http {

namespace sc = boost::statechart;

struct event_base {};

// Analyse what is buffered.
struct ana_evt : sc::event<ana_evt>, event_base {};

// Completion of one read or write.
struct io_over_evt_tag {};
template <class Tag>
struct event_impl;
template <>
struct event_impl<io_over_evt_tag> : sc::event<event_impl<io_over_evt_tag>>, event_base {
    event_impl() = default;
    event_impl(const boost::system::error_code& e, unsigned n) : ec(e), bytes(n) {}

    // " err: <category>:<value> cnt: <bytes>"
    std::string text() const;

    boost::system::error_code ec;
    unsigned bytes = 0;
};
typedef event_impl<io_over_evt_tag> io_over_evt;

typedef boost::function<void(io_over_evt)> io_handler;
typedef boost::function<void(char*, unsigned, io_handler)> io_func;
typedef boost::function<void(const boost::system::error_code&)> over_func;
typedef std::map<std::string, boost::any> parse_keys;

// Delimiters of the scanning functions.
extern const char* const BLANK;
extern const std::size_t BLANK_LEN;
extern const char* const END_LINE;
extern const std::size_t END_LINE_LEN;

// The code `over` gets after a parse step threw or the input broke the grammar.
boost::system::error_code parse_failed_code();

class walle_base {
public:
    enum { ring_capacity = 0x8000, read_size = 8192 };

    explicit walle_base(boost::asio::io_service& ios);
    virtual ~walle_base();
    walle_base(const walle_base&) = delete;
    walle_base& operator=(const walle_base&) = delete;

    // Stop the analysis loop until an I/O completes.
    void suspend() { waiting = true; }
    // Stop for good and report the outcome once; `over` runs from the io_service.
    void finish(const boost::system::error_code& ec);
    // Analysed bytes not yet handed on.
    bool has_unflushed() const { return start_pos != cur_pos; }
    // Deliver ana_evt until a state suspends or the parse is over.
    void run();
    // An I/O completion: clear `waiting`, let the current state react, go on.
    void on_io(const io_over_evt& evt);
    // The handler given to `read` and `write`.
    void io_entry(const io_over_evt& evt);
    // io_entry bound to this machine; a completion that arrives after the machine
    // is gone is dropped.
    io_handler entry_handler();

    // Position of the NUL that follows the buffered bytes.
    ring_pos end_pos() { return buffer.end() - 1; }
    // Bytes a read may still add without pushing unflushed bytes out of the ring.
    unsigned room() const;
    // Appends received bytes before the trailing NUL (at most room()).
    void append(const char* bytes, unsigned len);
    // Removes [first, last) from the ring (in-place rewrites); answers the
    // position of the byte that followed.
    ring_pos erase(ring_pos first, ring_pos last);

    bool finished = false;
    bool eof_seen = false;
    bool waiting = false;
    bool until_eof = false;
    // In a body delimited by its length or its chunks: should the stream end or
    // fail (a reset) before it does, the bytes buffered so far are still handed
    // on, and then the parse ends with eof or the read's error (the message
    // stays as incomplete as it came).
    bool pass_cut = false;
    boost::asio::io_service& ios;
    over_func over;
    io_func read;
    io_func write;
    record_unit_ptr record;
    ring_pos cur_pos;
    ring_pos start_pos;
    ring_buf buffer;
    parse_keys keys;
    boost::signals2::signal<void()> sig_begin;

    // The shared work of the two I/O states.  A read asks for at most room()
    // bytes; a head that leaves no room cannot be buffered whole and fails the
    // parse before anything of it is handed on.
    // io_flush: the stream was cut inside a body; hand on what is buffered
    // (data_proc), whose write then ends the parse with the cut's code.
    enum io_next { io_resume, io_stop, io_flush };
    struct io_texts {
        const char* func;      // the reacting state's name
        const char* time_sep;  // text before the seconds of the timing line
        const char* count;     // text before the byte count of the data line
        const char* empty;     // error line of a read that brought nothing
    };
    void begin_read(const char* func);
    io_next end_read(const io_over_evt& evt, const io_texts& texts,
                     std::chrono::steady_clock::time_point since);
    void begin_write(char* data, unsigned len);
    // Writes the analysed bytes [start_pos, cur_pos) as one block: straight
    // from the ring when they lie in one run of its storage, else gathered.
    void write_unflushed();
    io_next end_write(const io_over_evt& evt, const io_texts& texts,
                      std::chrono::steady_clock::time_point since);

    // Body capture and length of the machine's message (the body states' hooks).
    virtual void record_body(ring_pos first, ring_pos last) = 0;
    virtual int32_t body_length() = 0;

protected:
    // Back to a new machine's state: empty ring with the cursors at its start,
    // no keys, record or owner's functions; completions of earlier I/O are
    // dropped.  Slots on sig_begin stay (they are the owner's).  The derived
    // machine leaves its states first.
    void reset_base();
    // Guards the owner's entry points (start): any exception ends the parse.
    void guarded(const std::function<void()>& step);

    virtual void deliver(const ana_evt& evt) = 0;
    virtual void deliver(const io_over_evt& evt) = 0;
    virtual bool machine_ended() const = 0;
    virtual void end_machine() = 0;

private:
    void fail();

    // Handlers carry the machine's cell and the epoch it held when they were
    // made; a recycle or the machine's end moves the cell to a new epoch, so
    // their completions are dropped.  (Plain values: a handler copies without
    // touching a shared count.)
    std::atomic<std::uint64_t>* _cell;
    std::uint64_t _epoch = 0;
    bool _reported = false;
    unsigned _asked = 0;  // size of the outstanding read
    // The outstanding read goes straight into the ring, from its trailing NUL
    // on; else into _scratch and is appended.
    bool _read_in_ring = false;
    std::vector<char> _scratch;  // a read or a write that cannot use the ring directly
    int _in_step = 0;
    // Set while the write under way hands on a cut body's last bytes: the
    // code the parse then ends with (eof, or the read's error).
    boost::system::error_code _cut;

    io_next pass_cut_bytes(const boost::system::error_code& ec);
};

// ---- scanning functions over the ring (the end iterator is the null position)

// First occurrence of `text` in [first, last); `last` when there is none.
ring_pos find_first(ring_pos first, ring_pos last, const char* text, std::size_t len);
// The n-th occurrence counting from 0; `last` when there are fewer.
ring_pos find_nth(ring_pos first, ring_pos last, const char* text, std::size_t len, int n);
// [first, last) begins with `text`: byte for byte, or ignoring ASCII case.
bool starts_with(ring_pos first, ring_pos last, const char* text, std::size_t len);
bool istarts_with(ring_pos first, ring_pos last, const char* text, std::size_t len);
// CR LF at `pos`: step past both and answer true; else leave `pos`.
bool is_crlf(ring_pos& pos);
// The first byte of [first, last) that ends a request's field name: its ":",
// or a byte no name may hold (a control byte, a blank or DEL); `last` when
// there is none.
ring_pos find_name_end(ring_pos first, ring_pos last);
// The first control byte of [first, last) (DEL too; a horizontal tab only
// unless `tab_ok`): where a request line or a field value ends with CR LF, or
// where it breaks.  `last` when there is none.
ring_pos find_control(ring_pos first, ring_pos last, bool tab_ok);
// Finds `delim` in [cur, end): assigns the bytes before it to `out`, moves `cur`
// past it and answers true; false and nothing changed when it is not there.
bool end_parse(ring_pos& cur, ring_pos end, std::string& out, const char* delim, std::size_t len);
// Copies [first, last) into `out`.
void copy_range(ring_pos first, ring_pos last, std::string& out);

// ---- parse classes: one object inside each analysing state

struct parse_base {
    parse_base(ring_pos& cur, ring_pos& start, ring_pos end, parse_keys& k)
        : _cur_pos(cur), _start_pos(start), _end_pos(end), _keys(k) {}
    // Buffered bytes beyond the cursor.
    std::size_t buffered() const { return static_cast<std::size_t>(_end_pos - _cur_pos); }

    ring_pos& _cur_pos;
    ring_pos& _start_pos;
    ring_pos _end_pos;
    parse_keys& _keys;
};

// Works on the machine's own position: every step moves it at once.  Used where
// the bytes are known to be buffered; a missing delimiter is a parse failure.
template <class Machine, class Result>
struct parse_utls : parse_base {
    explicit parse_utls(Machine& m)
        : parse_base(m.cur_pos, m.start_pos, m.end_pos(), m.keys), _result(m.result()), _machine(m) {}

    boost::shared_ptr<Result> _result;
    Machine& _machine;
};

struct atomic_parse_base {
    atomic_parse_base(ring_pos cur, ring_pos end, parse_keys& k)
        : _cur_pos(cur), _entry_pos(cur), _end_pos(end), _keys(k) {}
    void commit() { _commit = true; }
    std::size_t buffered() const { return static_cast<std::size_t>(_end_pos - _cur_pos); }

    ring_pos _cur_pos;
    ring_pos _entry_pos;
    ring_pos _end_pos;
    bool _commit = false;
    parse_keys& _keys;
};

// Scans with its own copy of the position: when the state is left the machine's
// position becomes that copy if the step committed, else the entry position, so
// a step that lacks bytes is redone whole once more bytes are in.
template <class Machine>
struct atomic_parse : atomic_parse_base {
    explicit atomic_parse(Machine& m) : atomic_parse_base(m.cur_pos, m.end_pos(), m.keys), _machine(m) {}
    ~atomic_parse() { _machine.cur_pos = _commit ? _cur_pos : _entry_pos; }

    Machine& _machine;
};

// ---- header lines, shared by both machines (atomic steps)

enum head_step {
    head_done,  // CR LF at the line start: the head is complete (stepped over)
    head_lack,  // neither the line's ":" nor its end is buffered yet
    head_name,  // the name, up to the first ":" of the line, is in h.name
    head_skip,  // a line without ":" (stepped over): not a header
};
head_step header_name_step(atomic_parse_base& p, header& h);
// The value: after the ":" and one optional blank, up to CR LF (not trimmed
// further).  False when the line's end is not buffered yet.
bool header_value_step(atomic_parse_base& p, header& h);

// Seconds since `since` on the steady clock.
double seconds_since(std::chrono::steady_clock::time_point since);

}  // namespace http
