// The task executor of a process.
//
// A task_exec_unit is one blocking task queue served by a number of worker
// threads (queue_worker).  smith owns one realtime unit of four workers, which
// runs every task the programs send, and can add periodic units of one worker
// each.  The owner's thread constructs, starts, stops and joins; any thread may
// push tasks.
//
//   class architect_impl : public smith { ... };
//   arch.work();                          // four workers start
//   arch.join_realtime_task(t);           // from any thread
//   arch.stop_work(); arch.wait_work_end();
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "base/task.h"

namespace wdra {

typedef normal_safe_queue<boost::shared_ptr<task>> task_queue;
typedef normal_safe_queue<boost::shared_ptr<std::wstring>> report_queue;

// The body of one worker thread: wait for a task, run it unless it is in the
// skip state, report it, and repeat until stopped.  An exception that leaves a
// task is logged as one error record and the worker goes on.  While it runs,
// the worker's logger is kept under "xlog" in its thread_context.
class queue_worker {
public:
    queue_worker(task_queue* queue, report_queue* reports, unilog_logger* logger);

    void operator()();

    // Ends the loop: the worker stops waiting, and the task it holds (running or
    // not) is asked to stop with force.  A worker that takes a task after the
    // stop does not run it.
    void stop();

    task_queue* queue;
    report_queue* report_queue_ptr;
    bool running = true;      // guarded by mutex
    bool task_done = false;   // guarded by mutex
    bool busy = false;        // guarded by mutex
    boost::shared_ptr<task> current;  // guarded by mutex
    unilog_logger* logger;
    boost::mutex mutex;
    boost::condition_variable task_done_condition;

private:
    bool is_running();
    void run_one(const boost::shared_ptr<task>& t);
};

class task_exec_unit {
public:
    task_exec_unit();
    ~task_exec_unit();
    task_exec_unit(const task_exec_unit&) = delete;
    task_exec_unit& operator=(const task_exec_unit&) = delete;

    // Starts `count` workers the first time; a later call only replaces the
    // stored arguments (a stopped unit is never restarted).
    void start(report_queue* reports, unilog_logger* log, int count);
    // Asks every worker to stop, in order; does not wait.
    void stop();
    // Waits for every thread, in order.  Harmless to call twice.
    void join();
    void join_task(boost::shared_ptr<task> t);

    std::vector<boost::shared_ptr<boost::thread>> threads;
    std::vector<boost::shared_ptr<queue_worker>> workers;
    boost::shared_ptr<task_queue> queue;
    report_queue* report_queue_ptr = nullptr;
    unilog_logger* logger = nullptr;
    int thread_count = 0;
    bool started = false;
};

}  // namespace wdra

class smith {
public:
    smith();
    ~smith();
    smith(const smith&) = delete;
    smith& operator=(const smith&) = delete;

    // Starts the realtime unit: four workers logging to the rt aspect.
    void work();
    // Any thread: the task runs on one of the four workers (after work()).
    void join_realtime_task(boost::shared_ptr<wdra::task> t);
    // Runs `t` every `period` seconds after a first wait of `delay` seconds, on
    // the one worker of that period's unit.  Owner's thread only.
    void join_auto_task(int period, boost::shared_ptr<wdra::task> t, int delay);
    void join_auto_task_impl(std::map<int, boost::shared_ptr<wdra::task_exec_unit>>& units,
                             unilog_logger* log, int period, boost::shared_ptr<wdra::task> t,
                             int delay);
    // Periodic units in ascending period, then the realtime unit.
    void stop_work();
    void wait_work_end();
    wdra::report_queue* task_report_queue() { return &task_reports; }

    std::map<int, boost::shared_ptr<wdra::task_exec_unit>> auto_units;
    wdra::task_exec_unit realtime_unit;
    wdra::report_queue task_reports;
};
