#include "navi/http/requ_walle.h"

#include <boost/make_shared.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/deep_history.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/transition.hpp>

#include "navi/http/body_parse.h"

namespace http {

bool use_upstream_proxy = false;

namespace requ {

// States, outermost first; the first inner state named is the initial one.
struct requ_info_parser;
struct req_line_ana;
struct method_ana;
struct uri_ana;
struct ver_ana;
struct req_header_ana;
struct headline_ana;
struct head_key_ana;
struct head_value_ana;
struct requ_info_end;
struct data_parse;
struct block_parse;

typedef parse_utls<requ_walle, request> requ_utls;
typedef atomic_parse<requ_walle> requ_atomic;
typedef sc::custom_reaction<ana_evt> ana_reaction;
typedef sc::custom_reaction<io_over_evt> io_reaction;

namespace {

const walle_base::io_texts lack_texts = {"http::requ::data_lack::react", " use time: ",
                                         " read request data len: ", " input is  eof! "};
const walle_base::io_texts proc_texts = {"http::requ::data_proc::react", " use time: ",
                                         " procd request data len: ", ""};

// A request with a body in chunks cannot be relayed: there is no parser for it,
// and passing it on as if it had no body would desynchronise the connection.
bool has_transfer_encoding(const request& r) {
    for (const header_ptr& h : r.headers)
        if (response_header_kind(h->name.data(), h->name.size()) == TRANSFER_ENCODING)
            return true;
    return false;
}

bool scheme_byte(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// An absolute-form target, "scheme://authority[/path][?query]" (the scheme a
// letter, then letters, digits, "+", "-" or "."): true, and [auth_first,
// auth_last) is its authority, up to the first "/", "?" or "#".  Its host is
// the request's own, whatever the Host header says.
template <class It>
bool authority_of(It first, It last, It& auth_first, It& auth_last) {
    It p = first;
    if (p == last || !scheme_byte(*p, true))
        return false;
    for (++p; p != last && scheme_byte(*p, false); ++p) {
    }
    for (const char* sep = "://"; *sep; ++sep, ++p)
        if (p == last || *p != *sep)
            return false;
    auth_first = p;
    while (p != last && *p != '/' && *p != '?' && *p != '#')
        ++p;
    auth_last = p;
    return true;
}

// Records the authority of an absolute-form target [first, last) in the
// request; answers where the authority ends (`last` for another form).  The
// target normally lies in one run of the ring, scanned as plain bytes.
ring_pos record_authority(ring_pos first, ring_pos last, request& req) {
    const char* data;
    const std::ptrdiff_t len = last - first;
    if (len > 0 && contiguous_run(first, last, data) == static_cast<std::size_t>(len)) {
        const char *auth_first, *auth_last;
        if (!authority_of(data, data + len, auth_first, auth_last))
            return last;
        req.absolute_target = true;
        req.target_authority.assign(auth_first, auth_last);
        return first + (auth_last - data);
    }
    ring_pos auth_first, auth_last;
    if (!authority_of(first, last, auth_first, auth_last))
        return last;
    req.absolute_target = true;
    copy_range(auth_first, auth_last, req.target_authority);
    return auth_last;
}

// The path of an absolute target whose authority ends at `rest`: what follows
// the authority, with "/" before it when it does not begin with one ("?x=1"
// is "/?x=1", nothing is "/").  The path relayed and the path keyed must be
// the same: a "/" inside the query is no part of the path.
std::string path_after(std::string::const_iterator rest, std::string::const_iterator last) {
    if (rest != last && *rest == '/')
        return std::string(rest, last);
    std::string path(1, '/');
    path.append(rest, last);
    return path;
}

// CR LF at `pos` (the ring's trailing NUL makes the look past a last CR safe).
bool crlf_at(ring_pos pos) { return *pos == '\r' && *(pos + 1) == '\n'; }

// A control byte `stop` that ends a line when it is CR LF: true while it is a
// CR whose next byte has not come yet.
bool cr_awaits_lf(ring_pos stop, ring_pos end) { return *stop == '\r' && stop + 1 == end; }

// A head line that a lenient reader upstream could take for other lines than
// this parser does ("X: 1\nTransfer-Encoding: chunked" is one line here and two
// there): the request is marked, so that it is refused, and the parse fails
// before anything of it is handed on.
[[noreturn]] void malformed_line(request& req, const char* func, int line) {
    req.malformed_head = true;
    wdra::http_parse_err err(L"malformed head line");
    wdra::throw_tagged(err, "well-formed head line", func, line, 0);
}

void trim_blanks(std::string& value) {
    std::size_t last = value.size();
    while (last != 0 && (value[last - 1] == ' ' || value[last - 1] == '\t'))
        --last;
    std::size_t first = 0;
    while (first != last && (value[first] == ' ' || value[first] == '\t'))
        ++first;
    if (first != 0 || last != value.size())
        value = value.substr(first, last - first);
}

}  // namespace

struct requ_parse : sc::state<requ_parse, requ_walle, requ_beg, sc::has_deep_history> {
    explicit requ_parse(my_context ctx) : my_base(ctx) {}
};

struct requ_beg : sc::state<requ_beg, requ_parse>, requ_utls {
    typedef ana_reaction reactions;
    explicit requ_beg(my_context ctx) : my_base(ctx), requ_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        _start_pos = _cur_pos;
        if (buffered() == 0)
            return transit<data_lack>();
        if (!_machine.began) {
            _machine.began = true;
            _machine.sig_begin();
        }
        // TCP may split anywhere: the request line is analysed once it is
        // whole.  Its first control byte must be the CR of its CR LF.
        const ring_pos stop = find_control(_cur_pos, _end_pos, false);
        if (stop == _end_pos || cr_awaits_lf(stop, _end_pos))
            return transit<data_lack>();
        if (!crlf_at(stop))
            malformed_line(*_result, "http::requ::requ_beg::react", __LINE__);
        return transit<requ_info_parser>();
    }
};

struct requ_info_parser : sc::simple_state<requ_info_parser, requ_parse, req_line_ana> {};
struct req_line_ana : sc::simple_state<req_line_ana, requ_info_parser, method_ana> {};

struct method_ana : sc::state<method_ana, req_line_ana>, requ_utls {
    typedef ana_reaction reactions;
    explicit method_ana(my_context ctx) : my_base(ctx), requ_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        static const char* const func = "http::requ::method_ana::react";
        const ring_pos line_end = find_first(_cur_pos, _end_pos, END_LINE, END_LINE_LEN);
        HTTP_PARSE_CHECK(end_parse(_cur_pos, line_end, _result->method, BLANK, BLANK_LEN), func);
        HTTP_DBG(log_def::asp_data, func) << "method: " << _result->method;
        return transit<uri_ana>();
    }
};

struct uri_ana : sc::state<uri_ana, req_line_ana>, requ_utls {
    typedef ana_reaction reactions;
    explicit uri_ana(my_context ctx) : my_base(ctx), requ_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        static const char* const func = "http::requ::uri_ana::react";
        ring_pos line_end = find_first(_cur_pos, _end_pos, END_LINE, END_LINE_LEN);
        if (use_upstream_proxy) {
            // The upstream proxy gets the absolute target as sent; the record
            // keeps its path.
            HTTP_PARSE_CHECK(end_parse(_cur_pos, line_end, _result->uri, BLANK, BLANK_LEN), func);
            // Only an "http" address loses its scheme and authority, as in
            // direct mode; any other target is kept as sent.
            std::string::const_iterator auth_first, auth_last;
            if (authority_of(_result->uri.cbegin(), _result->uri.cend(), auth_first, auth_last)) {
                _result->absolute_target = true;
                _result->target_authority.assign(auth_first, auth_last);
                if (iequals_ascii(_result->uri.data(), 5, "HTTP:"))
                    _result->uri = path_after(auth_last, _result->uri.cend());
            }
        } else {
            const ring_pos target_end = find_first(_cur_pos, line_end, BLANK, BLANK_LEN);
            const ring_pos auth_end = record_authority(_cur_pos, target_end, *_result);
            // A scheme is matched whatever its case ("HTTP://host/x").
            if (_result->absolute_target && istarts_with(_cur_pos, target_end, "http:", 5)) {
                // Origin form in place: scheme and authority go, the path is
                // what follows the authority.  A path that does not begin with
                // "/" (none, or a query or fragment at once) gets one in the
                // place of the authority's last byte ("http://h?x" -> "/?x").
                if (auth_end != target_end && *auth_end == '/')
                    _cur_pos = _machine.erase(_cur_pos, auth_end);
                else {
                    _cur_pos = _machine.erase(_cur_pos, auth_end - 1);
                    *_cur_pos = '/';
                }
                _end_pos = _machine.end_pos();
                line_end = find_first(_cur_pos, _end_pos, END_LINE, END_LINE_LEN);
            }
            HTTP_PARSE_CHECK(end_parse(_cur_pos, line_end, _result->uri, BLANK, BLANK_LEN), func);
        }
        HTTP_DBG(log_def::asp_data, func) << "uri: " << log_def::redact_text(_result->uri);
        return transit<ver_ana>();
    }
};

struct ver_ana : sc::state<ver_ana, req_line_ana>, requ_utls {
    typedef ana_reaction reactions;
    explicit ver_ana(my_context ctx) : my_base(ctx), requ_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        HTTP_PARSE_CHECK(end_parse(_cur_pos, _end_pos, _result->version, END_LINE, END_LINE_LEN),
                         "http::requ::ver_ana::react");
        return transit<req_header_ana>();
    }
};

struct req_header_ana : sc::simple_state<req_header_ana, requ_info_parser, headline_ana> {};

struct headline_ana : sc::state<headline_ana, req_header_ana, head_key_ana> {
    explicit headline_ana(my_context ctx) : my_base(ctx) {
        requ_walle& m = outermost_context();
        if (!m.line_header)
            m.line_header = boost::allocate_shared<header>(small_alloc<header>());
    }
};

struct head_key_ana : sc::state<head_key_ana, headline_ana>, requ_atomic {
    typedef ana_reaction reactions;
    explicit head_key_ana(my_context ctx) : my_base(ctx), requ_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        static const char* const func = "http::requ::head_key_ana::react";
        if (!use_upstream_proxy && istarts_with(_cur_pos, _end_pos, "Proxy-Connection:", 17)) {
            // Origin servers get "Connection" with the value as sent; a redone
            // step finds "Connection" and erases nothing more.
            _cur_pos = _machine.erase(_cur_pos, _cur_pos + 6);
            _end_pos = _machine.end_pos();
        }
        if (is_crlf(_cur_pos)) {
            commit();
            return transit<requ_info_end>();
        }
        // The name runs up to the line's first ":" and is one token.  A blank
        // or control byte before that ":" (a folded line, "Transfer-Encoding :",
        // a bare CR or LF, a line without ":") may be read otherwise upstream.
        const ring_pos name_end = find_name_end(_cur_pos, _end_pos);
        if (name_end == _end_pos || (name_end == _cur_pos && cr_awaits_lf(name_end, _end_pos)))
            return transit<data_lack>();
        if (*name_end != ':')
            malformed_line(*_machine.request, func, __LINE__);
        header& h = *_machine.line_header;
        copy_range(_cur_pos, name_end, h.name);
        _cur_pos = name_end + 1;
        HTTP_DBG(log_def::asp_data, func) << "header name: " << h.name;
        commit();
        return transit<head_value_ana>();
    }
};

struct head_value_ana : sc::state<head_value_ana, headline_ana>, requ_atomic {
    typedef ana_reaction reactions;
    explicit head_value_ana(my_context ctx) : my_base(ctx), requ_atomic(outermost_context()) {}

    sc::result react(const ana_evt&) {
        header& h = *_machine.line_header;
        // After the ":" and one optional blank, up to CR LF: a value holds no
        // control byte but the horizontal tab.
        ring_pos first = _cur_pos;
        if (*first == ' ')
            ++first;
        const ring_pos stop = find_control(first, _end_pos, true);
        if (stop == _end_pos || cr_awaits_lf(stop, _end_pos))
            return transit<data_lack>();
        if (!crlf_at(stop))
            malformed_line(*_machine.request, "http::requ::head_value_ana::react", __LINE__);
        copy_range(first, stop, h.value);
        _cur_pos = stop + static_cast<std::ptrdiff_t>(END_LINE_LEN);
        commit();
        HTTP_DBG(log_def::asp_data, "http::requ::head_value_ana::react")
            << "header value: " << log_def::redact_header(h.name, h.value);
        h.kind = request_header_kind(h.name.data(), h.name.size());
        // Blanks around a value are no part of it ("Host:  a.test "); the
        // values the proxy reads are kept without them, the bytes go as sent.
        if (h.kind != OTHER)
            trim_blanks(h.value);
        // The record takes the line's header itself; the next line starts a new one.
        if (!h.name.empty())
            _machine.request->add_header(std::move(_machine.line_header));
        _machine.line_header.reset();
        return transit<req_header_ana>();
    }
};

struct requ_info_end : sc::state<requ_info_end, requ_info_parser>, requ_utls {
    typedef ana_reaction reactions;
    explicit requ_info_end(my_context ctx) : my_base(ctx), requ_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        static const char* const func = "http::requ::requ_info_end::react";
        if (_machine.has_unflushed()) {
            // Checked before the head is handed on, so a refused request leaves
            // nothing half-written upstream.
            _result->content_length();
            HTTP_PARSE_CHECK(!has_transfer_encoding(*_result), func);
            return transit<data_proc>();
        }
        const int32_t length = _result->content_length();
        if (_machine.record)
            _machine.record->ask(_result);
        HTTP_DBG(log_def::asp_data, func) << "request shared md5 :" << _result->file_key();
        if (length != 0) {
            HTTP_DBG(log_def::asp_data, func) << " begin request data parse ";
            return transit<data_parse>();
        }
        HTTP_DBG(log_def::asp_data, func) << " no data parse ";
        return transit<requ_end>();
    }
};

struct data_parse : sc::state<data_parse, requ_parse, block_parse> {
    explicit data_parse(my_context ctx) : my_base(ctx) { block_enter(outermost_context()); }
};

struct block_parse : sc::state<block_parse, data_parse>, requ_utls {
    typedef ana_reaction reactions;
    explicit block_parse(my_context ctx) : my_base(ctx), requ_utls(outermost_context()) {}

    sc::result react(const ana_evt&) {
        switch (block_react(_machine, *this, requ_walle::flush_each_piece, "http::requ::block_parse::react")) {
        case step_flush:
            return transit<data_proc>();
        case step_lack:
            return transit<data_lack>();
        case step_end:
            return transit<requ_end>();
        default:
            return transit<block_parse>();
        }
    }
};

struct requ_end : sc::state<requ_end, requ_parse> {
    typedef ana_reaction reactions;
    explicit requ_end(my_context ctx) : my_base(ctx) {}

    sc::result react(const ana_evt&) {
        requ_walle& m = outermost_context();
        if (m.has_unflushed())
            return transit<data_proc>();
        m.finished = true;
        m.finish(boost::system::error_code());
        HTTP_DBG(log_def::asp_data, "http::requ::requ_end::react") << " parse request  finish! ";
        return terminate();
    }
};

struct data_lack : sc::state<data_lack, requ_walle> {
    typedef io_reaction reactions;
    explicit data_lack(my_context ctx) : my_base(ctx), since(std::chrono::steady_clock::now()) {
        outermost_context().begin_read(lack_texts.func);
    }

    sc::result react(const io_over_evt& evt) {
        if (outermost_context().end_read(evt, lack_texts, since) == walle_base::io_resume)
            return transit<sc::deep_history<requ_beg>>();
        return discard_event();
    }

    std::chrono::steady_clock::time_point since;
};

struct data_proc : sc::state<data_proc, requ_walle> {
    typedef io_reaction reactions;
    explicit data_proc(my_context ctx) : my_base(ctx), since(std::chrono::steady_clock::now()) {
        outermost_context().write_unflushed();
    }

    sc::result react(const io_over_evt& evt) {
        requ_walle& m = outermost_context();
        if (m.end_write(evt, proc_texts, since) != walle_base::io_resume)
            return discard_event();
        return transit<sc::deep_history<requ_beg>>();
    }

    std::chrono::steady_clock::time_point since;
};

// ---- requ_walle

requ_walle::requ_walle(boost::asio::io_service& io) : walle_base(io) {}

requ_walle::~requ_walle() {
    // Leave the states while the positions they refer to still exist.
    terminate();
}

void requ_walle::start(io_func read_fn, io_func write_fn, request_ptr req, over_func over_fn,
                       record_unit_ptr rec) {
    read = read_fn;
    write = write_fn;
    request = req;
    over = over_fn;
    record = rec;
    HTTP_DBG(log_def::asp_data, "http::requ::requ_walle::start") << " request  parse  start ...............";
    cur_pos = buffer.begin();
    guarded([this]() {
        initiate();
        run();
    });
}

void requ_walle::recycle() {
    terminate();
    reset_base();
    request.reset();
    line_header.reset();
    began = false;
}

void requ_walle::record_body(ring_pos first, ring_pos last) {
    if (!record || !record->need)
        return;
    if (!request->body)
        request->body.reset(new fix_buf_t);
    request->body->append(first, last);
}

}  // namespace requ
}  // namespace http
