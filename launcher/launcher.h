#pragma once
// The launcher's one job: start the main program that lies in "Bin" below the
// launcher's own folder, or tell the user it is not there.

#include <string>

namespace launcher {

extern const char* const missing_text;     // "抱歉,没有找到启动程序!!"
extern const char* const missing_caption;  // "提示"

// Exit codes of the launcher.
enum exit_code { started = 0, missing = 1, not_started = 2 };

// <own_folder>/Bin/wendra.
std::string main_program_path(const std::string& own_folder);

// Starts the main program of the installation at own_folder (without
// arguments, by its absolute path) and returns at once. A missing program is
// reported in a message box; a program that cannot be started, on stderr.
exit_code launch(const std::string& own_folder);

}  // namespace launcher
