/*
 * Picks the exchanges to record and hands each recorded one to the capture rules. need_record
 * accepts targets containing "/cgi-bin/" and logs them with secrets masked. proc_record applies
 * that same test again before running the matching rules in list order.
 */
#include "navi/http/navi_record.h"

#include "navi/http/catch_rule.h"
#include "navi/http/walle_base.h"

#define RECORD_INFO(func) HTTP_LOG(log_def::asp_data, log_def::info, "[info : ", func)

namespace wdra {

bool navi_record::need_record(boost::shared_ptr<http::request> req) {
    const std::string text = req->target_url();
    if (text.find("/cgi-bin/") == std::string::npos)
        return false;
    // Query texts may carry form fields: logged with their secrets masked.
    RECORD_INFO("wdra::navi_record::need_record") << "catch data: " << log_def::redact_text(text);
    return true;
}

void navi_record::proc_record(boost::shared_ptr<http::request> req, boost::shared_ptr<http::response> resp) {
    if (!need_record(req)) {
        HTTP_ERR(log_def::asp_data, "wdra::navi_record::proc_record")
            << "catch data: " << log_def::redact_text(req->target_url());
        return;
    }
    // Each rule is tested on its own, so several rules may run on one exchange. An empty list does
    // nothing.
    for (const catch_rule_ptr& rule : rules)
        if (rule->match(req))
            rule->run(req, resp);
}

}  // namespace wdra
