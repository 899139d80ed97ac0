/*
 * Tests the hub and posting. It checks that the public members lie in declaration order and that
 * the 50-slot ring releases its oldest value. It also checks that sig_data keys are per thread,
 * that posts reach an installed poster with their values, and that realtime tasks fired from
 * several threads through sig_task each run once on a smith executor. recorded_posts installs a
 * capturing poster for its lifetime and restores the default afterwards.
 */
#include "base/neo.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/bind/bind.hpp>
#include <gtest/gtest.h>

#include "base/smith.h"

namespace {

TEST(neo, public_members_lie_in_their_fixed_order) {
    neo& n = *neo::ins();
    const std::vector<const void*> order = {
        &n.data_mutex,          &n.sig_task,           &n.sig_auto_task,
        &n.sig_notice,          &n.sig_int1,           &n.sig_upgrade_done,
        &n.sig_upgrade_failed,  &n.sig_version_check_done, &n.sig_gamedata_updated,
        &n.sig_start_page,      &n.sig_void2,          &n.sig_data,
        &n.anonymous_data};
    // Each address must exceed the previous one, which holds only when the layout follows the
    // declaration order the programs rely on.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1], order[i]) << "member " << i;
    EXPECT_EQ(n.anonymous_data->capacity(), 50u);
    EXPECT_EQ(neo::ins(), &n);
}

TEST(neo, the_51st_kept_value_frees_the_first_and_keeps_the_other_49) {
    neo hub;
    std::vector<boost::weak_ptr<int>> kept;
    for (int i = 0; i < 51; ++i) {
        boost::shared_ptr<int> p(new int(i));
        kept.push_back(p);
        // Fifty-one pushes into fifty slots evict value 0; the ring then holds 1 to 50, so value
        // 10, pushed empty, sits at index 9.
        hub.keep_anonymous_data(i == 10 ? boost::any() : boost::any(p));  // an empty value takes a slot too
    }
    EXPECT_TRUE(kept[0].expired());
    // kept holds only weak pointers, so an int that was never stored expires when its iteration's
    // shared_ptr goes.
    EXPECT_TRUE(kept[10].expired());  // never kept
    for (int i = 1; i < 51; ++i) {
        if (i != 10) {
            EXPECT_FALSE(kept[i].expired()) << i;
        }
    }
    EXPECT_EQ(hub.anonymous_data->size(), 50u);
    EXPECT_TRUE(hub.anonymous_data->at(9).empty());
}

TEST(neo, sig_data_is_kept_per_thread_and_cleared_by_its_full_key) {
    neo hub;
    hub.keep_sig_data(L"k", boost::any(1));
    hub.keep_sig_data(L"k", boost::any(2));
    ASSERT_EQ(hub.sig_data.size(), 1u);
    const std::wstring mine = hub.sig_data.begin()->first;
    EXPECT_EQ(mine.substr(mine.find(L'|')), L"|k");
    EXPECT_EQ(boost::any_cast<int>(hub.sig_data.begin()->second), 2);
    std::thread other([&] { hub.keep_sig_data(L"k", boost::any(3)); });
    other.join();
    EXPECT_EQ(hub.sig_data.size(), 2u);
    hub.clear_sig_data(L"k");  // not a stored text
    EXPECT_EQ(hub.sig_data.size(), 2u);
    // Only the full stored text, with this thread's prefix, erases the entry.
    hub.clear_sig_data(mine);
    EXPECT_EQ(hub.sig_data.size(), 1u);
}

struct recorded_posts {
    std::mutex m;
    std::vector<neo_utls::message> posts;
    recorded_posts() {
        neo_utls::set_poster([this](const neo_utls::message& msg) {
            std::lock_guard<std::mutex> lock(m);
            posts.push_back(msg);
        });
    }
    ~recorded_posts() { neo_utls::set_poster(nullptr); }
};

TEST(neo_utls, a_notice_reaches_the_window_as_an_owned_copy) {
    recorded_posts rec;
    neo hub;
    hub.sig_notice.connect(
        boost::bind(&neo_utls::post_notice, 77u, 50000u, boost::placeholders::_1, 0L));
    {
        boost::shared_ptr<notice_data> n(new notice_data);
        n->name = L"get_current_farm";
        n->data = reinterpret_cast<void*>(static_cast<intptr_t>(12345));
        hub.keep_anonymous_data(boost::any(n));
        hub.sig_notice(n.get());
    }
    // Fifty more values push the notice out of the ring and the local pointer is already gone, so
    // only the posted copy can keep the notice alive.
    for (int i = 0; i < 50; ++i)  // the ring lets the sender's object go
        hub.keep_anonymous_data(boost::any(i));

    ASSERT_EQ(rec.posts.size(), 1u);
    const neo_utls::message& m = rec.posts[0];
    EXPECT_EQ(m.window, 77u);
    EXPECT_EQ(m.msg, 50000u);
    EXPECT_EQ(m.wparam, nullptr);
    EXPECT_EQ(m.lparam, 0);
    auto owned = boost::any_cast<boost::shared_ptr<notice_data>>(m.owned);
    EXPECT_EQ(owned->name, L"get_current_farm");
    EXPECT_EQ(reinterpret_cast<intptr_t>(owned->data), 12345);
    EXPECT_EQ(owned.use_count(), 2);  // the message's and ours: nobody else frees it
}

TEST(neo_utls, plain_posts_carry_their_four_values_and_no_poster_drops_them) {
    neo hub;
    // recorded_posts is not built yet, so this post reaches no poster and is not among the two
    // counted below.
    neo_utls::post_message(5, 50001, nullptr, 0);  // no poster yet: logged and dropped
    recorded_posts rec;
    hub.sig_start_page.connect(boost::bind(&neo_utls::post_message, 9u, 50001u, nullptr, 0L));
    hub.sig_upgrade_done.connect(
        boost::bind(&neo_utls::post_message, 9u, 2039u, boost::placeholders::_1, 0L));
    hub.sig_start_page();
    hub.sig_upgrade_done(nullptr);
    hub.sig_void2();  // no slots: nothing happens
    ASSERT_EQ(rec.posts.size(), 2u);
    EXPECT_EQ(rec.posts[0].msg, 50001u);
    EXPECT_EQ(rec.posts[1].msg, 2039u);
    EXPECT_TRUE(rec.posts[1].owned.empty());
}

// The programs' run environment: realtime tasks from the hub go to the executor.
TEST(neo, tasks_fired_from_many_threads_each_run_once) {
    neo hub;
    smith exec;
    // Realtime tasks fired on the hub go into exec's realtime unit, which work() starts with four
    // threads.
    hub.sig_task.connect([&](boost::shared_ptr<wdra::task> t, wdra::task_def::task_run_t type) {
        if (type == wdra::task_def::realtime)
            exec.join_realtime_task(t);
    });
    exec.work();

    struct count_task : wdra::task {
        std::atomic<int>& runs;
        std::atomic<int>& total;
        std::condition_variable& cv;
        std::mutex& m;
        count_task(std::atomic<int>& r, std::atomic<int>& t, std::condition_variable& c,
                   std::mutex& mm)
            : runs(r), total(t), cv(c), m(mm) {}
        void stop(bool) override {}
        bool execute(unilog_logger*) override {
            ++runs;
            // total changes under m so the waiter's predicate cannot miss the notify between its
            // test and its wait; runs counts each task's own executions.
            std::lock_guard<std::mutex> lock(m);
            ++total;
            cv.notify_all();
            return true;
        }
    };
    std::vector<std::atomic<int>> runs(400);
    std::atomic<int> total{0};
    std::condition_variable cv;
    std::mutex m;
    std::vector<std::thread> firers;
    for (int f = 0; f < 4; ++f)
        firers.emplace_back([&, f] {
            for (int i = f * 100; i < (f + 1) * 100; ++i)
                hub.sig_task(boost::shared_ptr<wdra::task>(new count_task(runs[i], total, cv, m)),
                             wdra::task_def::realtime);
            // Kept from four threads at once while tasks run, so data_mutex is taken concurrently.
            hub.keep_anonymous_data(boost::any(f));
        });
    for (auto& t : firers)
        t.join();
    {
        std::unique_lock<std::mutex> lock(m);
        // All 400 tasks must finish within 30 seconds before the executor is stopped and joined;
        // every slot of runs must then read 1, so no task ran twice or was lost.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return total == 400; }));
    }
    exec.stop_work();
    exec.wait_work_end();
    for (auto& r : runs)
        EXPECT_EQ(r, 1);
}

}  // namespace
