// The main program's task executor: a smith whose four workers run every task
// fired on neo::sig_task with the realtime run type.
//
//   wdra::main_run_stg stg;
//   wdra::architect arch(&stg);   // connects to neo::sig_task
//   arch.do_smith_work();         // the workers start
//   ...
//   arch.stop();                  // stop and join
#pragma once

#include <memory>

#include <boost/signals2/connection.hpp>

#include "base/smith.h"
#include "base/task.h"
#include "unilog/log_def.h"

namespace wdra {

class architect_impl : public smith {
public:
    architect_impl();
    ~architect_impl();

    // Queues a realtime task; any other run type is refused and logged.
    void accept_task(boost::shared_ptr<task> t, task_def::task_run_t run_type);

    unilog_logger* logger;

private:
    boost::signals2::scoped_connection task_connection_;
};

class meridia_run_stg {
public:
    virtual void on_start(architect_impl* impl) = 0;
    virtual ~meridia_run_stg() = default;
};

class main_run_stg : public meridia_run_stg {
public:
    void on_start(architect_impl*) override {}
};

class architect {
public:
    explicit architect(meridia_run_stg* strategy);
    ~architect();

    void do_smith_work();
    void stop();
    architect_impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<architect_impl> impl_;
    meridia_run_stg* strategy_;
};

}  // namespace wdra
