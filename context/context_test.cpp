/*
 * Tests both contexts: the process-wide map's copy on get and its error for unknown keys, and the
 * per-thread table when a thread has no map, when a key is absent, across threads and under
 * concurrent use. Thread maps are keyed by thread id, and gtest runs every test on the same
 * thread. For that reason ThreadContextTest empties the whole table around each test, so a map
 * left by one test cannot show in the next.
 */
#include "context/context.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "unilog/err_def.h"

namespace wdra {
namespace {

// Runs `body` on a new thread and waits for it.
template <class F>
void on_other_thread(F body) {
    // Joining before returning lets the caller check state the body left.
    std::thread t(body);
    t.join();
}

std::wstring message_of_get(const std::wstring& key) {
    try {
        thread_context::get(key);
    } catch (const logic_err& e) {
        return e.message();
    }
    return L"<no error>";
}

class ThreadContextTest : public ::testing::Test {
protected:
    void SetUp() override { thread_context::clear_all(); }
    void TearDown() override { thread_context::clear_all(); }
};

TEST(ContextTest, GetReturnsCopyOfWrittenValueAndThrowsForMissingKey) {
    int record = 7;
    // The map stores the pointer itself, not the int: any_cast<int*> gives back &record.
    context::set(L"main_conf", &record);
    EXPECT_EQ(&record, boost::any_cast<int*>(context::get(L"main_conf")));

    // The replacement has another type, and any_cast must name the type now stored.
    context::set(L"main_conf", std::wstring(L"replaced"));
    EXPECT_EQ(L"replaced", boost::any_cast<std::wstring>(context::get(L"main_conf")));

    try {
        context::get(L"never_written");
        FAIL() << "expected logic_err";
    } catch (const logic_err& e) {
        EXPECT_STREQ(L"can't found data from context, key:never_written\n", e.message());
    }
}

TEST_F(ThreadContextTest, GetOnThreadWithoutMapThrows) {
    // No set on this thread yet, so get throws while has and remove report nothing.
    EXPECT_EQ(L"不存在 [xlog]变量", message_of_get(L"xlog"));
    EXPECT_FALSE(thread_context::has(L"xlog"));
    EXPECT_FALSE(thread_context::remove(L"xlog"));
}

TEST_F(ThreadContextTest, AbsentKeyOnThreadWithMapIsEnteredEmpty) {
    thread_context::set(L"a", 1);
    // get enters the missing key empty, so has turns true afterwards.
    EXPECT_TRUE(thread_context::get(L"missing").empty());
    EXPECT_TRUE(thread_context::has(L"missing"));

    // remove reports whether the thread has a map, not whether the key was there.
    EXPECT_TRUE(thread_context::remove(L"not_there"));
    EXPECT_TRUE(thread_context::remove(L"a"));
    EXPECT_FALSE(thread_context::has(L"a"));
}

TEST_F(ThreadContextTest, EachThreadKeepsItsOwnValue) {
    thread_context::set(L"xlog", std::string("main"));
    // A new thread has its own id and so no map, even though the main thread has "xlog".
    on_other_thread([] {
        EXPECT_FALSE(thread_context::has(L"xlog"));
        thread_context::set(L"xlog", std::string("worker"));
        EXPECT_EQ("worker", boost::any_cast<std::string>(thread_context::get(L"xlog")));
        // clear on the worker drops only the worker's map; the main thread still reads "main"
        // below.
        thread_context::clear();
        EXPECT_FALSE(thread_context::has(L"xlog"));
    });
    EXPECT_EQ("main", boost::any_cast<std::string>(thread_context::get(L"xlog")));

    thread_context::set(L"xlog", std::string("again"));
    EXPECT_EQ("again", boost::any_cast<std::string>(thread_context::get(L"xlog")));
}

TEST_F(ThreadContextTest, ClearAllFromAnyThreadDropsEveryMap) {
    thread_context::set(L"k", 1);
    // clear_all from any thread drops every thread's map, the caller's or not.
    on_other_thread([] { thread_context::clear_all(); });
    EXPECT_EQ(L"不存在 [k]变量", message_of_get(L"k"));

    thread_context::set(L"k", 2);
    EXPECT_EQ(2, boost::any_cast<int>(thread_context::get(L"k")));
}

TEST_F(ThreadContextTest, ConcurrentThreadsDoNotMix) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] {
            for (int n = 0; n < 200; ++n) {
                thread_context::set(L"n", i * 1000 + n);
                // Each thread reads back its own latest number, i*1000+n, which no other thread
                // writes. A failing ASSERT_EQ only leaves the lambda, but it still fails the test.
                ASSERT_EQ(i * 1000 + n, boost::any_cast<int>(thread_context::get(L"n")));
            }
            thread_context::clear();
        });
    }
    for (auto& t : threads)
        t.join();
}

}  // namespace
}  // namespace wdra
