/*
 * Finds the main program under "Bin" below the launcher's own folder and starts it without waiting
 * for it. An absent program is reported in a message box and a failed start on stderr with errno's
 * text, and launch maps these outcomes to the three exit codes.
 */
#include "launcher/launcher.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/message_box.h"
#include "platform/process.h"

namespace launcher {

const char* const missing_text = "抱歉,没有找到启动程序!!";
const char* const missing_caption = "提示";

std::string main_program_path(const std::string& own_folder) {
    std::string folder = own_folder;
    // Trailing slashes are dropped but a lone "/" is kept, so "/opt/game/" gives
    // "/opt/game/Bin/wendra" and "/" gives "/Bin/wendra" without a doubled slash.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return (folder == "/" ? std::string() : folder) + "/Bin/wendra";
}

exit_code launch(const std::string& own_folder) {
    const std::string program = main_program_path(own_folder);
    struct stat st;
    // An empty own_folder, a path stat cannot reach, or a non-regular file such as a directory of
    // that name all count as missing.
    if (own_folder.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        platform::message_box(missing_text, missing_caption, platform::box_buttons::ok, platform::box_icon::warning);
        return missing;
    }
    // The main program outlives us: the child is neither waited for nor ended.
    platform::process child = platform::process::start(program, {});
    if (!child) {
        std::cerr << "wen_start: " << program << ": " << std::strerror(errno) << std::endl;
        return not_started;
    }
    return started;
}

}  // namespace launcher
