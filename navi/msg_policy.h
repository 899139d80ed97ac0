// The timer thinning of the game window's message loop.
//
// The page's own timers and animations do not pass through this loop: they run
// in the browser engine's web process, which slows them itself while the view
// is unmapped (a hidden tab: intervals about once a second, no animation
// frames; bench/view/hidden_run.sh).  What this thins are the window's own
// timer messages (WM_TIMER, and WM_USER + 1).  While the window is visible and
// the settings' "cpu_policy_enable" is on, one passes per "cpu_filter_step"
// milliseconds; once the window is hidden, they pass for "cpu_max_delay"
// milliseconds more and then not at all until it is shown.  Games listed in
// the game addresses' "un_op_games" keep every timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace wdra {

// The window's visibility flags, shared by the window, its idle handler and the
// loop's thinning (window thread only).
struct window_state {
    bool hidden = false;       // 1525 or 1528; cleared by 1524
    bool hidden_deep = false;  // 1528; cleared by 1524
    bool active = true;        // 1524 sets, 1525 and 1528 clear, 2038 sets from wParam
};

struct cpu_settings {
    bool policy_enable = false;  // "cpu_policy_enable"
    std::uint32_t filter_step = 0;  // "cpu_filter_step", ms
    std::uint32_t max_delay = 0;    // "cpu_max_delay", ms
};

// Whether the game's timers may be dropped: false when `game` equals one
// non-empty piece of the "|" list `un_op_games` exactly.
bool is_throttled_game(const std::wstring& un_op_games, const std::wstring& game);

class policy {
public:
    virtual ~policy() = default;
    // Whether a timer message may pass at tick `now` (ms, wrapping).
    virtual bool allow(std::uint32_t now, int& state) = 0;
};

// Hidden: timers pass for `limit` ms after the first one seen hidden.
class to_deep_policy : public policy {
public:
    explicit to_deep_policy(std::uint32_t limit) : _limit(limit) {}
    bool allow(std::uint32_t now, int& state) override;

private:
    std::uint32_t _limit;
    std::uint32_t _start = 0;
};

// Visible: one timer per `step` ms.
class normal_sleep_policy : public policy {
public:
    explicit normal_sleep_policy(std::uint32_t step) : _step(step) {}
    bool allow(std::uint32_t now, int& state) override;

private:
    std::uint32_t _step;
    std::uint32_t _last = 0;
};

// Chooses the policy by the window's state; state 1 normal, 2 deep.
class policy_chooser {
public:
    explicit policy_chooser(const cpu_settings& settings)
        : _settings(settings), _deep(settings.max_delay), _normal(settings.filter_step) {}
    bool allow(const window_state& window, std::uint32_t now);
    int state() const { return _state; }

private:
    cpu_settings _settings;
    to_deep_policy _deep;
    normal_sleep_policy _normal;
    int _state = 1;
};

// The loop's drop decision for one posted message.
class msg_thinning {
public:
    // settings: read once, at the first timer message; un_op_games: read on
    // every refused one; ticks: a steady millisecond clock.
    msg_thinning(std::wstring game, const window_state* window, std::function<cpu_settings()> settings,
                 std::function<std::wstring()> un_op_games, std::function<std::uint32_t()> ticks);
    // True: the message is dropped (not dispatched, idle not re-armed).
    bool drop(std::uint32_t msg);

private:
    std::wstring _game;
    const window_state* _window;
    std::function<cpu_settings()> _settings;
    std::function<std::wstring()> _un_op_games;
    std::function<std::uint32_t()> _ticks;
    std::unique_ptr<policy_chooser> _chooser;
};

}  // namespace wdra
