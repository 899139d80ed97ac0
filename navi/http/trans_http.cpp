#include "navi/http/trans_http.h"

#include <boost/asio/post.hpp>

#include "navi/http/proxy_err.h"
#include "navi/shell_utls.h"

namespace http {

boost::system::error_code refusal_of(const request& req) {
    if (req.method == "CONNECT")
        return proxy_errc::connect_method;
    if (!req.find_header(HOST))
        return proxy_errc::no_host;
    return boost::system::error_code();
}

trans_http::trans_http(boost::asio::io_service& ios)
    : request(new http::request), response(new http::response), _requ(ios), _resp(ios), _ios(ios) {
    _requ.sig_begin.connect([this]() { sig_begin(); });
}

trans_http::~trans_http() {
    sig_begin.disconnect_all_slots();
    _requ.sig_begin.disconnect_all_slots();
}

void trans_http::dispatch(const step_fn& step, const boost::system::error_code& ec) {
    boost::weak_ptr<trans_http> weak = shared_from_this();
    boost::asio::post(_ios, [weak, step, ec]() {
        // A relay that its connection already let go of takes no more steps.
        if (boost::shared_ptr<trans_http> self = weak.lock())
            wdra::err_hander::call_proc([&]() { step(ec); }, log_ins(log_def::asp_main));
    });
}

void trans_http::start(arsync_io_ptr local, arsync_io_ptr remote, record_unit_ptr record, over_func over) {
    _local = local;
    _remote = remote;
    _record = record;
    _over = over;
    _requ_step = [this](const boost::system::error_code& ec) { start_requ(ec); };
    _resp_step = [this](const boost::system::error_code& ec) { start_resp(ec); };
    dispatch(_requ_step, boost::system::error_code());
}

void trans_http::finish(const boost::system::error_code& ec) {
    if (_over_called)
        return;
    _over_called = true;
    over_func done = _over;
    dispatch([done](const boost::system::error_code& code) { done(code); }, ec);
}

void trans_http::start_requ(const boost::system::error_code& ec) {
    if (ec) {
        HTTP_DBG(log_def::asp_main, "http::trans_http::start_requ") << ec.message();
        finish(ec);
        return;
    }
    boost::weak_ptr<trans_http> weak = shared_from_this();
    arsync_io_ptr local = _local;
    _requ.start([local](char* b, unsigned n, io_handler h) { local->read(b, n, h); },
                [weak](char* b, unsigned n, io_handler h) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->requ_write(b, n, h);
                },
                request,
                [weak](const boost::system::error_code& code) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->dispatch(self->_resp_step, code);
                },
                _record);
}

void trans_http::requ_write(char* data, unsigned size, io_handler handler) {
    if (!_head_checked) {
        _head_checked = true;
        const boost::system::error_code refused = refusal_of(*request);
        if (refused) {
            HTTP_DBG(log_def::asp_main, "http::trans_http::requ_write")
                << "refused: " << request->method << " " << request->uri;
            boost::asio::post(_ios, [handler, refused]() { handler(io_over_evt(refused, 0)); });
            return;
        }
        sig_requ_head();
    }
    _remote->write(data, size, handler);
}

void trans_http::start_resp(const boost::system::error_code& ec) {
    if (ec) {
        HTTP_DBG(log_def::asp_main, "http::trans_http::start_resp") << ec.message();
        finish(ec);
        return;
    }
    sig_requ_done();
    boost::weak_ptr<trans_http> weak = shared_from_this();
    arsync_io_ptr remote = _remote;
    _resp.start([remote](char* b, unsigned n, io_handler h) { remote->read(b, n, h); },
                [weak](char* b, unsigned n, io_handler h) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->resp_write(b, n, h);
                },
                response,
                [weak](const boost::system::error_code& code) {
                    if (boost::shared_ptr<trans_http> self = weak.lock())
                        self->on_resp_done(code);
                },
                _record, request->method);
}

void trans_http::resp_write(char* data, unsigned size, io_handler handler) {
    if (!_resp_head_seen) {
        _resp_head_seen = true;
        sig_resp_head();
    }
    _local->write(data, size, handler);
}

void trans_http::on_resp_done(const boost::system::error_code& ec) {
    _resp_ok = !ec;
    if (!ec && _record && _record->need) {
        // A rule that throws is logged; the exchange itself went well.
        wdra::err_hander::call_proc([&]() { _record->proc(request, response); }, log_ins(log_def::asp_main));
    }
    finish(ec);
}

bool trans_http::upstream_reusable() {
    return _resp_ok && !_resp.until_eof && _resp.end_pos() == _resp.cur_pos;
}

bool trans_http::browser_reusable() {
    return _resp_ok && !_resp.until_eof && _requ.end_pos() == _requ.cur_pos;
}

}  // namespace http
