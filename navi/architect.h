// The game window's process core: the task executor (four workers) and the
// page control made for the account's game.
//
//   wdra::architect arch(account, make_page);   // navi_env set up, control not yet made
//   neo::ins()->sig_start_page.connect(boost::bind(&wdra::architect::on_net_ready, &arch));
//   arch.start_work();
//   arch.create_browser(&signals);
//   ...
//   arch.stop();                                 // workers stopped and joined
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "base/account_def.h"
#include "base/smith.h"
#include "navi/browser_ctrl.h"
#include "unilog/log_def.h"

namespace wdra {

// Makes the page control of a game name, or null for a name without one.
typedef std::function<browser_ctrl_ptr(const std::wstring& game, browser_signals* signals)> page_control_maker;

class architect_impl : public smith {
public:
    // Sets the game environment up for the account (navi_env::init_start) and
    // takes the realtime tasks of the signal hub.  Throws what the set-up throws.
    architect_impl(const game_account& account, page_control_maker maker);
    ~architect_impl();

    // Slot of neo::sig_task: realtime tasks go to the workers, others are dropped.
    void accept_realtime_task(boost::shared_ptr<task> t, task_def::task_run_t run);

    unilog_logger* logger;
    game_account account;
    page_control_maker maker;
    browser_ctrl_ptr browser;

private:
    boost::signals2::scoped_connection _task_slot;
};

class architect {
public:
    architect(const game_account& account, page_control_maker maker);
    ~architect();

    void start_work();
    // Stops the workers and waits for them.
    void stop();
    void create_browser(browser_signals* signals);
    browser_ctrl_ptr get_browser() const;
    // Slot of neo::sig_start_page (any thread).
    void on_net_ready() { net_ready = true; }

    std::atomic<bool> net_ready{false};

private:
    std::unique_ptr<architect_impl> _impl;
};

}  // namespace wdra
