/*
 * Realtime tasks reach the smith through this wiring. Constructing the impl connects accept_task
 * to neo's sig_task, so each task fired there as realtime is handed to join_realtime_task, and any
 * other run type is only logged. The architect owns the impl. do_smith_work gives the strategy its
 * on_start call before work() starts, and stop() stops the work and then waits for it to end.
 */
#include "corvel/architect.h"

#include <boost/bind/bind.hpp>

#include "base/neo.h"

namespace wdra {

architect_impl::architect_impl() : logger(log_ins(log_def::asp_main)) {
    task_connection_ = neo::ins()->sig_task.connect(
        boost::bind(&architect_impl::accept_task, this, boost::placeholders::_1, boost::placeholders::_2));
}

architect_impl::~architect_impl() {
    // Disconnecting first means no further task can arrive while the destructor waits for the work
    // already queued to end.
    task_connection_.disconnect();
    wait_work_end();
}

void architect_impl::accept_task(boost::shared_ptr<task> t, task_def::task_run_t run_type) {
    if (run_type == task_def::realtime) {
        join_realtime_task(t);
        return;
    }
    UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::architect_impl::accept_task] : auto task, but not accept";
}

architect::architect(meridia_run_stg* strategy) : impl_(new architect_impl()), strategy_(strategy) {}

architect::~architect() { impl_.reset(); }

void architect::do_smith_work() {
    if (strategy_)
        strategy_->on_start(impl_.get());
    impl_->work();
}

void architect::stop() {
    impl_->stop_work();
    impl_->wait_work_end();
}

}  // namespace wdra
