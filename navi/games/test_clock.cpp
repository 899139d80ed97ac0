/*
 * Starts the installation's wen_clock for a test and stops it with SIGTERM so it quits as a
 * session end would; it is killed only if it has not exited within ten seconds.
 */
#include "navi/games/test_clock.h"

#include <signal.h>

#include <chrono>

namespace navi_test {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

fs::path clock_data(const space& s) {
    return fs::exists(s.root / "Bin" / "wendra") ? s.appdata() / "_userdata" : s.root / "Bin";
}

running_clock::running_clock(const space& s) : process(platform::process::start(s.program("wen_clock"), {})) {}

running_clock::~running_clock() {
    if (!process)
        return;
    ::kill(process.id(), SIGTERM);
    if (!process.wait_for(10s))
        process.terminate(10s);
}

}  // namespace navi_test
