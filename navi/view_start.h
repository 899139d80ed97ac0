// The start and the run of the game window program wen_view.
//
// The main program starts one wen_view per game tab with the tab's account as
// JSON text (its password empty; the password comes over the inherited pipe).
// The game window finds the main window by the settings' title, reads its
// account, logs under "navi_" + game + "_" + isp + "_" + username, builds its
// executor and page control, shows itself inside the tab and runs until the
// tab closes it.
#pragma once

#include <functional>
#include <string>

#include "base/account_def.h"
#include "navi/architect.h"

namespace wdra {

struct view_program {
    // Whether the game name has a page control (a name outside the table is logged and ends the start).
    std::function<bool(const std::wstring& game)> known_game;
    page_control_maker make_page;
    // Hands the game environment to the page controls' libraries, after navi_env is set up.
    std::function<void()> install_services;
};

// The account of the command-line text; false for a text that is not one.
bool read_account(const std::string& text, game_account& account);
// The log name of the account.
std::wstring view_log_name(const game_account& account);
// Whether the texts that name folders and the log (game, isp, username) may.
bool account_names_safe(const game_account& account);
// The command line as it is logged: the account's text with its password empty.
std::string logged_command_line(const game_account& account);
// The message shown when no main program runs.
std::string no_main_window_text();

// The program's entry: argv as main receives it.  Answers the exit code.
int view_main(int argc, char** argv, const view_program& program);

}  // namespace wdra
