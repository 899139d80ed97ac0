// The main program's small decisions, kept apart from its windows so they can
// be checked without a display: exit codes, the built-in account tab, tab
// titles and icons, whether an account may have a second tab, where the main
// window goes, and the checks made before anything starts.
#pragma once

#include <functional>
#include <string>

#include "base/account_def.h"

namespace wdra {

// Exit codes of the main program: the identifier of the command that closed
// the main dialog, 1 for a broken knowledge data folder, 0 otherwise.
namespace exit_code {
constexpr int normal = 0;
constexpr int broken_resources = 1;
constexpr int cancel = 2;        // Esc
constexpr int close_button = 1009;
constexpr int tray_exit = 32782;
}  // namespace exit_code

// The tab key of the built-in account tab.
extern const wchar_t* const default_tab_key;
// The built-in account (isp "wendra", game "account", service "default",
// username "navi", nickname "account", a placeholder password).
game_account default_account();

// A tab's title: the nickname is Base64 of the title's UTF-8 bytes.
std::wstring tab_title(const std::wstring& nickname);

// The tab's icon: "<knowledge data>/app_icos/<game>.png" (for the game "blank"
// the username names the icon) when that file exists, else the product icon
// "<skins>/common/wendra.png".  Both folders end in "/".
std::wstring tab_icon_file(const std::wstring& res_data_path, const std::wstring& skins_path,
                           const game_account& account,
                           const std::function<bool(const std::wstring&)>& file_exists);

// What "OPEN_NEW_ITEM@" does with an account: select the tab already open
// under its key unless the game is listed in "can_repeat" ("|" list).
enum class open_action { open_new, select_open };
open_action decide_open(const std::wstring& game, const std::wstring& can_repeat, bool key_open);

// The main window's place on a screen W by H: 1120 by 740 when the screen is
// at least 1120 wide, else 1020 by 740, centred across, at (H - 768) / 2.
struct window_place {
    int x, y, width, height;
};
window_place place_window(int screen_width, int screen_height);
// A place kept inside the work area (the screen less the desktop's panels; an empty one is unknown and
// keeps the place): unchanged where it lies inside; else no larger than the area and moved the least way
// into it, its title band on screen.
window_place fit_work_area(const window_place& place, const window_place& work);

// True when the program lies in the temporary folder: its path starts with
// the folder's text exactly (case-sensitive, character by character).
bool is_in_temp_folder(const std::string& program_path, const std::string& temp_folder);

// The knowledge data folder of the installed version, else "<res>/datas";
// empty when neither exists (the installation is broken).
std::wstring knowledge_folder(const std::wstring& versioned_folder, const std::wstring& res_path,
                              const std::function<bool(const std::wstring&)>& folder_exists);

}  // namespace wdra
