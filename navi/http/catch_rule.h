// A capture rule: the record strategy of the farm page (navi_record) asks each
// rule whether a recorded exchange is its kind and runs it on the finished
// pair.  The rules themselves belong to the games that capture data; the proxy
// knows only this interface.
#pragma once

#include <boost/shared_ptr.hpp>

#include "navi/http/http_msg.h"

namespace wdra {

class catch_rule {
public:
    virtual bool match(boost::shared_ptr<http::request> request) = 0;
    virtual void run(boost::shared_ptr<http::request> request, boost::shared_ptr<http::response> response) = 0;
    virtual ~catch_rule() = default;
};
typedef boost::shared_ptr<catch_rule> catch_rule_ptr;

}  // namespace wdra
