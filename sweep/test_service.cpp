/*
 * Builds an HTTP/1.1 reply of the given status and body that closes the connection.
 */
#include "sweep/test_service.h"

namespace sweep {
namespace fixture {

std::string http_reply(const std::string& status, const std::string& body, const std::string& extra) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

}  // namespace fixture
}  // namespace sweep
