// The game window benchmark's main window: a window with the settings' title
// and one tab socket, as the main program shows it, that starts one program
// and keeps it running until SIGINT or SIGTERM.  "tab" starts the game window
// as a tab does (account JSON on the command line, password over the inherited
// pipe) and adopts its plug when it announces itself; "plain" starts any
// program with the given arguments (the bare WebKit program).  Prints the wall
// time in milliseconds right before the start and the started process's id,
// one line: "<ms since the epoch> <pid>"; both programs are timed from there.
// SIGUSR1 hides the tab and SIGUSR2 shows it again, as the main program does
// when another tab is chosen and this one again (its socket hidden or shown,
// 1525 or 1524 posted to the game window); SIGHUP hides the whole main window
// (as to the notification area) and SIGALRM shows it again.
//   bench_view_host <title> tab <game window program> <account JSON> <password>
//   bench_view_host <title> plain <program> [arguments...]
#include <csignal>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "text/text_utls.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace {

volatile std::sig_atomic_t stop_asked = 0;
volatile std::sig_atomic_t visibility_asked = 0;  // 1 hide, 2 show, 3 hide the main window, 4 show it

void ask_stop(int) { stop_asked = 1; }
void ask_hide(int) { visibility_asked = 1; }
void ask_show(int) { visibility_asked = 2; }
void ask_hide_main(int) { visibility_asked = 3; }
void ask_show_main(int) { visibility_asked = 4; }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 3 ? argv[2] : "";
    if ((mode != "tab" || argc != 6) && mode != "plain") {
        std::fprintf(stderr, "usage: %s <title> tab <program> <account JSON> <password>\n"
                             "       %s <title> plain <program> [arguments...]\n", argv[0], argv[0]);
        return 2;
    }
    if (!platform::gui::init()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    std::signal(SIGINT, ask_stop);
    std::signal(SIGTERM, ask_stop);
    std::signal(SIGUSR1, ask_hide);
    std::signal(SIGUSR2, ask_show);
    std::signal(SIGHUP, ask_hide_main);
    std::signal(SIGALRM, ask_show_main);

    platform::message_loop loop;
    platform::gui::window_style style;
    style.title = mb_to_wide(argv[1], cp_utf8);
    style.place = {0, 0, 1024, 768};
    std::unique_ptr<platform::gui::window> window = platform::gui::window::create(style);
    platform::gui::socket_host tab(*window, {5, 50, 1019, 763});
    window->show();

    platform::start_options options;
    std::vector<std::string> args;
    if (mode == "tab") {
        args.push_back(argv[4]);
        options.secret = argv[5];
    } else {
        args.assign(argv + 4, argv + argc);
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    platform::process child = platform::process::start(argv[3], args, options);
    if (!child) {
        std::fprintf(stderr, "cannot start %s\n", argv[3]);
        return 1;
    }
    std::printf("%lld %d\n", started_ms, static_cast<int>(child.id()));
    std::fflush(stdout);

    platform::window_handle view = 0;
    window->set_handler([&](const platform::message& m, std::int64_t& result) {
        if (m.id == platform::WM_NAVI_CREATED && m.sender_pid == child.id()) {
            view = static_cast<platform::window_handle>(m.wparam);
            tab.adopt(static_cast<unsigned long>(m.lparam));
            result = 1;
            return true;
        }
        if (m.id == platform::WM_COPYDATA) {  // the game window's commands: taken, not acted on
            result = 1;
            return true;
        }
        if (m.id == platform::WM_TIMER && m.wparam == 1) {
            if (stop_asked || child.wait_for(std::chrono::milliseconds(0)).has_value())
                platform::post_quit_message(0);
            if (const int asked = visibility_asked) {
                visibility_asked = 0;
                if (asked == 1) {
                    tab.hide();
                    if (view)
                        platform::post_message(view, platform::WM_NAVI_HIDE);
                } else if (asked == 2) {
                    tab.show();
                    if (view)
                        platform::post_message(view, platform::WM_NAVI_SHOW);
                } else if (asked == 3) {
                    window->hide();
                } else {
                    window->show();
                }
                static const char* const said[] = {"", "hidden", "shown", "main hidden", "main shown"};
                std::printf("%s\n", said[asked]);
                std::fflush(stdout);
            }
            return true;
        }
        return false;
    });
    window->set_timer(1, 50);
    loop.run();
    child.terminate(std::chrono::seconds(10));
    return 0;
}
