// wen_clock: the alarm clock. One instance per session: a second start shows
// the first one's window and ends; and one per reminders file: a clock of
// another session on the same file says so and ends.
#include <cstdio>
#include <exception>

#include "text/text_utls.h"
#include "clock/clock_app.h"
#include "clock/data_lock.h"
#include "platform/end_signals.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/named_mutex.h"
#include "platform/runtime_folder.h"
#include "platform/system.h"

WENDRA_FILE_VERSION_MARKER("1.0.0.1");

int main(int argc, char** argv) {
    // Its locks and windows live in the runtime folder: one that another user made first ends the clock here.
    const std::string folder_problem = platform::runtime_folder_problem();
    if (!folder_problem.empty()) {
        std::fprintf(stderr, "wen_clock: %s; the clock ends\n", folder_problem.c_str());
        return 1;
    }
    try {
        platform::named_mutex single("WENDRA_CLOCK_MUTEX");
        if (single.already_exists()) {
            if (const platform::window_handle first = platform::find_window(wclk::kClockTitle))
                platform::post_message(first, platform::WM_CLOCK_SHOW_MAIN);
            return 0;
        }
        if (!platform::gui::init()) {
            std::fprintf(stderr, "wen_clock: no display\n");
            return 1;
        }
        platform::gui::use_gtk_message_boxes();
        const wclk::TSysConf::origin origin = wclk::TSysConf::origin::of_process();
        wclk::TClockApp::options o;
        o.paths = wclk::TSysConf::Paths(origin);
        platform::message_loop loop;
        // The one-instance mutex is the session's: a clock of another session
        // may use the same reminders file.
        const wclk::TDataLock data_lock(o.paths.DataFile);
        if (data_lock.Taken()) {
            std::fprintf(stderr, "wen_clock: %s is in use by another clock; this one ends\n", o.paths.DataFile.c_str());
            const platform::end_signal_watch end_watch;  // a session's end closes the box
            platform::gui::set_program_icon(o.paths.Icon);
            platform::message_box(wclk::DataTakenNotice(o.paths.DataFile), wclk::kClockTitle,
                                  platform::box_buttons::ok, platform::box_icon::warning);
            return 0;
        }
        if (!data_lock.Held())
            std::fprintf(stderr, "wen_clock: %s; the clock runs without the lock\n", data_lock.Why().c_str());
        wclk::TSysConf::RemoveLeftovers(o.paths);
        o.app_dir = wclk::TSysConf::AppDir(origin);
        o.program_file = origin.program_file;
        wclk::TClockApp app(o);
        // A session that ends (logout, shutdown) ends the clock as its "退出"
        // does: the saves posted before run, the shared handle is withdrawn;
        // a box of the start ends at once.
        platform::end_signal_watch end_watch([&app](int) { app.Exit(); });
        if (!app.Start())
            return 1;
        return loop.run();
    } catch (const std::exception& e) {
        platform::message_box(e.what(), "Wendra小闹钟", platform::box_buttons::ok, platform::box_icon::error);
        return 1;
    }
}
