/*
 * Sends each end signal to the test process and checks that a watch turns it into a loop quit with
 * 128 + the signal. It then checks that the default action returns once the watch is destroyed. A
 * second test sends SIGTERM from another thread and checks that the action still runs on the
 * loop's thread.
 */
#include "platform/end_signals.h"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/message_loop.h"
#include "platform/test_support.h"

namespace platform {
namespace {

// Passing null as the new action only reads the current disposition.
bool default_action(int sig) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler == SIG_DFL;
}

TEST(EndSignalWatch, EachEndSignalQuitsTheLoopWithItsNumberAndTheDefaultComesBackAfter) {
    for (int sig : end_signals) {
        SCOPED_TRACE(sig);
        message_loop loop;
        {
            end_signal_watch watch;
            ::kill(::getpid(), sig);  // the process is not ended: the loop ends
            // The signal waits in the source until run_loop iterates the context.
            EXPECT_EQ(testing::run_loop(loop), 128 + sig) << "the signal did not end the loop within 10 s";
        }
        EXPECT_TRUE(default_action(sig));
    }
}

TEST(EndSignalWatch, TheActionRunsOnTheLoopsThreadAndMayPostTheProgramsOwnQuit) {
    message_loop loop;
    const std::thread::id loop_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    int seen = 0;
    end_signal_watch watch([&](int sig) {
        ran_on = std::this_thread::get_id();
        seen = sig;
        post_quit_message(7);
    });
    // Sent from another thread, as a desktop's signal may land on any thread of the process.
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    EXPECT_EQ(testing::run_loop(loop), 7) << "the signal's action did not end the loop within 10 s";
    EXPECT_EQ(seen, SIGTERM);
    EXPECT_EQ(ran_on, loop_thread);
}

}  // namespace
}  // namespace platform
