/*
 * Runs one thread per ring that posts a replay request each second while LoopPlay is set, and a
 * stop request when LimitRingSec passes while LimitRing is set. Start always calls Stop before
 * raising the sequence, so at most one thread runs at a time. The mutex guards _stop_up_to and
 * serves the condition variable's wait.
 */
#include "clock/ring_limiter.h"

#include <chrono>

#include "platform/messages.h"
#include "platform/system.h"

namespace wclk {

TRingLimiter::TRingLimiter(platform::window_handle window, const TRingSettings& settings)
    : _window(window), _settings(settings) {}

TRingLimiter::~TRingLimiter() { Stop(); }

void TRingLimiter::Stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Marking every sequence up to the current one as stopped makes the running thread's wait
        // predicate true, so it leaves without posting anything more.
        _stop_up_to = _current;
    }
    _wake.notify_all();
    // The thread wakes at once and sends nothing more, so this is short.
    if (_thread.joinable())
        _thread.join();
}

std::uint64_t TRingLimiter::Start() {
    Stop();
    // Sequences start at 1, so a wParam of 0 never names a ring in IsCurrent.
    const std::uint64_t sequence = ++_current;
    _thread = std::thread([this, sequence] { run(sequence); });
    return sequence;
}

void TRingLimiter::run(std::uint64_t sequence) {
    const std::uint32_t start = platform::tick_count();
    std::unique_lock<std::mutex> lock(_mutex);
    auto stopped = [&] { return _stop_up_to >= sequence; };
    for (;;) {
        // The settings are read again on each pass, so a changed limit applies within a second. A
        // negative limit ends the loop at once.
        const long long limit = static_cast<long long>(_settings.LimitRingSec.load()) * 1000;
        if (limit < 0 || platform::tick_count() - start > limit)
            break;
        if (stopped())
            return;
        if (_settings.LoopPlay.load())
            platform::post_message(_window, platform::WM_CLOCK_REPLAY_RING, sequence);
        if (_wake.wait_for(lock, std::chrono::seconds(1), stopped))
            return;
    }
    if (!stopped() && _settings.LimitRing.load())
        platform::post_message(_window, platform::WM_CLOCK_STOP_RING, sequence);
}

}  // namespace wclk
