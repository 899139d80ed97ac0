/*
 * Implements both target choosers: direct_radar asks the request for its own host and port, and
 * proxy_radar always answers with its configured pair. bind_target ties one chooser to one request
 * for the upstream channels.
 */
#include "navi/http/target_radar.h"

#include <cstdlib>

#include <boost/lexical_cast.hpp>

namespace http {

bool direct_radar::get_target(const boost::shared_ptr<request>& req, std::string& host, int& port) {
    if (!req)
        return false;
    try {
        return req->host_port(host, port);
    } catch (const boost::bad_lexical_cast&) {
        // "Host: name:abc" names no port to connect to.
        return false;
    }
}

bool proxy_radar::get_target(const boost::shared_ptr<request>&, std::string& host, int& port) {
    host = _host;
    port = _port;
    return true;
}

target_fn bind_target(const target_radar_ptr& chooser, const request_ptr& req) {
    // A null chooser answers false and leaves host and port untouched.
    return [chooser, req](std::string& host, int& port) { return chooser && chooser->get_target(req, host, port); };
}

int port_from_text(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace http
