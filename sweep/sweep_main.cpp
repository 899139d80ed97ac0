// wen_sweep: the cleaner. One window at a time per user; a second start ends at once.
#include <cstdlib>
#include <iostream>

#include "base/user_folders.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/message_loop.h"
#include "platform/named_mutex.h"
#include "sweep/sweep_settings.h"
#include "sweep/sweep_targets.h"
#include "sweep/sweep_window.h"

namespace {

// The folder the game windows' browser caches pages in when it has no
// per-account one: the user's cache folder, below the program's name.
std::string browser_cache_folder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return std::string(cache) + "/wen_view";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/wen_view";
    return std::string();  // refused by the cleaning
}

}  // namespace

int main() {
    platform::named_mutex single("WENDRA_DOCTOR");
    if (single.already_exists())
        return 0;
    if (!platform::gui::init()) {
        std::cerr << "wen_sweep: no X display" << std::endl;
        return 1;
    }
    platform::gui::use_gtk_message_boxes();

    const wdra::user_folders folders = wdra::find_user_folders(wdra::env_origin::of_process());
    sweep::window_config config;
    config.targets = sweep::product_targets(folders, browser_cache_folder());
    config.service_host = sweep::service_host_setting();

    platform::message_loop loop;
    sweep::sweep_window window(config);
    window.on_closed([] { platform::post_quit_message(0); });
    if (!window.create())
        return 1;
    window.dialog().show();
    return loop.run();
}
