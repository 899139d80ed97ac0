// Test support: the installation's alarm clock (wen_clock) running beside a
// game window, and the file it keeps its reminders in.
#pragma once

#include <boost/filesystem.hpp>

#include "navi/test_space.h"
#include "platform/process.h"

namespace navi_test {

// The folder the installation's clock keeps its reminders in: the user's data beside a main program, else the
// clock's own folder.
boost::filesystem::path clock_data(const space& s);

// Started at construction; ended as a session ends it, so that its quit withdraws the handle it published (a killed
// clock leaves it in shared memory).
struct running_clock {
    platform::process process;
    explicit running_clock(const space& s);
    ~running_clock();
    running_clock(const running_clock&) = delete;
    running_clock& operator=(const running_clock&) = delete;
};

}  // namespace navi_test
