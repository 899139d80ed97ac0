/*
 * Sends farm save tasks to the executor through neo's realtime task signal, and registers the five
 * farm capture rules.
 */
#include "navi/games/catch_rules.h"

#include "base/neo.h"

namespace wdra {

void fire_save_task(const boost::shared_ptr<task>& t) {
    neo::ins()->sig_task(t, task_def::realtime);
}

// Appends without clearing, so each get_rules() call adds five more rules.
void qqfarm_rule_manager::init() {
    add_rule(catch_rule_ptr(new friendlist_rule));
    add_rule(catch_rule_ptr(new farmland_rule));
    add_rule(catch_rule_ptr(new animals_rule));
    add_rule(catch_rule_ptr(new farmstatus_filter_rule));
    add_rule(catch_rule_ptr(new pasturestatus_filter_rule));
}

}  // namespace wdra
