/*
 * Tests the queue, wait_task and ring_task by driving threads by hand to reach each timing order:
 * a wake before or after a waiter starts, and a stop before or during execute. Ring successors are
 * collected in a vector in place of a real queue.
 */
#include "base/task.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace wdra {
namespace {

typedef boost::shared_ptr<task> task_ptr;

// The atomic counter lets the ring tests count how often the inner task ran.
struct counting_task : task {
    std::atomic<int> runs{0};
    void stop(bool) override {}
    bool execute(unilog_logger*) override {
        ++runs;
        return true;
    }
};

// Deriving from both task and report_task gives report_agent's dynamic_cast a report part to find.
// counting_task has none.
struct reporting_task : task, report_task {
    void stop(bool) override {}
    bool execute(unilog_logger*) override {
        out << L"done";
        return true;
    }
};

TEST(normal_safe_queue, pops_in_push_order_and_leaves_out_alone_when_empty) {
    normal_safe_queue<int> q;
    int out = 7;
    EXPECT_FALSE(q.try_pop(out));
    EXPECT_EQ(out, 7);
    q.push(1);
    q.push(2);
    EXPECT_EQ(q.front(), 1);
    ASSERT_TRUE(q.try_pop(out));
    EXPECT_EQ(out, 1);
    ASSERT_TRUE(q.try_pop(out));
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(q.empty());
}

TEST(normal_safe_queue, wait_not_empty_is_false_after_a_bare_wake_and_true_after_a_push) {
    normal_safe_queue<int> q;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = q.wait_not_empty() ? 1 : 0; });
    // wake_all reaches only a thread already waiting, and wait_not_empty waits just once. Waking
    // again and again covers a waiter that starts late, and it answers 0 because nothing was
    // pushed.
    while (result == -1) {  // the waiter may not be waiting yet: wake until it answers
        q.wake_all();
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(result, 0);

    result = -1;
    std::thread waiter2([&] { result = q.wait_not_empty() ? 1 : 0; });
    // If the push lands before waiter2 waits, wait_not_empty sees the element at once, so either
    // order gives 1.
    q.push(5);
    waiter2.join();
    EXPECT_EQ(result, 1);
}

TEST(normal_safe_queue, a_cleared_flag_before_the_wait_is_never_lost) {
    normal_safe_queue<int> q;
    std::atomic<bool> go_on{true};
    std::thread waiter([&] { EXPECT_FALSE(q.wait_not_empty_while([&] { return go_on.load(); })); });
    // go_on is tested under the queue lock. Either the waiter sees false and returns, or it is
    // already waiting when wake_all takes the lock.
    go_on = false;
    q.wake_all();
    waiter.join();
}

TEST(normal_safe_queue, wait_empty_returns_after_the_last_pop) {
    normal_safe_queue<int> q;
    q.push(1);
    q.push(2);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        q.wait_empty();
        returned = true;
    });
    int out;
    q.try_pop(out);
    EXPECT_FALSE(returned);  // one element is still there
    q.try_pop(out);
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST(wait_task, ends_early_on_stop_even_when_the_stop_comes_first) {
    struct timing {
        bool stop_first;
    };
    // Both orders are checked against a 60-second wait: a stop kept as a pending wake, and a stop
    // racing a running execute. Ending well under 30 seconds shows the wake was not lost.
    for (const timing t : {timing{false}, timing{true}}) {
        wait_task w(60);
        const auto start = std::chrono::steady_clock::now();
        if (t.stop_first) {
            w.stop(true);
            EXPECT_TRUE(w.execute(nullptr));
        } else {
            std::thread runner([&] { EXPECT_TRUE(w.execute(nullptr)); });
            w.stop(true);
            runner.join();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
            << "stop_first=" << t.stop_first;
    }
}

TEST(wait_task, zero_seconds_returns_at_once_and_one_wake_ends_one_wait) {
    wait_task w(0);
    EXPECT_TRUE(w.execute(nullptr));
    wait_task once(60);
    EXPECT_TRUE(once.cancel());
    // This consumes the cancel's wake so it cannot end a later wait.
    once.execute(nullptr);  // consumes the wake
    wait_task short_wait(1);
    short_wait.cancel();
    short_wait.execute(nullptr);
    const auto start = std::chrono::steady_clock::now();
    // The first execute used up the cancel's wake, so this one runs its full second, less some
    // timer slack.
    short_wait.execute(nullptr);  // no wake left: waits its second
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(ring_task, runs_its_inner_task_count_times_and_leaves_a_last_idle_copy) {
    boost::shared_ptr<counting_task> inner(new counting_task);
    std::vector<task_ptr> pushed;
    ring_task::push_fn push = [&](task_ptr t) { pushed.push_back(t); };
    // Count 3 runs the inner task and pushes a copy with count 2. The loop then runs 2 (pushing 1)
    // and 1 (pushing 0), and count 0 neither runs nor pushes: 3 runs, 3 pushes. The limit of 10
    // bounds a runaway loop.
    ring_task(push, inner, 3).execute(nullptr);
    while (!pushed.empty() && pushed.size() < 10) {
        task_ptr next = pushed.back();
        const size_t before = pushed.size();
        next->execute(nullptr);
        if (pushed.size() == before)
            break;  // the count-0 copy pushes nothing
    }
    EXPECT_EQ(inner->runs, 3);
    EXPECT_EQ(pushed.size(), 3u);  // counts 2, 1 and 0

    pushed.clear();
    ring_task(push, inner, 0).execute(nullptr);
    EXPECT_EQ(inner->runs, 3);
    EXPECT_TRUE(pushed.empty());

    // -1 runs once (4 runs) and pushes another -1. Running that gives 5 runs and a second push.
    ring_task(push, inner, -1).execute(nullptr);
    ASSERT_EQ(pushed.size(), 1u);
    pushed[0]->execute(nullptr);
    EXPECT_EQ(pushed.size(), 2u);
    EXPECT_EQ(inner->runs, 5);
}

TEST(ring_task, reports_through_its_inner_task) {
    boost::shared_ptr<counting_task> silent(new counting_task);
    // counting_task has no report part, so the agent's target is null and it gives false and "".
    ring_task quiet([](task_ptr) {}, silent, 1);
    EXPECT_FALSE(quiet.report());
    EXPECT_EQ(quiet.report_text(), L"");

    boost::shared_ptr<reporting_task> talker(new reporting_task);
    ring_task loud([](task_ptr) {}, talker, 1);
    loud.execute(nullptr);
    EXPECT_TRUE(loud.report());
    EXPECT_EQ(loud.report_text(), L"done");
}

}  // namespace
}  // namespace wdra
