// The response parser: reads one HTTP/1.x response from the upstream side,
// fills an http::response, chooses how the body is delimited and hands every
// byte on, unchanged and in order, to the browser side.  The head is handed on
// in one write once the body mode is chosen.  Interim 1xx replies before the
// final one are handed on as they are; the record holds the final reply.
#pragma once

#include <string>

#include <boost/statechart/state_machine.hpp>

#include "navi/http/walle_base.h"

namespace http {
namespace resp {

struct resp_parse;
struct resp_beg;
struct resp_end;
struct data_lack;
struct data_proc;

class resp_walle : public sc::state_machine<resp_walle, resp_parse, small_alloc<sc::none>>, public walle_base {
public:
    typedef resp_beg beg_state;
    typedef resp_end end_state;
    typedef data_lack lack_state;
    typedef data_proc proc_state;

    explicit resp_walle(boost::asio::io_service& ios);
    ~resp_walle() override;

    // read: the upstream side; write: the browser side.  `request_method` is the
    // method of the request this answers: a reply to HEAD has no body whatever
    // its headers say.
    void start(io_func read, io_func write, response_ptr response, over_func over,
               record_unit_ptr record, const std::string& request_method = std::string());

    // Ready for the next response of the connection: in the state of a new
    // machine, its ring storage kept.
    void recycle();

    // Captures body bytes when the exchange is recorded (de-chunked for chunks).
    void record_body(ring_pos first, ring_pos last) override;
    int32_t body_length() override { return response->content_length(); }

    response_ptr result() const { return response; }

    response_ptr response;
    std::string method;
    // The header of the line being analysed; it outlives the waits for input.
    header_ptr line_header;

private:
    void deliver(const ana_evt& evt) override { process_event(evt); }
    void deliver(const io_over_evt& evt) override { process_event(evt); }
    bool machine_ended() const override { return terminated(); }
    void end_machine() override { terminate(); }
};

// An interim reply: 1xx other than 101.  The final reply of the same exchange
// follows it on the same connection.
bool is_interim(int status);
// A status line's version text: "HTTP/" digit "." digit.
bool is_version_text(const std::string& version);

// The response carries no body at all: a reply to HEAD, 1xx other than 101,
// 204 and 304 (checked before chunking or any length).
bool is_bodiless(const std::string& request_method, int status);

}  // namespace resp
}  // namespace http
