/*
 * Builds the hooks the main program calls for its background work. Whether a hook is filled is
 * decided at compile time. When the update library's headers are present, the task hooks fire that
 * library's tasks as realtime tasks on neo::sig_task. When the upgrade dialog header is present,
 * the dialog hook calls it. Any hook left unset stays an empty std::function.
 */
#include "corvel/background_hooks.h"

#include <boost/make_shared.hpp>

#include "base/neo.h"

#if __has_include("corvel/version_check.h") && __has_include("corvel/gamedata_task.h")
#include "corvel/gamedata_task.h"
#include "corvel/version_check.h"
#define WENDRA_HAS_BACKGROUND_TASKS 1
#endif
#if __has_include("corvel/upgrade_dlg.h")
#include "corvel/upgrade_dlg.h"
#define WENDRA_HAS_UPGRADE_DIALOG 1
#endif

namespace wdra {

namespace {
template <class T, class... A>
void fire(A... args) {
    // Every call builds a fresh task from the given arguments and fires it at once, so repeated
    // hook calls queue repeated tasks.
    neo::ins()->sig_task(boost::make_shared<T>(args...), task_def::realtime);
}
}  // namespace

background_hooks default_background_hooks() {
    background_hooks h;
#ifdef WENDRA_HAS_BACKGROUND_TASKS
    h.startup_tasks = []() {
        fire<check_qzone_env_task>();
        fire<check_knowledge_ver_task>();
        fire<check_clock_ver_task>();
        // Start-up passes false to the game-data task, while refresh_gamedata passes true for the
        // manual refresh.
        fire<upgrade_gamedatas_task>(false);
    };
    h.check_versions = []() {
        fire<check_knowledge_ver_task>();
        fire<check_clock_ver_task>();
    };
    h.refresh_gamedata = []() { fire<upgrade_gamedatas_task>(true); };
#endif
#ifdef WENDRA_HAS_UPGRADE_DIALOG
    h.run_upgrade_dialog = [](platform::message_loop& loop) { return run_upgrade_dialog(loop); };
#endif
    return h;
}

}  // namespace wdra
