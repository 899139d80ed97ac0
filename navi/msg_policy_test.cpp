/*
 * Drives msg_thinning through a fixture whose settings, list and clock are members the tests
 * change between calls. The tests cover step thinning while visible, the max delay while hidden
 * and its restart after the window is shown, the policy switched off, listed games with exact list
 * matching, and the tick wrap in both policies.
 */
#include "navi/msg_policy.h"

#include <gtest/gtest.h>

#include "platform/messages.h"

namespace {

struct thinning_fixture : ::testing::Test {
    wdra::window_state state;
    // A step of 100 ms and a max delay of 1000 ms.
    wdra::cpu_settings cpu{true, 100, 1000};
    // The empty piece between the bars must not match an empty game name.
    std::wstring un_op = L"rose||kaka";
    std::uint32_t now = 5000;
    int settings_reads = 0;

    wdra::msg_thinning make(const std::wstring& game) {
        return wdra::msg_thinning(
            game, &state,
            [this] {
                ++settings_reads;
                return cpu;
            },
            [this] { return un_op; }, [this] { return now; });
    }
};

TEST_F(thinning_fixture, VisibleWindowPassesOneTimerPerStep) {
    wdra::msg_thinning t = make(L"qqfarm");
    EXPECT_FALSE(t.drop(platform::WM_TIMER));  // first pass
    now += 100;
    // Exactly 100 ms after the last pass is not more than the step.
    EXPECT_TRUE(t.drop(platform::WM_TIMER));  // at most the step: refused
    EXPECT_TRUE(t.drop(platform::WM_USER + 1));
    EXPECT_FALSE(t.drop(platform::WM_PAINT));  // not a timer
    now += 1;
    EXPECT_FALSE(t.drop(platform::WM_USER + 1));
    // The settings were read only once, at the first timer.
    EXPECT_EQ(settings_reads, 1);
}

TEST_F(thinning_fixture, HiddenWindowKeepsTimersForTheMaxDelayOnly) {
    wdra::msg_thinning t = make(L"qqfarm");
    state.hidden = true;
    EXPECT_FALSE(t.drop(platform::WM_TIMER));  // deep timer starts
    now += 1000;
    EXPECT_FALSE(t.drop(platform::WM_TIMER));
    now += 1;
    // 1001 ms after the deep window started, timers are refused.
    EXPECT_TRUE(t.drop(platform::WM_TIMER));
    now += 100000;
    EXPECT_TRUE(t.drop(platform::WM_TIMER));
    state.hidden = false;  // shown: the normal policy again
    // The normal policy has not let a timer pass in this test, so this tick is far past its step.
    EXPECT_FALSE(t.drop(platform::WM_TIMER));
    state.hidden = true;  // hidden again: a new deep timer
    now += 10;
    // The state was back to 1, so the deep window starts again at this tick.
    EXPECT_FALSE(t.drop(platform::WM_TIMER));
}

TEST_F(thinning_fixture, PolicyOffNeverDropsWhileVisible) {
    cpu.policy_enable = false;
    wdra::msg_thinning t = make(L"qqfarm");
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(t.drop(platform::WM_TIMER));
}

TEST_F(thinning_fixture, ListedGamesKeepEveryTimer) {
    wdra::msg_thinning t = make(L"kaka");
    state.hidden = true;
    now += 0;
    t.drop(platform::WM_TIMER);
    now += 5000;
    EXPECT_FALSE(t.drop(platform::WM_TIMER));
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"rose", false}, {L"kaka", false}, {L"Rose", true}, {L"", true}, {L"ros", true}, {L"qqfarm", true}};
    for (const auto& c : cases)
        EXPECT_EQ(wdra::is_throttled_game(L"rose||kaka|", c.first), c.second);
}

TEST(Policies, TickWrapIsUnsigned) {
    int state = 1;
    wdra::to_deep_policy deep(1000);
    EXPECT_TRUE(deep.allow(0xFFFFFF00u, state));
    EXPECT_EQ(state, 2);
    EXPECT_TRUE(deep.allow(0x100u, state));  // 512 ms later across the wrap
    // 0x500 is 1536 ms after the start, beyond the limit of 1000.
    EXPECT_FALSE(deep.allow(0x500u, state));
    wdra::normal_sleep_policy normal(100);
    EXPECT_TRUE(normal.allow(0xFFFFFFF0u, state));
    EXPECT_EQ(state, 1);
    // 0x40 - 0xFFFFFFF0 is 0x50, which is 80 ms, so the timer is refused; at 0x60 the gap is 112
    // ms and it passes.
    EXPECT_FALSE(normal.allow(0x40u, state));
    EXPECT_TRUE(normal.allow(0x60u, state));
}

}  // namespace
