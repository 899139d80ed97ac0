// The record strategy of the farm page: the game's data requests (addresses
// with "/cgi-bin/") are recorded, and once such an exchange has its complete
// response the farm capture rules run on it, in the order they were given.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "navi/http/catch_rule.h"
#include "navi/http/http_msg.h"

namespace wdra {

class navi_record : public http::record_stg {
public:
    typedef std::vector<catch_rule_ptr> rule_list;

    explicit navi_record(const rule_list& rule_copy) : rules(rule_copy) {}

    // True for a target address (Host value and request target) containing
    // "/cgi-bin/", case-sensitive.
    bool need_record(boost::shared_ptr<http::request> req) override;
    // Every rule whose match answers true runs, first to last.  An exception
    // of a rule leaves at once (the relay logs it and the exchange goes on).
    void proc_record(boost::shared_ptr<http::request> req, boost::shared_ptr<http::response> resp) override;

    const rule_list rules;
};

}  // namespace wdra
