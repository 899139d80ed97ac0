/*
 * Checks that the farm capture rules come out of qqfarm_rule_manager as five rules in a fixed
 * order, that each recorded exchange yields exactly one task of the expected type only for the
 * listed method and host, and that the tasks can run after the exchanges are dropped. task_catcher
 * records every task that neo's task signal fires while it lives. capture runs each rule's match
 * and then run on one exchange. The cases table pairs a fixture and method with the task type
 * expected, or with none.
 */
#include "navi/games/catch_rules.h"

#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "base/neo.h"
#include "navi/games/farm_fixture.h"

namespace wdra {
namespace {

// Collects the tasks fired on neo's task signal while it lives.
class task_catcher {
public:
    // The connection is made in the constructor and broken in the destructor, so only tasks fired
    // during the catcher's lifetime are recorded and the lambda never touches a destroyed catcher.
    task_catcher()
        : _conn(neo::ins()->sig_task.connect([this](boost::shared_ptr<task> t, task_def::task_run_t run) {
              tasks.push_back(t);
              runs.push_back(run);
          })) {}
    ~task_catcher() { _conn.disconnect(); }

    // tasks and runs are parallel: runs[i] is the run mode that came with tasks[i].
    std::vector<boost::shared_ptr<task>> tasks;
    std::vector<task_def::task_run_t> runs;

private:
    boost::signals2::connection _conn;
};

// Runs every rule on the exchange, as the proxy's capture strategy does.
void capture(const rule_manager::rule_list& rules, const farm_test::exchange& ex) {
    // Every rule whose match accepts the request runs, so two matching rules would fire two tasks;
    // the size-1 assertions below depend on exactly one rule matching each case.
    for (const catch_rule_ptr& rule : rules)
        if (rule->match(ex.request))
            rule->run(ex.request, ex.response);
}

// The exchange is copied, but request is a shared pointer, so the method is set on the loaded
// request object itself.
farm_test::exchange with_method(farm_test::exchange ex, const char* method) {
    ex.request->method = method;
    return ex;
}

TEST(QqfarmRuleManager, FiveRulesInOrder) {
    qqfarm_rule_manager manager;
    const rule_manager::rule_list rules = manager.get_rules();
    // ASSERT rather than EXPECT, so the indexing below never goes past a short list.
    ASSERT_EQ(rules.size(), 5u);
    // typeid of the dereferenced pointer gives the dynamic type, so the exact rule class must
    // match, not just a base.
    EXPECT_EQ(typeid(*rules[0]), typeid(friendlist_rule));
    EXPECT_EQ(typeid(*rules[1]), typeid(farmland_rule));
    EXPECT_EQ(typeid(*rules[2]), typeid(animals_rule));
    EXPECT_EQ(typeid(*rules[3]), typeid(farmstatus_filter_rule));
    EXPECT_EQ(typeid(*rules[4]), typeid(pasturestatus_filter_rule));
}

TEST(CatchRules, MethodAndAddressDecide) {
    qqfarm_rule_manager manager;
    const auto rules = manager.get_rules();
    struct {
        const char* fixture;
        const char* method;
        // A null pointer here marks a case where no task may fire at all.
        const std::type_info* task;  // null: nothing captured
    } cases[] = {
        {"friends_qzone.http", "POST", &typeid(save_friends_task)},
        {"friends_qzone.http", "GET", nullptr},
        {"friends_qzone.http", "post", nullptr},
        {"farmland_visit.http", "GET", &typeid(save_farmland_task)},
        {"farmland_owner.http", "post", &typeid(save_farmland_task)},
        {"animals.http", "POST", &typeid(save_animals_task)},
        {"animals.http", "post", nullptr},
        {"farmstatus_xiaoyou.http", "POST", &typeid(save_farmstatus_filter_task)},
        {"pasturestatus_qzone.http", "POST", &typeid(save_pasturestatus_filter_task)},
        {"pasturestatus_qzone.http", "GET", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh catcher for each case, so tasks fired by earlier cases are not counted.
        task_catcher caught;
        capture(rules, with_method(farm_test::load_exchange(c.fixture), c.method));
        if (!c.task) {
            EXPECT_TRUE(caught.tasks.empty()) << c.fixture << " " << c.method;
            continue;
        }
        // ASSERT so that tasks[0] and runs[0] are not read when nothing was caught.
        ASSERT_EQ(caught.tasks.size(), 1u) << c.fixture << " " << c.method;
        EXPECT_EQ(typeid(*caught.tasks[0]), *c.task) << c.fixture;
        EXPECT_EQ(caught.runs[0], task_def::realtime);
        EXPECT_EQ(caught.tasks[0]->get_state(), 0);
    }

    // A POST outside the farm table creates nothing.
    task_catcher caught;
    auto other = farm_test::load_exchange("animals.http");
    // Only the first header of the loaded request is changed; this case relies on that header
    // being the one that places the request outside the farm table.
    other.request->headers.front()->value = "mc.example.test";
    capture(rules, other);
    EXPECT_TRUE(caught.tasks.empty());
}

TEST(CatchRules, TasksKeepTheirExchangeAliveAndSave) {
    farm_test::temp_dir dir;
    // The data service writes into the temporary folder; it is uninstalled at the end so that
    // later tests do not reach a removed folder.
    qqfarm_data_svc::install(dir.env());
    qqfarm_rule_manager manager;
    const auto rules = manager.get_rules();
    task_catcher caught;
    {
        // The proxy lets go of both exchanges before the workers run the tasks.
        capture(rules, farm_test::load_exchange("friends_qzone.http"));
        capture(rules, farm_test::load_exchange("farmland_owner.http"));
    }
    ASSERT_EQ(caught.tasks.size(), 2u);
    auto* first = dynamic_cast<http_task_base*>(caught.tasks[0].get());
    auto* second = dynamic_cast<http_task_base*>(caught.tasks[1].get());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->request, second->request);
    // A count of 1 shows that the task holds the only remaining reference to its request.
    EXPECT_EQ(first->request.use_count(), 1);
    EXPECT_TRUE(first->response->body);

    for (const auto& t : caught.tasks) {
        EXPECT_TRUE(t->execute(nullptr));
        EXPECT_TRUE(dynamic_cast<report_able&>(*t).report());
        EXPECT_EQ(dynamic_cast<report_able&>(*t).report_text(), L"");
    }
    EXPECT_FALSE(qqfarm_data_svc::ins()->friends_json().empty());
    // 1001 is the farm that the farmland fixture's reply is expected to describe once its task has
    // saved.
    EXPECT_FALSE(qqfarm_data_svc::ins()->farm_json(1001).empty());
    qqfarm_data_svc::install(boost::shared_ptr<farm_env>());
}

}  // namespace
}  // namespace wdra
