/*
 * Runs tasks on worker threads. A task_exec_unit owns a task_queue and starts one queue_worker per
 * thread. Each worker pops tasks in a loop, records the one it runs as current under its mutex,
 * and runs it through run_one, so stop() can wake waiting workers and stop the running task. smith
 * keeps a realtime unit of four threads and, per period, an auto unit of one thread whose queue
 * starts with wait and ring tasks. Shutdown stops units before joining their threads.
 */
#include "base/smith.h"

#include <boost/bind/bind.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include "context/context.h"
#include "unilog/err_def.h"

namespace wdra {

namespace {
const char* const worker_fn = "wdra::queue_worker::operator ()";
}

queue_worker::queue_worker(task_queue* q, report_queue* reports, unilog_logger* log)
    : queue(q), report_queue_ptr(reports), logger(log) {}

bool queue_worker::is_running() {
    boost::lock_guard<boost::mutex> lock(mutex);
    return running;
}

void queue_worker::stop() {
    boost::shared_ptr<task> held;
    {
        boost::lock_guard<boost::mutex> lock(mutex);
        running = false;
        // The current task is taken under the lock but stopped outside it, so a slow stop does not
        // hold the worker's mutex.
        held = current;
    }
    // The waiter tests the flag under the queue's lock before it waits, so this
    // wake cannot fall between its test and its wait.
    queue->wake_all();
    if (held)
        held->stop(true);
}

void queue_worker::run_one(const boost::shared_ptr<task>& t) {
    try {
        // A task in st_skip is not executed but is still reported; an exception from execute skips
        // both the finished state and the report.
        if (t->get_state() != task::st_skip) {
            t->state = task::st_running;
            t->execute(logger);
            t->state = task::st_finished;
        }
        if (report_able* r = dynamic_cast<report_able*>(t.get()))
            r->report();
    } catch (const wdra_err& e) {
        if (logger)
            BOOST_LOG_SEV(*logger, log_def::error)
                << "[err: " << worker_fn << "] : " << boost::diagnostic_information(e);
    } catch (const std::exception& e) {
        if (logger)
            BOOST_LOG_SEV(*logger, log_def::error) << "[err: " << worker_fn << "] : " << e.what();
    } catch (...) {
        if (logger)
            BOOST_LOG_SEV(*logger, log_def::error) << "[err: " << worker_fn << "] : UNKnow Err!";
    }
}

void queue_worker::operator()() {
    // Puts the logger in this thread's context under xlog for code running the tasks.
    thread_context::set(L"xlog", boost::any(logger));
    while (is_running()) {
        if (!queue->wait_not_empty_while([this] { return is_running(); }))
            continue;
        // Another worker may have taken the task, so both the empty test and try_pop can find
        // nothing.
        if (queue->empty())
            continue;
        if (logger)
            BOOST_LOG_SEV(*logger, log_def::debug)
                << "[dbg: " << worker_fn << "] : execute  new  task";
        boost::shared_ptr<task> next;
        if (!queue->try_pop(next))
            continue;
        boost::shared_ptr<task> previous;
        bool stopped;
        {
            boost::lock_guard<boost::mutex> lock(mutex);
            previous.swap(current);
            current = next;
            busy = true;
            // Reading running in the same lock that sets current means either a stop came first
            // and this task is skipped, or a stop comes later and finds it as current.
            stopped = !running;
        }
        previous.reset();  // the last holder frees it here, outside the lock
        if (!stopped)
            run_one(next);
        // A task taken after the stop is not run: it was still queued when the
        // stop came.
        next.reset();
        if (logger)
            BOOST_LOG_SEV(*logger, log_def::debug) << "[dbg: " << worker_fn << "] : task over";
        {
            boost::lock_guard<boost::mutex> lock(mutex);
            busy = false;
            task_done = true;
            // Marks a task finished and wakes any thread waiting on task_done_condition.
            task_done_condition.notify_all();
        }
    }
    thread_context::clear();
}

task_exec_unit::task_exec_unit() : queue(new task_queue) {}

task_exec_unit::~task_exec_unit() {
    // Threads that still ran would use the queue after it is gone.
    stop();
    join();
    queue.reset();
    workers.clear();
    threads.clear();
}

void task_exec_unit::start(report_queue* reports, unilog_logger* log, int count) {
    report_queue_ptr = reports;
    logger = log;
    thread_count = count;
    started = true;
    // The arguments are recorded even when no thread starts; a second start, or a count of zero or
    // less, adds no threads.
    if (!threads.empty() || count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<queue_worker> worker(new queue_worker(queue.get(), reports, log));
        workers.push_back(worker);
        // boost::ref makes the thread run the worker kept in workers, not a copy, so stop()
        // reaches the loop that is running.
        threads.push_back(boost::shared_ptr<boost::thread>(new boost::thread(boost::ref(*worker))));
    }
}

void task_exec_unit::stop() {
    for (auto& w : workers)
        w->stop();
}

void task_exec_unit::join() {
    for (auto& t : threads)
        if (t->joinable())
            t->join();
}

void task_exec_unit::join_task(boost::shared_ptr<task> t) { queue->push(t); }

}  // namespace wdra

using wdra::task;
using wdra::task_exec_unit;

smith::smith() = default;

smith::~smith() {
    stop_work();
    wait_work_end();
}

void smith::work() { realtime_unit.start(&task_reports, log_ins(log_def::asp_rt), 4); }

void smith::join_realtime_task(boost::shared_ptr<task> t) { realtime_unit.join_task(t); }

void smith::join_auto_task(int period, boost::shared_ptr<task> t, int delay) {
    join_auto_task_impl(auto_units, log_ins(log_def::asp_auto), period, t, delay);
}

void smith::join_auto_task_impl(std::map<int, boost::shared_ptr<task_exec_unit>>& units,
                                unilog_logger* log, int period, boost::shared_ptr<task> t,
                                int delay) {
    typedef boost::shared_ptr<task> task_ptr;
    auto found = units.find(period);
    // A unit for this period already exists: t joins it wrapped in a ring_task given that unit's
    // join_task.
    if (found != units.end()) {
        task_exec_unit* unit = found->second.get();
        unit->join_task(task_ptr(new wdra::ring_task(
            boost::bind(&task_exec_unit::join_task, unit, boost::placeholders::_1), t, -1)));
        return;
    }
    boost::shared_ptr<task_exec_unit> unit(new task_exec_unit);
    const wdra::ring_task::push_fn push =
        boost::bind(&task_exec_unit::join_task, unit.get(), boost::placeholders::_1);
    // The new unit's queue gets a wait of delay, a ring around t and a ring around a wait of
    // period, queued in that order for its single thread.
    task_ptr first_wait(new wdra::wait_task(delay));
    task_ptr period_wait(new wdra::wait_task(period));
    task_ptr ring_on_task(new wdra::ring_task(push, t, -1));
    task_ptr ring_on_wait(new wdra::ring_task(push, period_wait, -1));
    auto_units[period] = unit;
    unit->join_task(first_wait);
    unit->join_task(ring_on_task);
    unit->join_task(ring_on_wait);
    // Started only after the three tasks are queued, with one thread.
    unit->start(&task_reports, log, 1);
}

void smith::stop_work() {
    for (auto& u : auto_units)
        u.second->stop();
    realtime_unit.stop();
}

// Each unit is stopped before its threads are joined, since a worker leaves its loop only once
// running is false.
void smith::wait_work_end() {
    for (auto& u : auto_units) {
        u.second->stop();
        u.second->join();
    }
    realtime_unit.stop();
    realtime_unit.join();
}
