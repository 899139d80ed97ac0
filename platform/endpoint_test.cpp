/*
 * Tests for endpoint windows and message_loop: lookup by title, posting and sending across
 * threads, copy data, send timeouts, filters, the drop hook, idle handlers, timers and exceptions
 * thrown by window procedures. Most tests run the loop on the test thread. window_thread gives a
 * window whose procedure runs on a thread of its own. Its constructor returns only once that
 * window's handle is known. Its destructor closes the window through the queue and joins the
 * thread.
 */
#include "platform/endpoint.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

// MSG_ADD asks the receiver for wparam + lparam; MSG_ASK_BACK makes the other thread's window send
// MSG_ADD back to the asking window.
constexpr std::uint32_t MSG_ADD = WM_USER + 10;
constexpr std::uint32_t MSG_ASK_BACK = WM_USER + 11;

// A window living on a thread of its own, running that thread's message loop
// until WM_CLOSE.
class window_thread {
public:
    // The constructor waits on the future until the thread has created its endpoint, so handle()
    // can be used as soon as construction returns.
    explicit window_thread(const std::string& title, window_proc proc = nullptr) {
        std::promise<window_handle> ready;
        auto handle = ready.get_future();
        _thread = std::thread([this, title, proc, &ready] {
            // Every message first records the handling thread in seen_on; WM_CLOSE ends the loop
            // with exit code 7, and anything else goes to proc, or is answered with 0 when none
            // was given.
            endpoint window(title, [this, proc](const message& m) -> std::int64_t {
                seen_on = std::this_thread::get_id();
                if (m.id == WM_CLOSE) {
                    post_quit_message(7);
                    return 0;
                }
                return proc ? proc(m) : 0;
            });
            message_loop loop;
            // The handle is published only after the loop exists, so the window and its loop are
            // both in place when the constructor returns.
            ready.set_value(window.handle());
            // run returns the quit code, which is 7 once WM_CLOSE has been handled.
            exit_code = loop.run();
        });
        _handle = handle.get();
    }
    ~window_thread() {
        // Closing goes through the window's own queue, so the quit is posted on the window thread
        // and join can finish.
        post_message(_handle, WM_CLOSE);
        _thread.join();
    }
    window_handle handle() const { return _handle; }
    std::thread::id thread_id() const { return _thread.get_id(); }

    std::thread::id seen_on;
    // Stays -1 until the window thread's loop has returned.
    int exit_code = -1;

private:
    std::thread _thread;
    window_handle _handle = 0;
};

// The endpoint is registered under its exact title until it is destroyed; afterwards every post
// and send to the old handle fails.
TEST(endpoint, found_by_title_until_destroyed) {
    window_handle handle;
    {
        endpoint window("Wendra之窗 find", [](const message&) { return 0; });
        handle = window.handle();
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(find_window("Wendra之窗 find"), handle);
        // Lookup compares whole titles, so a prefix of the title finds nothing.
        EXPECT_EQ(find_window("Wendra之窗"), 0u) << "titles match exactly";
        EXPECT_TRUE(is_window(handle));
        EXPECT_EQ(window_process_id(handle), ::getpid());

        // Renaming moves the registration: the old title finds nothing and the new one finds the
        // same handle.
        window.set_title("WENDRA_NAVI find");
        EXPECT_EQ(find_window("Wendra之窗 find"), 0u);
        EXPECT_EQ(find_window("WENDRA_NAVI find"), handle);
    }
    EXPECT_EQ(find_window("WENDRA_NAVI find"), 0u);
    EXPECT_FALSE(is_window(handle));
    EXPECT_FALSE(post_message(handle, WM_USER));
    EXPECT_FALSE(send_message(handle, WM_USER, 0, 0, 100ms).has_value());
    send_failure failure = send_failure::none;
    EXPECT_FALSE(send_copydata(handle, 0, 0, "x", 1, 100ms, &failure).has_value());
    // A destroyed window reports not_taken, which is distinct from the timed_out of a busy window
    // in the hung-window test.
    EXPECT_EQ(failure, send_failure::not_taken) << "a missing window is no late answer";
}

// Posts made from another thread wait in the queue of the endpoint's own thread, so they are
// handled only while this thread pumps, in the order they were posted.
TEST(endpoint, posts_arrive_in_order_on_the_owner_thread_with_their_values) {
    std::vector<std::int64_t> got;
    std::vector<std::shared_ptr<int>> values;
    std::thread::id seen_on;
    endpoint window("posts", [&](const message& m) -> std::int64_t {
        seen_on = std::this_thread::get_id();
        got.push_back(m.lparam);
        if (m.value.has_value())
            values.push_back(std::any_cast<std::shared_ptr<int>>(m.value));
        return 0;
    });
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(post_message(window.handle(), WM_USER, 0, i));
        // The last post carries a shared_ptr as its value; the procedure receives it as std::any.
        ASSERT_TRUE(post_message(window.handle(), WM_USER, 0, 200, std::make_shared<int>(42)));
    });
    poster.join();
    ASSERT_TRUE(pump_until([&] { return got.size() == 201; }));
    for (int i = 0; i <= 200; ++i)
        ASSERT_EQ(got[std::size_t(i)], i);
    EXPECT_EQ(seen_on, std::this_thread::get_id());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(*values[0], 42);
    // A use count of 1 means the queue kept no copy of the value after delivery.
    EXPECT_EQ(values[0].use_count(), 1) << "the queue let go of the value";
}

// The sender blocks until the receiver's procedure has run on the receiver's thread: 40 + 2
// answers 42.
TEST(endpoint, send_answers_the_receivers_result_on_its_thread) {
    window_thread other("send target", [](const message& m) -> std::int64_t {
        return m.id == MSG_ADD ? std::int64_t(m.wparam) + m.lparam : -1;
    });
    EXPECT_EQ(send_message(other.handle(), MSG_ADD, 40, 2), 42);
    EXPECT_EQ(other.seen_on, other.thread_id());

    // A window of the calling thread is called at once.
    endpoint own("own", [](const message& m) -> std::int64_t { return m.lparam * 2; });
    // The own window's procedure doubles lparam: 21 gives 42.
    EXPECT_EQ(send_message(own.handle(), WM_USER, 0, 21), 42);
}

// The payload is copied into the message for the receiver; wparam carries the sender's handle (99)
// and kind carries 1.
TEST(endpoint, copydata_is_copied_during_the_call) {
    std::vector<std::uint8_t> seen;
    std::uint32_t kind = 0;
    window_handle sender = 0;
    window_thread other("copydata", [&](const message& m) -> std::int64_t {
        if (m.id != WM_COPYDATA || m.copydata == nullptr)
            return 0;
        seen = m.copydata->bytes;
        kind = m.copydata->kind;
        sender = m.wparam;
        return 1;
    });
    std::vector<std::uint8_t> payload{'U', 0, 'S', 0, 0, 0};
    EXPECT_EQ(send_copydata(other.handle(), 99, 1, payload.data(), payload.size()), 1);
    EXPECT_EQ(seen, payload);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(sender, 99u);

    // One byte over max_copydata_size is refused and returns no answer.
    std::vector<std::uint8_t> too_big(max_copydata_size + 1);
    EXPECT_FALSE(send_copydata(other.handle(), 0, 0, too_big.data(), too_big.size()).has_value());
    // WM_COPYDATA sent with send_message has no payload, so it is refused.
    EXPECT_FALSE(send_message(other.handle(), WM_COPYDATA).has_value()) << "copy data only with its payload";
}

TEST(endpoint, windows_sending_to_each_other_do_not_deadlock) {
    // The main thread's window answers while the main thread waits in its own send.
    endpoint mine("mutual mine", [](const message& m) -> std::int64_t { return std::int64_t(m.wparam) + 1; });
    window_handle mine_handle = mine.handle();
    // Trace: the test sends MSG_ASK_BACK with 4; other sends MSG_ADD with 4 back to mine; mine
    // answers 4 + 1 = 5; other answers 5 * 10 = 50. This only completes if the test thread's
    // waiting send also handles sends made to its windows.
    window_thread other("mutual other", [mine_handle](const message& m) -> std::int64_t {
        if (m.id != MSG_ASK_BACK)
            return 0;
        std::optional<std::int64_t> back = send_message(mine_handle, MSG_ADD, m.wparam);
        return back ? *back * 10 : -1;
    });
    EXPECT_EQ(send_message(other.handle(), MSG_ASK_BACK, 4), 50);
}

TEST(endpoint, send_to_a_hung_window_returns_after_its_timeout) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The procedure blocks on the shared future for WM_USER, so the window thread stays busy until
    // release is set.
    window_thread other("hung", [released](const message& m) -> std::int64_t {
        if (m.id == WM_USER)
            released.wait();
        return 5;
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_message(other.handle(), WM_USER, 0, 0, 200ms).has_value());
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 200ms);
    // The upper bound catches a send that waited for the blocked procedure instead of giving up at
    // its timeout.
    EXPECT_LT(waited, 5s);
    // The window exists but is busy: the sender learns that it was not answered in time.
    send_failure failure = send_failure::none;
    // The copy data waits behind the blocked WM_USER, so it also runs out of time.
    EXPECT_FALSE(send_copydata(other.handle(), 0, 0, "x", 1, 100ms, &failure).has_value());
    EXPECT_EQ(failure, send_failure::timed_out);
    release.set_value();
    // After the release, the queued messages are answered late; the next send must still receive
    // its own answer of 5.
    EXPECT_EQ(send_message(other.handle(), WM_USER + 1), 5) << "the late answer does not confuse the next send";
}

// Records the id of every message it is asked about, and eats only the id given at construction.
class recording_filter : public message_filter {
public:
    explicit recording_filter(std::uint32_t eats) : _eats(eats) {}
    bool pre_translate_message(message& msg) override {
        seen.push_back(msg.id);
        return msg.id == _eats;
    }
    std::vector<std::uint32_t> seen;

private:
    std::uint32_t _eats;
};

// Quits the loop the first time nothing waits, noting what was delivered by then.
class quitting_idle : public idle_handler {
public:
    explicit quitting_idle(const std::vector<std::uint32_t>& delivered) : _delivered(delivered) {}
    bool on_idle() override {
        ++calls;
        // Records how many messages had been delivered when the queue first ran empty.
        delivered_before.push_back(_delivered.size());
        post_quit_message(5);
        return false;
    }
    int calls = 0;
    std::vector<std::size_t> delivered_before;

private:
    // Refers to the test's vector, which must outlive the handler.
    const std::vector<std::uint32_t>& _delivered;
};

// Trace: six posts. last sees all six and eats WM_USER + 2. first sees the other five and eats
// WM_USER + 1. The drop hook drops WM_TIMER. WM_USER + 3, + 9 and + 4 are delivered, and the
// handler of + 9 asks for quit 3.
TEST(message_loop, filters_hook_idle_and_quit_follow_the_loop_shape) {
    std::vector<std::uint32_t> delivered;
    endpoint window("loop", [&](const message& m) -> std::int64_t {
        delivered.push_back(m.id);
        if (m.id == WM_USER + 9)
            post_quit_message(3);
        return 0;
    });
    message_loop loop;
    EXPECT_EQ(message_loop::current(), &loop);
    recording_filter first(WM_USER + 1);
    recording_filter last(WM_USER + 2);
    loop.add_message_filter(&first);
    loop.add_message_filter(&last);
    // first.seen includes WM_TIMER, so the drop hook is consulted only after both filters let a
    // message pass.
    loop.set_drop_hook([](const message& m) { return m.id == WM_TIMER; });

    for (std::uint32_t id : {WM_USER + 1, WM_USER + 2, WM_TIMER, WM_USER + 3, WM_USER + 9, WM_USER + 4})
        post_message(window.handle(), id);
    EXPECT_EQ(testing::run_loop(loop), 3) << "the quit did not end the loop";

    // The last filter added is asked first; an eaten message reaches no other filter.
    EXPECT_EQ(last.seen, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2, WM_TIMER, WM_USER + 3,
                                                      WM_USER + 9, WM_USER + 4}));
    EXPECT_EQ(first.seen, (std::vector<std::uint32_t>{WM_USER + 1, WM_TIMER, WM_USER + 3, WM_USER + 9,
                                                       WM_USER + 4}));
    // Quit waits for the messages posted before it was asked; the hook dropped the timer.
    EXPECT_EQ(delivered, (std::vector<std::uint32_t>{WM_USER + 3, WM_USER + 9, WM_USER + 4}));

    // A quit asked before run ends the next run at once; the loop runs again.
    post_quit_message(9);
    EXPECT_EQ(testing::run_loop(loop), 9) << "the quit asked before did not end the run";
    // WM_QUIT posted to a window ends it too, with wparam as the code.
    delivered.clear();
    // The loop's result is the WM_QUIT's wparam, and WM_QUIT itself never reaches the window
    // procedure.
    post_message(window.handle(), WM_QUIT, 32782);
    // Posted after the WM_QUIT, yet the test expects it to be delivered before the loop ends.
    post_message(window.handle(), WM_USER + 5);
    EXPECT_EQ(testing::run_loop(loop), 32782) << "the posted WM_QUIT did not end the loop";
    EXPECT_EQ(delivered, (std::vector<std::uint32_t>{WM_USER + 5}));
}

// Both posts are delivered before the idle handler runs, so delivered_before ends with 2; the
// handler then ends the loop with code 5.
TEST(message_loop, idle_handlers_run_once_the_queue_is_empty) {
    std::vector<std::uint32_t> delivered;
    endpoint window("idle", [&](const message& m) -> std::int64_t {
        delivered.push_back(m.id);
        return 0;
    });
    message_loop loop;
    quitting_idle idle(delivered);
    loop.add_idle_handler(&idle);
    post_message(window.handle(), WM_USER);
    post_message(window.handle(), WM_USER + 1);
    EXPECT_EQ(testing::run_loop(loop), 5) << "the idle handler did not end the loop";
    EXPECT_EQ(idle.delivered_before.back(), 2u);
    // The first removal finds the handler; the second finds nothing and returns false.
    EXPECT_TRUE(loop.remove_idle_handler(&idle));
    EXPECT_FALSE(loop.remove_idle_handler(&idle));
}

TEST(message_loop, timers_post_one_waiting_message_at_a_time) {
    int ticks = 0;
    endpoint window("timer", [&](const message& m) -> std::int64_t {
        // Only ticks of timer 1011 are counted; the third one ends the loop with code 0.
        if (m.id == WM_TIMER && m.wparam == 1011 && ++ticks == 3)
            post_quit_message(0);
        return 0;
    });
    message_loop loop;
    window.set_timer(1011, 5ms);
    EXPECT_EQ(testing::run_loop(loop), 0) << "the third tick did not come";
    // The timer is killed after the loop, so the tick count stays at 3.
    window.kill_timer(1011);
    EXPECT_EQ(ticks, 3);
}

TEST(message_loop, an_exception_of_a_window_procedure_leaves_run) {
    endpoint window("throws", [](const message& m) -> std::int64_t {
        if (m.id == WM_USER)
            throw std::runtime_error("handler failed");
        return 0;
    });
    message_loop loop;
    post_message(window.handle(), WM_USER);
    // The exception thrown by the procedure passes out of run instead of being swallowed by the
    // loop.
    EXPECT_THROW(testing::run_loop(loop), std::runtime_error);
}

}  // namespace
}  // namespace platform
