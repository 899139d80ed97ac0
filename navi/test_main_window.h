// Test support: a stand-in for the main program's main window as a game
// window sees it (a window with the settings' title and one tab socket).
// It adopts the plug a game window announces and keeps the text commands the
// game window sends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jsoncpp/json/json.h>

#include "platform/gui/window.h"
#include "platform/message_loop.h"

namespace navi_test {

// The account a tab hands its game window on the command line.
std::string tab_account(const std::string& isp, const std::string& game, const std::string& service,
                        const std::string& username, const std::string& nickname = "");

struct main_window {
    platform::message_loop loop;
    std::unique_ptr<platform::gui::window> window;
    std::unique_ptr<platform::gui::socket_host> tab;
    // The text commands (WM_COPYDATA of kind 0), in the order they came.
    std::vector<std::wstring> commands;
    // What the last game window announced: its view handle, its plug and its process.
    std::uint64_t view = 0;
    std::int64_t plug = 0;
    pid_t created_by = 0;

    explicit main_window(const std::string& title);
    // Runs the loop until `until` holds or `limit` is up; answers `until()`.
    bool pump_until(std::function<bool()> until, std::chrono::seconds limit = std::chrono::seconds(60));
    // The commands that start with `prefix`, in the order they came.
    std::vector<std::wstring> starting(const std::wstring& prefix) const;
    // The JSON after `prefix` of each command that starts with it.
    std::vector<Json::Value> json_after(const std::wstring& prefix) const;
    // The tabs asked for (OPEN_NEW_ITEM), each as the account it names.
    std::vector<Json::Value> tabs() const;
    // The titles of the blank tabs asked for, decoded.
    std::vector<std::string> blank_titles() const;

private:
    std::function<bool()> _done;
    std::chrono::steady_clock::time_point _deadline;
};

}  // namespace navi_test
