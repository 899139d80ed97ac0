/*
 * Decides which timer messages of the window loop are dropped. msg_thinning::drop lets every other
 * message through; at the first timer it builds a policy_chooser from the settings and then asks
 * it with the window state and the current tick. On a refusal the message is dropped unless the
 * game is listed. The chooser sends hidden windows to the deep policy, and visible ones to the
 * step policy only when the policy is enabled. Both policies share the chooser's state value,
 * which restarts the deep window on each new hiding.
 */
#include "navi/msg_policy.h"

#include "base/conf_def.h"
#include "platform/messages.h"

namespace wdra {

bool is_throttled_game(const std::wstring& un_op_games, const std::wstring& game) {
    return !game_urls::is_listed(un_op_games, game);
}

bool to_deep_policy::allow(std::uint32_t now, int& state) {
    if (state != 2) {
        state = 2;
        // Any state other than 2 means a new hiding, so the window of limit ms starts at this
        // tick.
        _start = now;
    }
    // Unsigned subtraction survives the wrap: 0x100 - 0xFFFFFF00 is 0x200, which is 512 ms.
    return static_cast<std::uint32_t>(now - _start) <= _limit;
}

bool normal_sleep_policy::allow(std::uint32_t now, int& state) {
    state = 1;
    // A timer passes only after more than step ms: with step 100 and the last pass at 5000, 5100
    // is refused and 5101 passes.
    if (static_cast<std::uint32_t>(now - _last) <= _step)
        return false;
    _last = now;
    return true;
}

bool policy_chooser::allow(const window_state& window, std::uint32_t now) {
    if (window.hidden)
        return _deep.allow(now, _state);
    if (_settings.policy_enable)
        return _normal.allow(now, _state);
    _state = 1;
    return true;
}

msg_thinning::msg_thinning(std::wstring game, const window_state* window, std::function<cpu_settings()> settings,
                           std::function<std::wstring()> un_op_games, std::function<std::uint32_t()> ticks)
    : _game(std::move(game)),
      _window(window),
      _settings(std::move(settings)),
      _un_op_games(std::move(un_op_games)),
      _ticks(std::move(ticks)) {}

bool msg_thinning::drop(std::uint32_t msg) {
    if (msg != platform::WM_TIMER && msg != platform::WM_USER + 1)
        return false;
    // The settings are read only here, once.
    if (!_chooser)
        _chooser.reset(new policy_chooser(_settings()));
    if (_chooser->allow(*_window, _ticks()))
        return false;
    // The list is read again on every refusal, so edits to it take effect at once.
    return is_throttled_game(_un_op_games(), _game);
}

}  // namespace wdra
