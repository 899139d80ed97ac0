// Which proxied exchanges carry farm data, and the tasks that carry them to the
// executor.
//
// The proxy's capture strategy runs every rule on each recorded exchange (proxy
// thread): a rule whose match() answers true fires a save task on neo's task
// signal, and one of the executor's workers runs the farm data service's save
// operation.  A task shares the request and the response with the proxy, so both
// (and their captured bodies) live until the task has run, whatever the
// connection does meanwhile.  Rules hold no data: one instance serves every
// exchange and thread.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "base/task.h"
#include "navi/games/farm_url.h"
#include "navi/games/qqfarm_data_svc.h"
#include "navi/http/catch_rule.h"
#include "navi/http/http_msg.h"

namespace wdra {

// A task carrying one captured exchange.
class http_task_base : public task, public report_task {
public:
    http_task_base(const boost::shared_ptr<http::request>& request,
                   const boost::shared_ptr<http::response>& response)
        : response(response), request(request) {}

    void stop(bool /*force*/) override {}

    boost::shared_ptr<http::response> response;
    boost::shared_ptr<http::request> request;
};

// Runs one save operation of the process's farm data service; answers true
// whatever it answered (a failed save logs itself).
template <bool (qqfarm_data_svc::*Save)(const qqfarm_data_svc::request_ptr&,
                                         const qqfarm_data_svc::response_ptr&)>
class farm_save_task : public http_task_base {
public:
    using http_task_base::http_task_base;

    bool execute(unilog_logger* /*logger*/) override {
        (qqfarm_data_svc::ins().get()->*Save)(request, response);
        return true;
    }
};

typedef farm_save_task<&qqfarm_data_svc::save_friends> save_friends_task;
typedef farm_save_task<&qqfarm_data_svc::save_farmland> save_farmland_task;
typedef farm_save_task<&qqfarm_data_svc::save_animals> save_animals_task;
typedef farm_save_task<&qqfarm_data_svc::save_farmstatus_filter> save_farmstatus_filter_task;
typedef farm_save_task<&qqfarm_data_svc::save_pasturestatus_filter> save_pasturestatus_filter_task;

// Hands a task to the executor through neo's task signal (realtime).
void fire_save_task(const boost::shared_ptr<task>& t);

// A request whose target classifies as `UrlType` (and, when `PostOnly`, whose
// method is exactly "POST") fires a `Task`.
template <int UrlType, bool PostOnly, class Task>
class farm_catch_rule : public catch_rule {
public:
    bool match(boost::shared_ptr<http::request> request) override {
        if (!request || classify_farm_url(request->target_url())->type != UrlType)
            return false;
        return !PostOnly || request->method == "POST";
    }

    void run(boost::shared_ptr<http::request> request, boost::shared_ptr<http::response> response) override {
        fire_save_task(boost::shared_ptr<task>(new Task(request, response)));
    }
};

class friendlist_rule : public farm_catch_rule<url_friend_list, true, save_friends_task> {};
class farmland_rule : public farm_catch_rule<url_farmland, false, save_farmland_task> {};
class animals_rule : public farm_catch_rule<url_animals, true, save_animals_task> {};
class farmstatus_filter_rule : public farm_catch_rule<url_farm_status, true, save_farmstatus_filter_task> {};
class pasturestatus_filter_rule
    : public farm_catch_rule<url_pasture_status, true, save_pasturestatus_filter_task> {};

class rule_manager {
public:
    typedef std::vector<catch_rule_ptr> rule_list;

    virtual ~rule_manager() = default;

    void add_rule(const catch_rule_ptr& rule) { rules.push_back(rule); }
    virtual void init() = 0;
    // init(), then a copy of the list.  Each call appends again: ask once.
    rule_list get_rules() {
        init();
        return rules;
    }

    rule_list rules;
};

// The five farm rules: friend list, farmland, animals, farm status, pasture status.
class qqfarm_rule_manager : public rule_manager {
public:
    void init() override;
};

}  // namespace wdra
