/*
 * Builds the game window's core. architect_impl's constructor sets navi_env up for the account and
 * subscribes to neo's task signal, passing realtime tasks to the inherited workers; it also holds
 * the page-control maker and the control that maker made. architect forwards start, stop and
 * browser creation to it. Destruction disconnects the slot first, then stops and joins the
 * workers, then drops the browser control.
 */
#include "navi/architect.h"

#include <boost/bind/bind.hpp>

#include "base/neo.h"
#include "navi/navi_env.h"

namespace wdra {

// tag and func are joined to the text by adjacent string-literal concatenation, so both must be
// literals; nothing is logged when log_ins gave no logger.
#define ARCH_LOG(level, tag, func) \
    if (logger) BOOST_LOG_SEV(*logger, log_def::level) << tag "wdra::architect_impl::" func "] : "

architect_impl::architect_impl(const game_account& acc, page_control_maker make)
    : logger(log_ins(log_def::asp_main)), account(acc), maker(std::move(make)) {
    ARCH_LOG(debug, "[dbg: ", "architect_impl") << "====== begin js_load_conf ======";
    ARCH_LOG(debug, "[dbg: ", "architect_impl") << "====== start navi_env ======";
    navi_env::ins()->init_start(account, logger);
    ARCH_LOG(debug, "[dbg: ", "architect_impl") << "====== start game_env ======";
    ARCH_LOG(debug, "[dbg: ", "architect_impl") << "====== start smith_task ======";
    // The bound `this` stays valid only while the connection lives; the scoped connection and the
    // destructor's disconnect end it before the object goes away.
    _task_slot = neo::ins()->sig_task.connect(
        boost::bind(&architect_impl::accept_realtime_task, this, boost::placeholders::_1, boost::placeholders::_2));
}

architect_impl::~architect_impl() {
    // Disconnecting first keeps new realtime tasks from arriving while the workers are being
    // stopped and joined.
    _task_slot.disconnect();
    stop_work();
    wait_work_end();
    browser.reset();
}

void architect_impl::accept_realtime_task(boost::shared_ptr<task> t, task_def::task_run_t run) {
    if (run == task_def::realtime) {
        join_realtime_task(t);
        return;
    }
    ARCH_LOG(error, "[err: ", "accept_realtime_task") << "auto task, but not accept";
}

architect::architect(const game_account& account, page_control_maker maker)
    : _impl(new architect_impl(account, std::move(maker))) {}

architect::~architect() = default;

void architect::start_work() { _impl->work(); }

void architect::stop() {
    _impl->stop_work();
    _impl->wait_work_end();
}

void architect::create_browser(browser_signals* signals) {
    // With no maker, or a maker that has no control for the game, browser becomes null and
    // replaces any control made before.
    browser_ctrl_ptr made = _impl->maker ? _impl->maker(_impl->account.game, signals) : browser_ctrl_ptr();
    _impl->browser = made;
}

browser_ctrl_ptr architect::get_browser() const { return _impl->browser; }

}  // namespace wdra
