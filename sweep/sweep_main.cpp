// wen_sweep: the cleaner. One window at a time per user; a second start ends at once.
#include <iostream>

#include "base/user_folders.h"
#include "navi/navi_paths.h"
#include "platform/end_signals.h"
#include "platform/gui/browser_env.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/named_mutex.h"
#include "platform/runtime_folder.h"
#include "sweep/sweep_settings.h"
#include "sweep/sweep_targets.h"
#include "sweep/sweep_window.h"
#include "text/text_utls.h"

int main() {
    // Its lock and window live in the runtime folder: one that another user made first ends the cleaner here.
    const std::string folder_problem = platform::runtime_folder_problem();
    if (!folder_problem.empty()) {
        std::cerr << "wen_sweep: " << folder_problem << "; the cleaner ends" << std::endl;
        return 1;
    }
    platform::named_mutex single("WENDRA_DOCTOR");
    if (single.already_exists())
        return 0;
    if (!platform::gui::init()) {
        std::cerr << "wen_sweep: no X display" << std::endl;
        return 1;
    }
    platform::gui::use_gtk_message_boxes();

    const wdra::user_folders folders = wdra::find_user_folders(wdra::env_origin::of_process());
    // The cache the game windows of these folders use.
    const wdra::browser_roots browser = wdra::browser_roots_of(folders);
    platform::gui::set_default_browser_folders(wide_to_mb(browser.data, cp_utf8), wide_to_mb(browser.cache, cp_utf8));
    sweep::window_config config;
    config.targets = sweep::product_targets(folders, platform::gui::default_browser_cache_folder());
    config.service_host = sweep::service_host_setting();
    config.browser_version = platform::gui::browser_engine_version();
    config.icon = wide_to_mb(folders.conf().res_path() + L"icons/wen_sweep.png", cp_utf8);

    platform::message_loop loop;
    sweep::sweep_window window(config);
    window.on_closed([] { platform::post_quit_message(0); });
    // A desktop's end (logout, shutdown, Ctrl+C in a terminal) closes the window as its close button does; it is
    // watched before the window can be found, and one that comes before the window stands ends the loop at once.
    platform::end_signal_watch ends([&window](int) {
        if (!platform::post_message(window.dialog().handle(), platform::gui::wm::close))
            platform::post_quit_message(0);
    });
    if (!window.create())
        return 1;
    window.dialog().show();
    return loop.run();
}
