// Units of background work and the blocking queue that carries them to the
// executor's worker threads (smith.h).
//
// A task is held by boost::shared_ptr: by its creator, then the queue, then the
// worker that runs it.  The worker sets state 1 before execute and 2 after it;
// a task found in state 3 is skipped.  A task that also derives from
// report_able is asked to report after it has run.
#pragma once

#include <deque>
#include <sstream>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "base/record_def.h"
#include "unilog/log_def.h"

namespace wdra {

struct task : interface_base<task> {
    enum state_t { st_new = 0, st_running = 1, st_finished = 2, st_skip = 3 };

    int state = st_new;

    // Asks a running task to finish early; the executor passes true when it stops.
    virtual void stop(bool force) = 0;
    // Does the work; the logger is the worker's and may be null.  The worker
    // ignores the result.
    virtual bool execute(unilog_logger* logger) = 0;
    virtual int get_state() { return state; }
    virtual ~task() = default;
};

namespace task_def {
// The run type sent with a task on neo::sig_task; realtime is the only one
// the programs accept.
enum task_run_t { realtime = 1 };
}  // namespace task_def

// The report part a task may offer beside its task part.
struct report_able {
    virtual bool report() = 0;
    virtual std::wstring report_text() = 0;
    virtual ~report_able() = default;
};

// Second base of the programs' own tasks: they write their report into `out`.
class report_task : public report_able {
public:
    bool report() override { return true; }
    std::wstring report_text() override { return out.str(); }

protected:
    std::wstringstream out{std::ios::in | std::ios::out};
};

class no_report_task : public report_able {
public:
    bool report() override { return false; }
    std::wstring report_text() override { return std::wstring(); }
};

// Forwards the report to the report part of another task (none: false / "").
class report_agent : public report_able {
public:
    explicit report_agent(task* target) : target_(dynamic_cast<report_able*>(target)) {}
    bool report() override { return target_ ? target_->report() : false; }
    std::wstring report_text() override { return target_ ? target_->report_text() : std::wstring(); }

private:
    report_able* target_;
};

// A timed wait that stop() or cancel() ends early.  A wake that arrives before
// the wait has begun is kept and ends the next wait at once, so a stop that
// races with the start of the wait is never lost.
class wait_task : public no_report_task, public task {
public:
    explicit wait_task(int seconds) : seconds_(seconds) {}

    virtual bool cancel();
    void stop(bool force) override;
    bool execute(unilog_logger* logger) override;

private:
    void wake();

    int seconds_;
    boost::condition_variable woken_;
    boost::mutex mutex_;
    bool pending_wake_ = false;
};

// Runs its inner task, then hands a copy of itself with the count lowered by
// one to the push function; a negative count repeats without end, 0 does nothing.
class ring_task : public task, public report_agent {
public:
    typedef boost::function<void(boost::shared_ptr<task>)> push_fn;

    ring_task(push_fn push, const boost::shared_ptr<task>& inner, int count)
        : report_agent(inner.get()), push_(std::move(push)), inner_(inner), count_(count) {}

    void stop(bool force) override { inner_->stop(force); }
    bool execute(unilog_logger* logger) override;

private:
    push_fn push_;
    boost::shared_ptr<task> inner_;
    int count_;
};

template <class T>
class safe_queue : public smart_def<safe_queue<T>> {
public:
    // True when an element is there, at once or after one wake-up.
    virtual bool wait_not_empty() = 0;
    // Returns once the queue is empty.
    virtual void wait_empty() = 0;
    // A copy of the first element; the caller makes sure there is one.
    virtual T front() = 0;
    // Wakes every waiter of wait_not_empty.
    virtual void wake_all() = 0;
    // False (out untouched) when empty; else moves out the first element.
    virtual bool try_pop(T& out) = 0;
    virtual void push(const T& value) = 0;
    virtual bool empty() = 0;
    virtual ~safe_queue() = default;
};

// First-in first-out queue under one mutex.  push and wake_all wake every
// waiter; exactly one of several waiters gets a pushed element.
template <class T>
class normal_safe_queue : public safe_queue<T>, public smart_def<normal_safe_queue<T>> {
public:
    typedef typename smart_def<normal_safe_queue<T>>::sptr sptr;

    bool wait_not_empty() override {
        boost::unique_lock<boost::mutex> lock(mutex_);
        if (!items_.empty())
            return true;
        not_empty_.wait(lock);
        return !items_.empty();
    }

    // As wait_not_empty, but does not start waiting unless go_on() holds,
    // tested under the queue's lock.  A stopper that clears its flag and then
    // calls wake_all therefore always reaches the waiter.
    template <class Pred>
    bool wait_not_empty_while(Pred go_on) {
        boost::unique_lock<boost::mutex> lock(mutex_);
        if (!items_.empty())
            return true;
        if (!go_on())
            return false;
        not_empty_.wait(lock);
        return !items_.empty();
    }

    void wait_empty() override {
        boost::unique_lock<boost::mutex> lock(mutex_);
        while (!items_.empty())
            empty_.wait(lock);
    }

    T front() override {
        boost::lock_guard<boost::mutex> lock(mutex_);
        return items_.front();
    }

    void wake_all() override {
        boost::lock_guard<boost::mutex> lock(mutex_);
        not_empty_.notify_all();
    }

    bool try_pop(T& out) override {
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (items_.empty())
            return false;
        out = items_.front();
        items_.pop_front();
        empty_.notify_all();
        return true;
    }

    void push(const T& value) override {
        boost::lock_guard<boost::mutex> lock(mutex_);
        items_.push_back(value);
        not_empty_.notify_all();
    }

    bool empty() override {
        boost::lock_guard<boost::mutex> lock(mutex_);
        return items_.empty();
    }

private:
    boost::mutex mutex_;
    boost::condition_variable not_empty_;
    boost::condition_variable empty_;
    std::deque<T> items_;
};

}  // namespace wdra
