// Where the proxy sends a request: to its own host (request::host_text: the
// absolute target's, else the Host header's, the host that also decides
// whether it is answered from local files), or to the one upstream proxy the
// user configured, which gets the absolute target as sent.  One chooser is made when the
// proxy starts and shared by every connection.
#pragma once

#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "navi/http/http_msg.h"

namespace http {

class target_radar {
public:
    // Fills host and port for the request; false (outputs untouched) when it
    // cannot tell.
    virtual bool get_target(const boost::shared_ptr<request>& req, std::string& host, int& port) = 0;
    virtual ~target_radar() = default;
};
typedef boost::shared_ptr<target_radar> target_radar_ptr;

// The request's host (request::host_port), and its port (80 unless the text
// has exactly one ":"); false without a host or with a port that is not a
// number.
class direct_radar : public target_radar {
public:
    bool get_target(const boost::shared_ptr<request>& req, std::string& host, int& port) override;
};

// Always the configured upstream proxy.
class proxy_radar : public target_radar {
public:
    proxy_radar(const std::string& host, int port) : _host(host), _port(port) {}
    bool get_target(const boost::shared_ptr<request>& req, std::string& host, int& port) override;

private:
    std::string _host;
    int _port;
};

// The target function the upstream channels call: the chooser bound to one
// exchange's request.
typedef boost::function<bool(std::string& host, int& port)> target_fn;
target_fn bind_target(const target_radar_ptr& chooser, const request_ptr& req);

// The port of an upstream proxy setting as C atoi reads it: leading digits,
// 0 when there are none.
int port_from_text(const std::string& text);

}  // namespace http
