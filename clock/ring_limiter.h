// The sound limit of one ring: a thread that, every second until the limit
// passes, asks the main window to start the sound again (LoopPlay) and at
// the end to stop it (LimitRing). Each ring has its own sequence number,
// carried in wParam, so that the window ignores what an older ring's thread
// still asks after a new ring began.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/endpoint.h"

namespace wclk {

// The three settings the thread reads at each use; the window thread stores them.
struct TRingSettings {
    std::atomic<bool> LimitRing{false};
    std::atomic<int> LimitRingSec{5};
    std::atomic<bool> LoopPlay{false};
};

class TRingLimiter {
public:
    TRingLimiter(platform::window_handle window, const TRingSettings& settings);
    ~TRingLimiter();  // ends the running thread
    TRingLimiter(const TRingLimiter&) = delete;
    TRingLimiter& operator=(const TRingLimiter&) = delete;

    // Ends the thread of the previous ring (it sends nothing more) and starts
    // one for a new ring; answers the new ring's sequence number.
    std::uint64_t Start();
    // Ends the running thread, if any.
    void Stop();
    // True when wParam names the current ring (a request to act on).
    bool IsCurrent(std::uint64_t sequence) const { return sequence != 0 && sequence == _current; }

private:
    void run(std::uint64_t sequence);

    platform::window_handle _window;
    const TRingSettings& _settings;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::uint64_t _stop_up_to = 0;  // threads with a sequence up to this end
    std::uint64_t _current = 0;
    std::thread _thread;
};

}  // namespace wclk
