#pragma once
// The cleaning job behind the "一键清理" button: the chosen folders are emptied
// in a fixed order on a thread of its own, and every log line goes to the
// window thread as a posted message, in order; the last one is "清除完成！".

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/endpoint.h"
#include "sweep/folder_sweep.h"

namespace sweep {

struct clean_choices {
    bool temp_data = true;       // "Wendra之窗临时数据"
    bool browser_cache = true;   // "IE缓存"
    bool game_cache = false;     // "Wendra之窗游戏缓存"
};

// The folders of each choice (sweep_targets.h names the product's own).
struct clean_targets {
    std::vector<sweep_target> temp_data;
    std::vector<sweep_target> browser_cache;
    std::vector<sweep_target> game_cache;
};

extern const char* const log_temp_data;      // "正在清除Wendra之窗临时数据..."
extern const char* const log_browser_cache;  // "正在清除IE缓存..."
extern const char* const log_game_cache;     // "正在Wendra之窗游戏缓存..."
extern const char* const log_done;           // "清除完成！"

// What could not be deleted, for the line before "清除完成！"; empty when all went.
std::string left_over_text(const sweep_tally& tally);

// Runs the chosen steps in order on the calling thread; each log line goes to
// `log` as it happens.
void run_cleaning(const clean_choices& choices, const clean_targets& targets,
                  const std::function<void(const std::string&)>& log);

// Message numbers posted to the window: a log line (value: std::string), then
// the end of the cleaning (the button comes back).
constexpr std::uint32_t msg_log_line = 0x0400 + 101;
constexpr std::uint32_t msg_cleaning_done = 0x0400 + 102;
constexpr std::uint32_t msg_probe_done = 0x0400 + 103;  // value: std::string, the service line's text

// One cleaning at a time, run on its own thread; its lines and its end are
// posted to the window. The destructor waits for a cleaning that still runs.
class cleaning_thread {
public:
    explicit cleaning_thread(platform::window_handle window) : _window(window) {}
    ~cleaning_thread();
    cleaning_thread(const cleaning_thread&) = delete;
    cleaning_thread& operator=(const cleaning_thread&) = delete;

    // Starts a cleaning unless one runs (the window disables its button first;
    // this keeps a second click harmless). Answers whether it started.
    bool start(const clean_choices& choices, const clean_targets& targets);
    // Call when msg_cleaning_done arrived: collects the finished thread.
    void finished();

private:
    platform::window_handle _window;
    std::thread _thread;
};

}  // namespace sweep
