// Errors of the local proxy: the codes that end an exchange for the proxy's
// own reasons, the fixed replies of refused requests, and the listener
// set-up check.
#pragma once

#include <string>
#include <type_traits>

#include <boost/system/error_code.hpp>

#include "unilog/err_def.h"

namespace http {

enum class proxy_errc {
    no_host = 1,         // the request names no Host: there is nowhere to send it
    self_target,         // the request targets the proxy itself (a loop)
    connect_method,      // CONNECT: the proxy relays plain HTTP only
    connect_timeout,     // the upstream connection was not made in time
    head_timeout,        // the upstream sent no response head in time
    idle_timeout,        // the browser sent no request in time
    handler_failed,      // a step of the exchange threw
    bad_target,          // a target or Host that is not a valid address (a control byte, an empty or invalid host)
    body_timeout,        // the reply made no progress in time
    browser_gone,        // the browser closed its connection during the reply
    bad_authority,       // user information in the target or a Host, or a Host naming another host than the target
    bad_head,            // a malformed head line, more than one Host, or an empty Content-Length beside another
    not_http,            // straight to the origin, an absolute target of another scheme than http (https: CONNECT)
};

// Category "wnet".
const boost::system::error_category& proxy_category();
boost::system::error_code make_error_code(proxy_errc e);

// The whole reply the browser gets for a refused request (the exchange then
// closes); "" for every other outcome.
std::string refusal_reply(const boost::system::error_code& ec);

// "err code: <category>:<value>  message: <text>", the text of an ended
// exchange's log line.
std::string err_text(const boost::system::error_code& ec);

// Nothing for a clear code; otherwise throws http_net_err whose message is
// "err code: <category>:<value> message: <text>", tagged with the expression,
// the function, the line and error number 0.
void check_net_err(const boost::system::error_code& ec, const char* expr, const char* func,
                   int line);

}  // namespace http

namespace boost {
namespace system {
template <>
struct is_error_code_enum<http::proxy_errc> : std::true_type {};
}  // namespace system
}  // namespace boost
