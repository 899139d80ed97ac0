/*
 * Runs the two concrete tasks: wait_task sleeps on its condition variable until a deadline or a
 * wake, and ring_task runs its inner task and then hands a successor to its push function. Both
 * return true.
 */
#include "base/task.h"

#include <boost/chrono.hpp>

namespace wdra {

void wait_task::wake() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    pending_wake_ = true;
    woken_.notify_all();
}

bool wait_task::cancel() {
    wake();
    return true;
}

void wait_task::stop(bool) { wake(); }

bool wait_task::execute(unilog_logger* logger) {
    if (logger)
        BOOST_LOG_SEV(*logger, log_def::debug)
            << "[dbg: wdra::wait_task::execute] : wait " << seconds_ << " sec start ......";
    {
        boost::unique_lock<boost::mutex> lock(mutex_);
        // The deadline is fixed once, so a spurious wake-up never stretches the wait. With
        // seconds_ 0 the deadline is now and the wait times out at once.
        const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::seconds(seconds_);
        while (!pending_wake_) {
            if (woken_.wait_until(lock, deadline) == boost::cv_status::timeout)
                break;
        }
        // One wake ends one wait.
        pending_wake_ = false;
    }
    if (logger)
        BOOST_LOG_SEV(*logger, log_def::debug)
            << "[dbg: wdra::wait_task::execute] : wait " << seconds_ << " sec end";
    return true;
}

bool ring_task::execute(unilog_logger* logger) {
    if (count_ == 0)
        return true;
    const bool result = inner_->execute(logger);
    // A count of 3 gives a successor of 2. A negative count is passed on unchanged, so -1 repeats
    // forever.
    const int next = count_ > 0 ? count_ - 1 : count_;
    if (logger)
        BOOST_LOG_SEV(*logger, log_def::debug)
            << "[dbg: wdra::ring_task::execute] : create new ring task ";
    // The successor shares push_ and inner_, so every round runs the same inner object.
    push_(boost::shared_ptr<task>(new ring_task(push_, inner_, next)));
    return result;
}

}  // namespace wdra
