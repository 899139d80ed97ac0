/*
 * Parses one HTTP/1.x response with a Boost.Statechart machine whose outer state resp_parse keeps
 * deep history. Each parsing state reacts to ana_evt by taking buffered bytes. When bytes run
 * short it moves to data_lack, which starts a read and, on io_resume, re-enters the innermost
 * state last active under resp_parse. States with bytes to pass on move to data_proc, which writes
 * them and resumes the same way. The head states fill resp_walle's response and line_header.
 * resp_info::react then picks interim, no body, until close, chunked or by length, and resp_end
 * finishes once nothing is left unwritten.
 */
#include "navi/http/resp_walle.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/deep_history.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/transition.hpp>

#include "navi/http/body_parse.h"

namespace http {

struct chunk_parse;

namespace resp {

struct resp_info;
struct resp_line_ana;
struct ver_ana;
struct sta_ana;
struct mes_ana;
struct resp_header_ana;
struct headline_ana;
struct head_key_ana;
struct head_value_ana;
struct resp_interim;
struct eof_parse;
struct data_parse;
struct block_parse;

// States that mix in resp_atomic call commit() only after a whole token has been taken; when a
// token is incomplete they move to data_lack without committing.
typedef parse_utls<resp_walle, response> resp_utls;
typedef atomic_parse<resp_walle> resp_atomic;
// Parsing states declare a reaction only to ana_evt, and data_lack and data_proc only to
// io_over_evt, so an event of the other kind is not handled by the active state.
typedef sc::custom_reaction<ana_evt> ana_reaction;
typedef sc::custom_reaction<io_over_evt> io_reaction;

namespace {

// Log texts for the read and write waits: func is handed to begin_read, and the whole set goes to
// end_read or end_write.
const walle_base::io_texts lack_texts = {"http::resp::data_lack::react", "   use time: ",
                                         "read response data len : ", " read empty data! "};
const walle_base::io_texts proc_texts = {"http::resp::data_proc::react", "  use time: ",
                                         " procd respnse data len: ", ""};

}  // namespace

// Exactly eight characters with a case-sensitive prefix: "HTTP/1.1" passes, "HTTP/11.1" fails on
// size and "http/1.1" fails on the compare.
bool is_version_text(const std::string& v) {
    return v.size() == 8 && v.compare(0, 5, "HTTP/") == 0 && v[5] >= '0' && v[5] <= '9' && v[6] == '.' &&
           v[7] >= '0' && v[7] <= '9';
}

// 101 is left out because resp_info::react relays it until close. 100 through 199 otherwise count
// as interim, so 103 Early Hints is one too.
bool is_interim(int status) { return status >= 100 && status <= 199 && status != 101; }

// Checked in resp_info::react after the interim test and before chunking or any length, so a 304
// with Content-Length: 500 or a chunked reply to HEAD ends at its blank line.
bool is_bodiless(const std::string& request_method, int status) {
    return request_method == "HEAD" || is_interim(status) || status == 204 || status == 304;
}

// Deep history lets data_lack and data_proc resume into whichever nested state was active before
// the wait, for example chunk_data_parse in the middle of a chunk.
struct resp_parse : sc::state<resp_parse, resp_walle, resp_beg, sc::has_deep_history> {
    explicit resp_parse(my_context ctx) : my_base(ctx) {}
};

struct resp_beg : sc::state<resp_beg, resp_parse>, resp_utls {
    typedef ana_reaction reactions;
    explicit resp_beg(my_context ctx) : my_base(ctx), resp_utls(outermost_context()) {}

    // Marks where this response starts. With nothing buffered it waits for a read first, and the
    // resume comes back here to set the mark again.
    sc::result react(const ana_evt&) {
        _start_pos = _cur_pos;
        if (buffered() == 0)
            return transit<data_lack>();
        return transit<resp_info>();
    }
};

// The status line and the headers; the blank line that ends them comes here
// from head_key_ana, and the body mode is chosen.
struct resp_info : sc::state<resp_info, resp_parse, resp_line_ana>, resp_utls {
    typedef ana_reaction reactions;
    explicit resp_info(my_context ctx) : my_base(ctx), resp_utls(outermost_context()) {}

    sc::result react(const ana_evt&);
};

// The status line is read as version, code, then message, each state moving on only after its
// token is complete.
struct resp_line_ana : sc::simple_state<resp_line_ana, resp_info, ver_ana> {};

struct ver_ana : sc::state<ver_ana, resp_line_ana>, resp_atomic {
    typedef ana_reaction reactions;
    explicit ver_ana(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        // The version is the text up to the first BLANK; without one buffered yet, the state waits
        // for more input.
        if (!end_parse(_cur_pos, _end_pos, _machine.response->version, BLANK, BLANK_LEN))
            return transit<data_lack>();
        // "HTTP/" digit "." digit: anything else is not an HTTP reply.
        HTTP_PARSE_CHECK(is_version_text(_machine.response->version), "http::resp::ver_ana::react");
        commit();
        return transit<sta_ana>();
    }
};

struct sta_ana : sc::state<sta_ana, resp_line_ana>, resp_atomic {
    typedef ana_reaction reactions;
    explicit sta_ana(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        // The code is the three bytes at the current position, so fewer than three buffered means
        // waiting. "204" gives 2*100 + 0*10 + 4 = 204.
        if (buffered() < 3)
            return transit<data_lack>();
        char code[3];
        copy_range_to(_cur_pos, _cur_pos + 3, code);
        // Three decimal digits; anything else fails the parse.
        for (char c : code)
            if (c < '0' || c > '9')
                throw boost::bad_lexical_cast(typeid(std::string), typeid(int));
        _machine.response->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        // Only the digits are consumed, so mes_ana takes everything up to CR LF. The message keeps
        // its leading blank (" OK"), and for "204\r\n" it is empty.
        _cur_pos += 3;
        commit();
        return transit<mes_ana>();
    }
};

struct mes_ana : sc::state<mes_ana, resp_line_ana>, resp_atomic {
    typedef ana_reaction reactions;
    explicit mes_ana(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        if (!end_parse(_cur_pos, _end_pos, _machine.response->message, END_LINE, END_LINE_LEN))
            return transit<data_lack>();
        commit();
        return transit<resp_header_ana>();
    }
};

// Re-entered after every header line; entering it also enters headline_ana and head_key_ana afresh
// for the next line.
struct resp_header_ana : sc::state<resp_header_ana, resp_info, headline_ana>, resp_utls {
    explicit resp_header_ana(my_context ctx) : my_base(ctx), resp_utls(outermost_context()) {}
};

struct headline_ana : sc::state<headline_ana, resp_header_ana, head_key_ana> {
    explicit headline_ana(my_context ctx) : my_base(ctx) {
        resp_walle& m = outermost_context();
        // Waits in data_lack exit and re-enter these states, so a header half-read before a wait
        // is kept; only a null line_header is replaced.
        if (!m.line_header)
            m.line_header = boost::allocate_shared<header>(small_alloc<header>());
    }
};

struct head_key_ana : sc::state<head_key_ana, headline_ana>, resp_atomic {
    typedef ana_reaction reactions;
    explicit head_key_ana(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        header& h = *_machine.line_header;
        // head_done is the end of the head: forward_event passes the same ana_evt out to
        // resp_info::react, which chooses the body mode. head_skip drops the line's name and
        // starts the next line, and head_name goes on to the value.
        switch (header_name_step(*this, h)) {
        case head_done:
            commit();
            return forward_event();
        case head_lack:
            return transit<data_lack>();
        case head_skip:
            commit();
            h.name.clear();
            return transit<resp_header_ana>();
        case head_name:
            break;
        }
        HTTP_DBG(log_def::asp_data, "http::resp::head_key_ana::react") << "header name: " << h.name;
        commit();
        return transit<head_value_ana>();
    }
};

struct head_value_ana : sc::state<head_value_ana, headline_ana>, resp_atomic {
    typedef ana_reaction reactions;
    explicit head_value_ana(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        header& h = *_machine.line_header;
        // No complete value buffered yet: wait, keeping the name already in line_header.
        if (!header_value_step(*this, h))
            return transit<data_lack>();
        commit();
        HTTP_DBG(log_def::asp_data, "http::resp::head_value_ana::react")
            << "header value: " << log_def::redact_header(h.name, h.value);
        // The kind is set before the header is stored. The tests expect Content-Length to get
        // CONTENT_LENGTH, and a request-side name such as Host to get OTHER.
        h.kind = response_header_kind(h.name.data(), h.name.size());
        // The record takes the line's header itself; the next line starts a new one.
        if (!h.name.empty())
            _machine.response->add_header(std::move(_machine.line_header));
        _machine.line_header.reset();
        return transit<resp_header_ana>();
    }
};

struct resp_end : sc::state<resp_end, resp_parse> {
    typedef ana_reaction reactions;
    explicit resp_end(my_context ctx) : my_base(ctx) {}

    sc::result react(const ana_evt&) {
        resp_walle& m = outermost_context();
        // Unwritten bytes go out first through data_proc, whose resume comes back here. Only then
        // is finished set and finish() called with an empty code before the machine terminates.
        if (m.has_unflushed())
            return transit<data_proc>();
        m.finished = true;
        m.finish(boost::system::error_code());
        HTTP_DBG(log_def::asp_data, "http::resp::resp_end::react") << " parse response  finish! ";
        return terminate();
    }
};

// An interim reply (1xx other than 101) has no body: its head is handed on,
// then the same exchange goes on with the next status line.  The record is
// emptied so that it ends up holding the final reply.
struct resp_interim : sc::state<resp_interim, resp_parse> {
    typedef ana_reaction reactions;
    explicit resp_interim(my_context ctx) : my_base(ctx) {}

    sc::result react(const ana_evt&) {
        resp_walle& m = outermost_context();
        // Waiting for the interim head to be written keeps it ahead of the final reply; the tests
        // expect it as its own write.
        if (m.has_unflushed())
            return transit<data_proc>();
        response& r = *m.response;
        HTTP_DBG(log_def::asp_data, "http::resp::resp_interim::react") << " interim reply: " << r.status;
        r.headers.clear();
        r.version.clear();
        r.message.clear();
        // Cleared so that a stream ending inside the next status line leaves status 0 rather than
        // the interim code.
        r.status = 0;
        r.length = -2;
        // Back to resp_beg, which marks the start of the next status line.
        return transit<resp_beg>();
    }
};

// ---- body states

struct data_parse : sc::state<data_parse, resp_parse, block_parse> {
    explicit data_parse(my_context ctx) : my_base(ctx) {
        // Runs on every entry, including each re-entry after a wait.
        block_enter(outermost_context());
        outermost_context().pass_cut = true;
    }
};

struct block_parse : sc::state<block_parse, data_parse>, resp_utls {
    typedef ana_reaction reactions;
    explicit block_parse(my_context ctx) : my_base(ctx), resp_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        // Each ana_evt runs one step of block_react: flush writes first, lack reads more, end
        // finishes, and any other result re-enters block_parse.
        switch (block_react(_machine, *this, false, "http::resp::block_parse::react")) {
        case step_flush:
            return transit<data_proc>();
        case step_lack:
            return transit<data_lack>();
        case step_end:
            return transit<resp_end>();
        default:
            return transit<block_parse>();
        }
    }
};

struct eof_parse : sc::state<eof_parse, resp_parse>, resp_utls {
    typedef ana_reaction reactions;
    explicit eof_parse(my_context ctx) : my_base(ctx), resp_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        // Same outcomes as block_parse. This mode serves bodies that last until the upstream
        // closes, including a 101 relay.
        switch (eof_react(_machine, *this, "http::resp::eof_parse::react")) {
        case step_flush:
            return transit<data_proc>();
        case step_lack:
            return transit<data_lack>();
        case step_end:
            return transit<resp_end>();
        default:
            return transit<eof_parse>();
        }
    }
};

struct data_lack : sc::state<data_lack, resp_walle> {
    typedef io_reaction reactions;
    explicit data_lack(my_context ctx) : my_base(ctx), since(std::chrono::steady_clock::now()) {
        outermost_context().begin_read(lack_texts.func);
    }

    sc::result react(const io_over_evt& evt) {
        // io_resume re-enters the state active before the wait (resp_beg if none was), io_flush
        // writes pending bytes first, and any other result keeps waiting here.
        switch (outermost_context().end_read(evt, lack_texts, since)) {
        case walle_base::io_resume:
            return transit<sc::deep_history<resp_beg>>();
        case walle_base::io_flush:
            return transit<data_proc>();
        default:
            return discard_event();
        }
    }

    std::chrono::steady_clock::time_point since;
};

struct data_proc : sc::state<data_proc, resp_walle> {
    typedef io_reaction reactions;
    explicit data_proc(my_context ctx) : my_base(ctx), since(std::chrono::steady_clock::now()) {
        // Writing starts on entry; the read position is left alone until end_write reports
        // io_resume.
        outermost_context().write_unflushed();
    }

    sc::result react(const io_over_evt& evt) {
        if (outermost_context().end_write(evt, proc_texts, since) == walle_base::io_resume)
            return transit<sc::deep_history<resp_beg>>();
        return discard_event();
    }

    std::chrono::steady_clock::time_point since;
};

}  // namespace resp

// ---- chunked body

struct chunk_head_parse;
struct chunk_data_parse;
struct chunk_trailer_parse;

struct chunk_parse : sc::state<chunk_parse, resp::resp_parse, chunk_head_parse> {
    explicit chunk_parse(my_context ctx) : my_base(ctx) { outermost_context().pass_cut = true; }
};

struct chunk_head_parse : sc::state<chunk_head_parse, chunk_parse>, resp::resp_atomic {
    typedef resp::ana_reaction reactions;
    explicit chunk_head_parse(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        // A size line leads either to the trailer (as after the "0" line in the tests) or to that
        // chunk's data; bad size lines fail here after OK_HEAD has been handed on.
        switch (chunk_head_react(_machine, *this, "http::chunk_head_parse::react")) {
        case step_flush:
            return transit<resp::data_proc>();
        case step_lack:
            return transit<resp::data_lack>();
        case step_trailer:
            return transit<chunk_trailer_parse>();
        default:
            return transit<chunk_data_parse>();
        }
    }
};

struct chunk_data_parse : sc::state<chunk_data_parse, chunk_parse>, resp::resp_atomic {
    typedef resp::ana_reaction reactions;
    explicit chunk_data_parse(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        // After a chunk's data and its closing CR LF comes the next size line.
        switch (chunk_data_react(_machine, *this, "http::chunk_data_parse::react")) {
        case step_flush:
            return transit<resp::data_proc>();
        case step_lack:
            return transit<resp::data_lack>();
        default:
            return transit<chunk_head_parse>();
        }
    }
};

struct chunk_trailer_parse : sc::state<chunk_trailer_parse, chunk_parse>, resp::resp_atomic {
    typedef resp::ana_reaction reactions;
    explicit chunk_trailer_parse(my_context ctx) : my_base(ctx), resp::resp_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        // The trailer has no flush case of its own: resp_end writes whatever is still unwritten
        // before finishing.
        switch (chunk_trailer_react(_machine, *this, "http::chunk_trailer_parse::react")) {
        case step_lack:
            return transit<resp::data_lack>();
        case step_end:
            return transit<resp::resp_end>();
        default:
            return transit<chunk_trailer_parse>();
        }
    }
};

namespace resp {

// The order of tests decides the mode. A 304 with Transfer-Encoding: chunked ends at its head, and
// "chunked, gzip" is not chunked, so content_length() decides; the tests expect such a reply to
// run until close.
sc::result resp_info::react(const ana_evt&) {
    static const char* const func = "http::resp::resp_info::react";
    response& r = *_result;
    if (is_interim(r.status)) {
        HTTP_DBG(log_def::asp_data, func) << " interim reply, the final one follows";
        return transit<resp_interim>();
    }
    if (is_bodiless(_machine.method, r.status)) {
        HTTP_DBG(log_def::asp_data, func) << " no data parse ";
        return transit<resp_end>();
    }
    if (r.status == 101) {
        // The connection changes protocol: everything after the head is relayed
        // until the upstream closes.
        HTTP_DBG(log_def::asp_data, func) << " parse eof data";
        return transit<eof_parse>();
    }
    if (r.is_chunked()) {
        HTTP_DBG(log_def::asp_data, func) << " parse chunk data";
        return transit<chunk_parse>();
    }
    const int length = r.content_length();
    // -1 from content_length() means no length applies, so the body runs until the upstream
    // closes.
    if (length == -1) {
        HTTP_DBG(log_def::asp_data, func) << " parse eof data";
        return transit<eof_parse>();
    }
    // A length of 0 falls through to resp_end, like a bodiless reply.
    if (length != 0) {
        HTTP_DBG(log_def::asp_data, func) << " parse block data  len: " << length;
        return transit<data_parse>();
    }
    HTTP_DBG(log_def::asp_data, func) << " no data parse ";
    return transit<resp_end>();
}

// ---- resp_walle

resp_walle::resp_walle(boost::asio::io_service& io) : walle_base(io) {}

resp_walle::~resp_walle() {
    // Leave the states while the positions they refer to still exist.
    terminate();
}

void resp_walle::start(io_func read_fn, io_func write_fn, response_ptr resp, over_func over_fn,
                       record_unit_ptr rec, const std::string& request_method) {
    // Everything the states use is set before initiate(); cur_pos starts at the ring's beginning.
    read = read_fn;
    write = write_fn;
    over = over_fn;
    HTTP_DBG(log_def::asp_data, "http::resp::resp_walle::start") << "pase response start ...............";
    response = resp;
    record = rec;
    method = request_method;
    cur_pos = buffer.begin();
    guarded([this]() {
        // A recorded exchange gets its body buffer before the first state runs, so even a 204 has
        // one, as RecordedExchangeHasABufferFromTheStart expects.
        if (record && record->need)
            response->body.reset(new fix_buf_t);
        initiate();
        run();
    });
}

void resp_walle::recycle() {
    // Terminating first exits every state before the shared fields they use are cleared. Dropping
    // line_header keeps a header half-read in one exchange out of the next.
    terminate();
    reset_base();
    response.reset();
    method.clear();
    line_header.reset();
}

void resp_walle::record_body(ring_pos first, ring_pos last) {
    // Nothing is kept unless the exchange is recorded. The buffer is created if absent, then
    // [first, last) is appended.
    if (!record || !record->need)
        return;
    if (!response->body)
        response->body.reset(new fix_buf_t);
    response->body->append(first, last);
}

}  // namespace resp
}  // namespace http
