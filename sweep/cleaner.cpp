/*
 * Runs the chosen cleaning steps in a fixed order: temporary data, then browser cache, then game
 * cache. Each chosen step logs its line before sweeping its folders, and every sweep's tally is
 * added into one sweep_tally. After the steps, a summary of what stayed is logged if there is any,
 * and the done line always comes last. cleaning_thread runs this on a thread of its own, posting
 * each line and then the end message to the window.
 */
#include "sweep/cleaner.h"

#include "sweep/machine_summary.h"

namespace sweep {

const char* const log_temp_data = "正在清除Wendra之窗临时数据...";
const char* const log_browser_cache = "正在清除IE缓存...";
const char* const log_game_cache = "正在Wendra之窗游戏缓存...";
const char* const log_done = "清除完成！";

// Both parts are optional. The refused part opens the sentence itself when it stands alone, and
// follows a full-width comma after the files part.
std::string left_over_text(const sweep_tally& tally) {
    std::string text;
    if (tally.files_left != 0)
        text = "有" + std::to_string(tally.files_left) + "个文件未能删除（共" + format_size(tally.bytes_left) + "）";
    if (tally.refused != 0)
        text += (text.empty() ? "有" : "，") + std::to_string(tally.refused) + "个文件夹的路径不安全，未清理";
    return text;
}

void run_cleaning(const clean_choices& choices, const clean_targets& targets,
                  const std::function<void(const std::string&)>& log) {
    sweep_tally tally;
    const auto step = [&](bool chosen, const char* line, const std::vector<sweep_target>& folders) {
        if (!chosen)
            return;
        log(line);
        for (const sweep_target& t : folders)
            tally += sweep_folder(t);
    };
    step(choices.temp_data, log_temp_data, targets.temp_data);
    step(choices.browser_cache, log_browser_cache, targets.browser_cache);
    step(choices.game_cache, log_game_cache, targets.game_cache);
    const std::string left = left_over_text(tally);
    if (!left.empty())
        log(left);
    log(log_done);
}

cleaning_thread::~cleaning_thread() {
    if (_thread.joinable())
        _thread.join();
}

bool cleaning_thread::start(const clean_choices& choices, const clean_targets& targets) {
    // A thread that is still joinable, even one that has already finished, blocks a new start
    // until finished() joins it.
    if (_thread.joinable())
        return false;
    const platform::window_handle window = _window;
    // choices and targets are copied into the lambda, so the caller's copies may go away while the
    // cleaning runs.
    _thread = std::thread([window, choices, targets] {
        run_cleaning(choices, targets, [window](const std::string& line) {
            platform::post_message(window, msg_log_line, 0, 0, std::any(line));
        });
        platform::post_message(window, msg_cleaning_done);
    });
    return true;
}

void cleaning_thread::finished() {
    if (_thread.joinable())
        _thread.join();
}

}  // namespace sweep
