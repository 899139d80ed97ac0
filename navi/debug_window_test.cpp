/*
 * Checks debug_window_log against a trace window that platform::endpoint opens under
 * debug_window_title. Without the window the call does nothing; with it the handler gets one
 * WM_COPYDATA of kind 0 holding the exact bytes; once the endpoint's scope ends, nothing arrives.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "navi/shell_utls.h"
#include "navi/test_runtime.h"
#include "platform/endpoint.h"
#include "platform/message_loop.h"
#include "platform/messages.h"

namespace {

TEST(DebugWindowLog, TheTraceWindowGetsTheBytesAndWithoutItNothingHappens) {
    debug_window_log("nobody listens");  // no window: nothing, no error

    std::vector<std::pair<std::uint32_t, std::string>> got;
    {
        platform::endpoint trace(debug_window_title, [&](const platform::message& m) -> std::int64_t {
            if (m.id == platform::WM_COPYDATA && m.copydata)
                got.emplace_back(m.copydata->kind,
                                 std::string(m.copydata->bytes.begin(), m.copydata->bytes.end()));
            return 1;
        });
        // Sixteen bytes with a zero inside, given by explicit length, show that the text is sent
        // by size and not cut at the zero byte.
        debug_window_log(std::string("Cache\xc4\xbf:/tmp/x\0y", 16));
    }
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0u, got[0].first);
    EXPECT_EQ(std::string("Cache\xc4\xbf:/tmp/x\0y", 16), got[0].second);

    debug_window_log("gone again");
    EXPECT_EQ(1u, got.size());
}

}  // namespace
