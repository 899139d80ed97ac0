// The main program's background work that lives in the update library (version
// checks, the upgrade of the knowledge data and the clock, the game-data refresh
// and the QZone probe), reached through these hooks so the windows do not depend
// on how that work is done.  default_background_hooks() fills them with the
// update library's tasks when it is built in; an empty hook does nothing.
#pragma once

#include <functional>

namespace platform {
class message_loop;
}

namespace wdra {

struct background_hooks {
    // The four start-up tasks: QZone probe, knowledge and clock version checks,
    // game-data refresh (not manual).
    std::function<void()> startup_tasks;
    // The knowledge and clock version checks (they end in neo::sig_version_check_done).
    std::function<void()> check_versions;
    // A manual game-data refresh (it ends in neo::sig_gamedata_updated).
    std::function<void()> refresh_gamedata;
    // Runs the upgrade dialog on the loop until it ends; -1 when it cannot be made.
    std::function<int(platform::message_loop&)> run_upgrade_dialog;
};

background_hooks default_background_hooks();

}  // namespace wdra
