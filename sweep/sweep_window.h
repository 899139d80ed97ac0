#pragma once
// The cleaner's one window ("Wendra医生"): the machine summary, three cleaning
// choices and the "一键清理" button on the first page, a help text on the
// second, progress in the status bar. A thin view over the cleaning job and
// the probe, which run on threads of their own and post back to it.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/gui/dialog.h"
#include "sweep/cleaner.h"
#include "sweep/machine_summary.h"
#include "sweep/service_probe.h"

namespace sweep {

// Control ids of the window.
enum window_id : int {
    id_pages = 100,
    id_log = 101,
    id_temp_data = 102,
    id_browser_cache = 103,
    id_game_cache = 104,
    id_clean = 105,
    id_help = 106,
    id_status = 107,
};

struct window_config {
    clean_targets targets;
    std::string service_host;     // empty: the probe does not run
    std::string browser_version;  // the summary's browser line
    std::string icon;             // the cleaner's icon (a picture file), empty for none
    std::chrono::milliseconds probe_timeout = sweep::probe_timeout;
};

class sweep_window {
public:
    explicit sweep_window(window_config config);
    // Waits for a probe or a cleaning that still runs.
    ~sweep_window();
    sweep_window(const sweep_window&) = delete;
    sweep_window& operator=(const sweep_window&) = delete;

    // Makes the window (hidden) with its summary and starts the probe.
    bool create();
    platform::gui::dialog& dialog() { return *_dialog; }

    // Called when the window was closed.
    void on_closed(std::function<void()> f) { _closed = std::move(f); }

private:
    bool handle(const platform::message& msg, int64_t& result);
    void start_cleaning();
    void log_line(const std::string& line);

    window_config _config;
    std::unique_ptr<platform::gui::dialog> _dialog;
    std::unique_ptr<cleaning_thread> _cleaning;
    std::thread _probe;
    summary_values _summary;
    bool _summary_shown = true;  // the log area still shows the summary (no cleaning yet)
    bool _log_empty = true;
    std::function<void()> _closed;
};

// The window's table of controls.
platform::gui::dialog_spec window_spec();

}  // namespace sweep
