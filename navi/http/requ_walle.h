// The request parser: reads one request from the browser side, fills an
// http::request and hands the bytes on to the upstream side as it goes.
//
// Requests come in proxy form.  Unless the user's upstream proxy is in use, the
// absolute target is rewritten to origin form and "Proxy-Connection" to
// "Connection" in the ring before the head is handed on (one write per head).
// The path of an absolute target is what follows its authority (the first
// "/", "?" or "#" after "scheme://"), "/" put before it when it lacks one: the
// record's uri and what goes upstream name the same path.
//
// Every line of the head ends with CR LF at its first control byte; a field's
// name runs up to its ":" and holds no blank or control byte, its value no
// control byte but the tab.  A line that breaks this (a bare CR or LF, a blank
// before the ":", a line without ":", a folded line, NUL) could be read as
// other lines by a lenient server upstream: the parse fails on it, before any
// byte of the head is handed on, with request::malformed_head set.
#pragma once

#include <boost/statechart/state_machine.hpp>

#include "navi/http/walle_base.h"

namespace http {

// Set once by the proxy service when it relays through the user's upstream
// proxy; selects whether the request rewrites are made.
extern bool use_upstream_proxy;

namespace requ {

struct requ_parse;
struct requ_beg;
struct requ_end;
struct data_lack;
struct data_proc;

class requ_walle : public sc::state_machine<requ_walle, requ_parse, small_alloc<sc::none>>, public walle_base {
public:
    typedef requ_beg beg_state;
    typedef requ_end end_state;
    typedef data_lack lack_state;
    typedef data_proc proc_state;
    // Each captured body piece is handed on at once.
    static const bool flush_each_piece = true;

    explicit requ_walle(boost::asio::io_service& ios);
    ~requ_walle() override;

    // read: the browser side; write: the upstream side.  `over` is told the
    // outcome once, from the io_service.
    void start(io_func read, io_func write, request_ptr request, over_func over,
               record_unit_ptr record);

    // Ready for the next request of the connection: in the state of a new
    // machine, its ring storage kept.
    void recycle();

    // Captures one body piece of the ring when the exchange is recorded.
    void record_body(ring_pos first, ring_pos last) override;

    request_ptr result() const { return request; }
    int32_t body_length() override { return request->content_length(); }

    request_ptr request;

    // The header of the line being analysed; it outlives the waits for input.
    header_ptr line_header;
    // sig_begin has been fired for this request.
    bool began = false;

private:
    void deliver(const ana_evt& evt) override { process_event(evt); }
    void deliver(const io_over_evt& evt) override { process_event(evt); }
    bool machine_ended() const override { return terminated(); }
    void end_machine() override { terminate(); }
};

}  // namespace requ
}  // namespace http
