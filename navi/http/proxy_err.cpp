#include "navi/http/proxy_err.h"

#include "text/text_utls.h"

namespace http {

namespace {

class proxy_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "wnet"; }
    std::string message(int value) const override {
        switch (static_cast<proxy_errc>(value)) {
        case proxy_errc::no_host:
            return "request without Host";
        case proxy_errc::self_target:
            return "request to the proxy itself";
        case proxy_errc::connect_method:
            return "CONNECT is not relayed";
        case proxy_errc::connect_timeout:
            return "upstream connect timed out";
        case proxy_errc::head_timeout:
            return "upstream response head timed out";
        case proxy_errc::idle_timeout:
            return "browser connection idle too long";
        case proxy_errc::handler_failed:
            return "exchange step failed";
        case proxy_errc::bad_target:
            return "invalid Host or target";
        case proxy_errc::body_timeout:
            return "reply stalled";
        case proxy_errc::browser_gone:
            return "browser went away";
        case proxy_errc::bad_authority:
            return "Host does not name the target's host";
        case proxy_errc::bad_head:
            return "malformed request head";
        case proxy_errc::not_http:
            return "only http targets are relayed";
        }
        return "unknown proxy error";
    }
};

std::string fixed_reply(const char* status, const char* text) {
    const std::string body = std::string(text) + "\r\n";
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

const boost::system::error_category& proxy_category() {
    static const proxy_category_impl category;
    return category;
}

boost::system::error_code make_error_code(proxy_errc e) {
    return boost::system::error_code(static_cast<int>(e), proxy_category());
}

std::string refusal_reply(const boost::system::error_code& ec) {
    if (ec == proxy_errc::no_host)
        return fixed_reply("400 Bad Request", "request without Host");
    if (ec == proxy_errc::self_target)
        return fixed_reply("403 Forbidden", "request to the proxy itself");
    if (ec == proxy_errc::bad_target)
        return fixed_reply("400 Bad Request", "invalid Host or target");
    if (ec == proxy_errc::bad_authority)
        return fixed_reply("400 Bad Request", "Host does not name the target's host");
    if (ec == proxy_errc::bad_head)
        return fixed_reply("400 Bad Request", "malformed request head");
    if (ec == proxy_errc::not_http)
        return fixed_reply("501 Not Implemented", "only http targets are relayed");
    if (ec == proxy_errc::connect_method)
        return fixed_reply("501 Not Implemented", "CONNECT is not supported");
    return std::string();
}

std::string err_text(const boost::system::error_code& ec) {
    return std::string("err code: ") + ec.category().name() + ":" + std::to_string(ec.value()) +
           "  message: " + ec.message();
}

void check_net_err(const boost::system::error_code& ec, const char* expr, const char* func,
                   int line) {
    if (!ec)
        return;
    const std::string text = std::string("err code: ") + ec.category().name() + ":" +
                             std::to_string(ec.value()) + " message: " + ec.message();
    http_net_err err(mb_to_wide(text, 65001).c_str());
    wdra::throw_tagged(err, expr, func, line, 0);
}

}  // namespace http
