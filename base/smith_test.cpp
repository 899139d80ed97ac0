/*
 * Drives a smith through its public calls and checks what its header promises: concurrent realtime
 * workers that run each task exactly once, tasks queued before work(), the xlog logger, skipped
 * tasks, exception records in the rt log, prompt stopping, repeated start and stop, and periodic
 * units. Tasks signal through a latch or a condition variable with a 30-second limit, so a broken
 * executor fails an assertion instead of hanging, and no test sleeps a fixed time. Most tests end
 * with stop_work then wait_work_end, so the workers are joined before shared results are read.
 */
#include "base/smith.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <gtest/gtest.h>

#include "context/context.h"
#include "unilog/err_def.h"

namespace {

typedef boost::shared_ptr<wdra::task> task_ptr;

// Counts finished tasks; waiting on it never sleeps a fixed time.
class latch {
public:
    void count_down() {
        std::lock_guard<std::mutex> lock(m_);
        ++done_;
        cv_.notify_all();
    }
    // Answers false when `limit` passes before `n` count_downs, so a lost task fails an ASSERT
    // instead of blocking the test; e.g. wait_for(4) returns true on the fourth count_down.
    bool wait_for(int n, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, limit, [&] { return done_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int done_ = 0;
};

// Wraps a lambda as a task: stop does nothing and execute answers true, so whatever the body
// throws reaches the worker.
struct fn_task : wdra::task {
    std::function<void()> body;
    explicit fn_task(std::function<void()> b) : body(std::move(b)) {}
    void stop(bool) override {}
    bool execute(unilog_logger*) override {
        body();
        return true;
    }
};

task_ptr make_task(std::function<void()> body) { return task_ptr(new fn_task(std::move(body))); }

TEST(smith, runs_1000_tasks_exactly_once_on_four_concurrent_workers) {
    smith exec;
    exec.work();
    ASSERT_EQ(exec.realtime_unit.threads.size(), 4u);

    // Four tasks that only finish together prove four workers run at once.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    latch together;
    for (int i = 0; i < 4; ++i)
        exec.join_realtime_task(make_task([&] {
            std::unique_lock<std::mutex> lock(m);
            ++arrived;
            cv.notify_all();
            // Each task holds its worker until all four have arrived; with fewer than four workers
            // serving at once the fourth never starts and together.wait_for times out.
            cv.wait(lock, [&] { return arrived == 4; });
            together.count_down();
        }));
    ASSERT_TRUE(together.wait_for(4));

    // One zero-based counter per task index; atomic so that a task run twice, even on two workers
    // at once, still counts to 2.
    std::vector<std::atomic<int>> runs(1000);
    std::set<std::thread::id> threads;
    std::mutex threads_mutex;
    latch all;
    for (int i = 0; i < 1000; ++i)
        exec.join_realtime_task(make_task([&, i] {
            ++runs[i];
            {
                std::lock_guard<std::mutex> lock(threads_mutex);
                threads.insert(std::this_thread::get_id());
            }
            all.count_down();
        }));
    ASSERT_TRUE(all.wait_for(1000));
    exec.stop_work();
    exec.wait_work_end();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(runs[i], 1) << "task " << i;
    // Fewer than four threads is accepted: nothing forces the queue to spread 1000 short tasks
    // over every worker.
    EXPECT_LE(threads.size(), 4u);
}

TEST(smith, a_task_queued_before_work_runs_once_the_workers_start) {
    smith exec;
    latch ran;
    // Pushed before work(): the unit's queue already exists, and the latch shows that the workers
    // later take what was waiting.
    exec.join_realtime_task(make_task([&] { ran.count_down(); }));
    exec.work();
    EXPECT_TRUE(ran.wait_for(1));
}

TEST(smith, workers_keep_their_logger_under_xlog) {
    smith exec;
    exec.work();
    latch ran;
    bool had = false;
    unilog_logger* seen = nullptr;
    exec.join_realtime_task(make_task([&] {
        had = wdra::thread_context::has(L"xlog");
        if (had)
            seen = boost::any_cast<unilog_logger*>(wdra::thread_context::get(L"xlog"));
        ran.count_down();
    }));
    ASSERT_TRUE(ran.wait_for(1));
    exec.stop_work();
    exec.wait_work_end();
    // had and seen are written on a worker and read only after wait_work_end has joined it, which
    // orders the writes before these reads.
    EXPECT_TRUE(had);
    EXPECT_EQ(seen, log_ins(log_def::asp_rt));
}

TEST(smith, skipped_task_is_reported_but_not_executed) {
    struct skipped : wdra::task, wdra::report_task {
        std::atomic<int> executed{0}, reported{0};
        void stop(bool) override {}
        bool execute(unilog_logger*) override { return ++executed, true; }
        bool report() override { return ++reported, true; }
    };
    boost::shared_ptr<skipped> t(new skipped);
    t->state = wdra::task::st_skip;
    smith exec;
    exec.work();
    latch after;
    exec.join_realtime_task(t);
    // A plain task queued behind the skipped one; its latch shows the queue has been served this
    // far before the stop.
    exec.join_realtime_task(make_task([&] { after.count_down(); }));
    ASSERT_TRUE(after.wait_for(1));
    exec.stop_work();
    exec.wait_work_end();
    EXPECT_EQ(t->executed, 0);
    EXPECT_EQ(t->reported, 1);
    EXPECT_EQ(t->get_state(), wdra::task::st_skip);
}

// Reads the rt log of `stem` in `dir` after flushing the core.
std::string read_log(const boost::filesystem::path& file) {
    boost::log::core::get()->flush();
    std::ifstream in(file.string());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The next search starts one past the last match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A log folder below $TMPDIR. Its files' sinks leave the logging core before it is removed: a later record of
// another test would make the folder again.
struct log_folder {
    // Each % becomes a random hex digit, so every test gets a fresh folder.
    const boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("smith-%%%%%%");
    log_folder() { boost::filesystem::create_directories(dir); }
    ~log_folder() {
        boost::log::core::get()->remove_all_sinks();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(dir, ignored);
    }
};

TEST(smith, a_throwing_task_gives_one_error_record_and_the_worker_goes_on) {
    const log_folder logs;
    const boost::filesystem::path& dir = logs.dir;
    // The test expects the realtime workers' records in smithtest_rt.log under this folder, which
    // is read below.
    config_logger(dir.wstring(), L"smithtest", log_def::env_release);

    struct thrower : wdra::task {
        int kind;
        explicit thrower(int k) : kind(k) {}
        void stop(bool) override {}
        bool execute(unilog_logger*) override {
            if (kind == 0)
                throw std::runtime_error("boom from a task");
            if (kind == 1)
                throw wdra::logic_err(L"a logic error");
            throw 42;
        }
    };
    boost::shared_ptr<thrower> std_err(new thrower(0));
    smith exec;
    exec.work();
    latch after;
    exec.join_realtime_task(std_err);
    exec.join_realtime_task(task_ptr(new thrower(1)));
    exec.join_realtime_task(task_ptr(new thrower(2)));
    // Taken last, so every task before it has been taken; joining waits for them.
    exec.join_realtime_task(make_task([&] { after.count_down(); }));
    ASSERT_TRUE(after.wait_for(1));
    exec.stop_work();
    exec.wait_work_end();

    const std::string log = read_log(dir / "smithtest_rt.log");
    // The standard exception's text appears exactly once and with the worker's error prefix, so
    // each throw gives one record.
    EXPECT_EQ(count_of(log, "[err: wdra::queue_worker::operator ()] : boom from a task\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "boom from a task"), 1u);
    EXPECT_EQ(count_of(log, "Dynamic exception type"), 1u);  // the wdra_err's diagnostic text
    EXPECT_EQ(count_of(log, "UNKnow Err!"), 1u);
    // A task that threw keeps the state it had while running; the worker does not reset it.
    EXPECT_EQ(std_err->get_state(), wdra::task::st_running);
}

TEST(smith, stop_ends_a_long_wait_at_once) {
    smith exec;
    exec.work();
    latch started;
    // Waiting for this task makes sure the workers are serving before the long wait_task is queued
    // and stop_work is timed.
    exec.join_realtime_task(make_task([&] { started.count_down(); }));
    ASSERT_TRUE(started.wait_for(1));
    exec.join_realtime_task(task_ptr(new wdra::wait_task(600)));
    const auto begin = std::chrono::steady_clock::now();
    exec.stop_work();
    exec.wait_work_end();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
}

TEST(smith, starts_and_stops_200_times_without_a_hang) {
    for (int i = 0; i < 200; ++i) {
        smith exec;
        exec.work();
        exec.join_realtime_task(make_task([] {}));
        // Odd rounds leave a wait_task behind the empty task, so stops with and without a held
        // long task are both repeated.
        if (i % 2)
            exec.join_realtime_task(task_ptr(new wdra::wait_task(600)));
        exec.stop_work();
        exec.wait_work_end();
    }
}

TEST(smith, periodic_tasks_of_one_period_share_a_worker_and_repeat) {
    smith exec;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread::id> a_threads, b_threads;
    auto recorder = [&](std::vector<std::thread::id>& into) {
        return make_task([&] {
            std::lock_guard<std::mutex> lock(m);
            into.push_back(std::this_thread::get_id());
            cv.notify_all();
        });
    };
    // There is no work() call; both tasks use the period of 1 second, so they share one unit, as
    // the size check shows.
    exec.join_auto_task(1, recorder(a_threads), 0);
    exec.join_auto_task(1, recorder(b_threads), 0);
    ASSERT_EQ(exec.auto_units.size(), 1u);
    {
        std::unique_lock<std::mutex> lock(m);
        // Two recordings of each task show that they repeat; 30 seconds leaves ample room for a
        // one-second period.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30),
                                [&] { return a_threads.size() >= 2 && b_threads.size() >= 2; }));
    }
    exec.stop_work();
    exec.wait_work_end();
    // Both tasks, and both runs of the first, land on one thread: the unit's single worker.
    EXPECT_EQ(a_threads[0], b_threads[0]);
    EXPECT_EQ(a_threads[0], a_threads[1]);
}

}  // namespace
