// One exchange of a browser connection: the request parser moves the request
// from the browser side to the upstream side, then the response parser moves
// the response back, then the record strategy sees the finished pair, and the
// connection is told how the exchange ended.
//
// Every step is posted to the event loop, so no step runs while a parser that
// just finished is still on the stack.  The relay holds its channels for its
// own life; it closes none of them.
#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>

#include "navi/http/arsync_io.h"
#include "navi/http/requ_walle.h"
#include "navi/http/resp_walle.h"

namespace http {

// The two parser machines of a browser connection: each exchange recycles
// them instead of building new ones (and their rings).
struct parser_pair {
    explicit parser_pair(boost::asio::io_service& ios);
    requ::requ_walle requ;
    resp::resp_walle resp;
    // The current relay's reaction to the request's first bytes (requ's sig_begin).
    boost::function<void()> on_begin;
    const void* begin_owner = nullptr;
};
typedef boost::shared_ptr<parser_pair> parser_pair_ptr;

class trans_http : public boost::enable_shared_from_this<trans_http> {
public:
    // `parsers` (recycled here) are the connection's; without them the relay
    // has its own.
    explicit trans_http(boost::asio::io_service& ios, parser_pair_ptr parsers = parser_pair_ptr());
    ~trans_http();
    trans_http(const trans_http&) = delete;
    trans_http& operator=(const trans_http&) = delete;

    // Runs the exchange; `over` is called once, later, with its outcome.
    void start(arsync_io_ptr local, arsync_io_ptr remote, record_unit_ptr record, over_func over);

    // The exchange's upstream socket may serve another exchange: the response
    // was complete, delimited by its length or chunks, and nothing beyond it
    // was received.
    bool upstream_reusable();
    // The browser connection may carry another exchange: the response was
    // delimited (not by the close of the upstream) and nothing beyond the
    // request was received.
    bool browser_reusable();

    request_ptr request;
    response_ptr response;

    // Phases the connection times (set before start; empty ones are skipped).
    struct phase_hooks {
        boost::function<void()> begin;      // the request's first bytes arrived
        boost::function<void()> requ_head;  // the request head goes upstream
        boost::function<void()> requ_done;  // the request is sent: waiting for the reply
        boost::function<void()> resp_head;  // the response head has arrived
        // The reply moves after its head: a read from upstream or a write to
        // the browser begins (so the previous one has ended).
        boost::function<void()> resp_progress;
    };
    phase_hooks hooks;

private:
    typedef boost::function<void(const boost::system::error_code&)> step_fn;

    void dispatch(const step_fn& step, const boost::system::error_code& ec);
    void start_requ(const boost::system::error_code& ec);
    void start_resp(const boost::system::error_code& ec);
    void on_resp_done(const boost::system::error_code& ec);
    void finish(const boost::system::error_code& ec);
    // The upstream write of the request parser: the request is checked once,
    // when its head is complete, before anything goes upstream.  Straight to
    // the origin, a head without Host (HTTP/1.0 with an absolute target) goes
    // with the target's authority as its Host.
    void requ_write(char* data, unsigned size, io_handler handler);
    // The browser-side write of the response parser: the head is held and
    // leaves together with the first body bytes.
    void resp_write(char* data, unsigned size, io_handler handler);
    // The upstream read of the response parser: a held head is sent first, so
    // a slow body never keeps it back.
    void resp_read(char* buffer, unsigned size, io_handler handler);
    void flush_held();
    // A write of the reply to the browser; said to be followed by more when the
    // upstream side has bytes at once.
    void browser_write(const boost::asio::const_buffer* parts, std::size_t count, io_handler handler);
    void flush_done(const boost::system::error_code& ec);
    void post_io(const io_handler& handler, const boost::system::error_code& ec, unsigned bytes);

    parser_pair_ptr _parsers;
    requ::requ_walle& _requ;
    resp::resp_walle& _resp;
    arsync_io_ptr _local;
    arsync_io_ptr _remote;
    record_unit_ptr _record;
    boost::asio::io_service& _ios;
    step_fn _requ_step;
    over_func _over;
    bool _head_checked = false;
    bool _resp_head_seen = false;
    bool _resp_ok = false;
    bool _over_called = false;
    boost::shared_ptr<std::string> _held;  // the response head, not sent yet
    bool _flushing = false;                // the held head is being written alone
    boost::system::error_code _flush_ec;   // how that write ended
    boost::function<void()> _after_flush;  // what waits for it
};
typedef boost::shared_ptr<trans_http> trans_http_ptr;

// Why a request is not relayed at all (clear when it may go): CONNECT; more
// than one Host, or an empty Content-Length beside another; no Host header (an HTTP/1.0
// request with an absolute target may go without: its host is in the
// target); a control byte in the target; a target that is neither a path nor
// an absolute address ("*" aside, for OPTIONS); user information ("u@",
// "u:p@") in the target's authority or a Host; an authority or Host that is
// not a host name or bracketed IPv6 address with an optional port up to 65535
// (empty, a blank, a "%", an empty label such as a second final dot, any
// other byte); a Host that names another host or port than the absolute
// target (as same_authority compares them); straight to the origin, an
// absolute target of another scheme than http.  A head with a malformed line
// never gets this far: its parse fails, and the exchange ends refused
// (bad_head) all the same.
boost::system::error_code refusal_of(const request& req);

// The two authorities name the same host and port: the text after the last
// "@" and before the port's ":" equal but for ASCII case and one final dot,
// the ports equal as numbers ("080" is 80) with an empty or missing port read
// as 80 (as text when one is not a number).
bool same_authority(const std::string& a, const std::string& b);

}  // namespace http
